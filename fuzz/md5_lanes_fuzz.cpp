// Differential fuzz target: the multi-lane MD5 against the platform's one-stream MD5. The input
// is a program of lane operations (start, feed a piece, run, close, take, finish, abandon) at a
// level chosen by its first byte; every finished stream's digest must equal the one-stream digest
// of exactly the bytes fed to it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/md5_lanes.h"
#include "platform/md5.h"

namespace {

using ardyx::Md5Lanes;
using ardyx::Md5Level;

// Bytes fed to the lanes come from here; it outlives every feed, as the lanes require.
const std::string& pool() {
  static const std::string bytes = [] {
    std::string b(1 << 20, '\0');
    std::uint32_t x = 2463534242u;
    for (char& c : b) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      c = static_cast<char>(x);
    }
    return b;
  }();
  return bytes;
}

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  std::uint32_t next() { return pos_ < size_ ? data_[pos_++] : 0; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
  const Md5Level levels[] = {Md5Level::kScalar, Md5Level::kAvx2, Md5Level::kAvx512};
  const Md5Level level = levels[in.next() % 3];
  if (!ardyx::md5_level_supported(level)) return 0;

  Md5Lanes lanes(level);
  std::vector<std::string> fed(lanes.lanes());  // what each busy lane has been given
  std::vector<bool> busy(lanes.lanes(), false);
  const std::string& bytes = pool();

  auto check_finish = [&](std::size_t lane) {
    const auto got = lanes.finish(lane);
    if (!busy[lane]) {
      if (got) std::abort();
      return;
    }
    if (!got || *got != ardyx::platform::md5_of(fed[lane])) std::abort();
    busy[lane] = false;
    fed[lane].clear();
  };

  while (!in.empty()) {
    const std::uint32_t op = in.next();
    const std::size_t lane = (op / 10) % lanes.lanes();
    switch (op % 10) {
      case 0:
      case 1: {  // start
        const auto started = lanes.start();
        if (started) {
          if (busy[*started]) std::abort();
          busy[*started] = true;
        }
        break;
      }
      case 2:
      case 3: {  // feed a piece: lengths up to 64 KiB, biased to a few blocks
        std::size_t piece = in.next();
        if (op & 1) piece = piece << 8 | in.next();
        const std::size_t offset = (in.next() << 12) % (bytes.size() - piece);
        const bool was_hungry = lanes.hungry(lane);
        if (was_hungry && !busy[lane]) std::abort();
        const bool accepted = lanes.feed(lane, bytes.data() + offset, piece);
        if (accepted != was_hungry) std::abort();
        if (accepted) fed[lane].append(bytes, offset, piece);
        break;
      }
      case 4:
      case 5: {  // run: afterwards some busy lane is hungry, or all busy lanes are done
        lanes.run();
        bool any_running = false;
        bool any_hungry = false;
        for (std::size_t i = 0; i < lanes.lanes(); ++i) {
          any_running = any_running || (busy[i] && !lanes.done(i));
          any_hungry = any_hungry || lanes.hungry(i);
        }
        if (any_running && !any_hungry) std::abort();
        break;
      }
      case 6:
        check_finish(lane);
        break;
      case 8: {  // close: only a busy, hungry lane
        const bool was_hungry = lanes.hungry(lane);
        if (lanes.close(lane) != was_hungry) std::abort();
        break;
      }
      case 9: {  // take: only a done lane, with the digest of what it was fed
        const bool was_done = lanes.done(lane);
        const auto got = lanes.take(lane);
        if (got.has_value() != was_done) std::abort();
        if (was_done) {
          if (!busy[lane] || *got != ardyx::platform::md5_of(fed[lane])) std::abort();
          busy[lane] = false;
          fed[lane].clear();
        }
        break;
      }
      case 7:
        lanes.abandon(lane);
        busy[lane] = false;
        fed[lane].clear();
        break;
    }
  }
  for (std::size_t lane = 0; lane < lanes.lanes(); ++lane) check_finish(lane);
  return 0;
}
