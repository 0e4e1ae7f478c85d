// Any bytes as an archive or compressed stream, named as each kind of container: the reader
// hands over members whose streams end, reports damage at most once per container and never
// reads past its source; members that are archives themselves are opened in turn, a few levels
// deep, as the container step does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/container.h"

namespace {

constexpr std::uint64_t kMaxOut = 8u << 20;  // bytes taken out of members per input
constexpr int kMaxDepth = 3;

// Counts the reads and checks that every one stays inside the source.
class CheckedSource final : public ardyx::ByteSource {
 public:
  explicit CheckedSource(std::string_view bytes) : inner_(bytes), size_(bytes.size()) {}
  std::uint64_t size() const override { return size_; }
  std::ptrdiff_t read_at(std::uint64_t offset, unsigned char* buffer, std::size_t n) override {
    const std::ptrdiff_t got = inner_.read_at(offset, buffer, n);
    if (got < 0 || static_cast<std::size_t>(got) > n) std::abort();
    if (got > 0 && offset + static_cast<std::uint64_t>(got) > size_) std::abort();
    return got;
  }

 private:
  ardyx::MemoryByteSource inner_;
  std::uint64_t size_;
};

class Sink final : public ardyx::MemberSink {
 public:
  Sink(std::uint64_t& out, int depth) : out_(out), depth_(depth) {}

  ardyx::Visit member(const ardyx::MemberInfo& info, ardyx::MemberStream& data) override {
    if (unreadable_) std::abort();  // the reader returns after unreadable()
    std::string kept;
    unsigned char block[16384];
    for (;;) {
      const std::ptrdiff_t n = data.read(block, sizeof block);
      if (n < 0) break;
      if (n == 0) break;
      if (static_cast<std::size_t>(n) > sizeof block) std::abort();
      out_ += static_cast<std::uint64_t>(n);
      if (out_ > kMaxOut) return ardyx::Visit::kStop;
      if (kept.size() < (1u << 20)) kept.append(reinterpret_cast<const char*>(block), n);
    }
    if (info.size && kept.size() > *info.size && kept.size() < (1u << 20)) std::abort();
    if (depth_ < kMaxDepth &&
        ardyx::sniff_container(kept, info.name) == ardyx::ContainerFormat::kArchive) {
      CheckedSource inner(kept);
      Sink sink(out_, depth_ + 1);
      ardyx::read_archive(inner, info.name, sink);
    }
    return ardyx::Visit::kContinue;
  }
  void unreadable(std::string_view why) override {
    if (why.empty() || unreadable_) std::abort();
    unreadable_ = true;
  }
  bool should_stop() const override { return out_ > kMaxOut; }

 private:
  std::uint64_t& out_;
  int depth_;
  bool unreadable_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::string_view kNames[] = {"a.zip", "a.tar.gz", "a.7z", "a.iso",
                                                "a.gz",  "a.lzma",   "a"};
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (std::string_view name : kNames) {
    if (ardyx::sniff_container(bytes, name) != ardyx::ContainerFormat::kArchive &&
        name != "a.zip") {
      continue;
    }
    CheckedSource source(bytes);
    std::uint64_t out = 0;
    Sink sink(out, 0);
    ardyx::read_archive(source, name, sink);
  }
  return 0;
}
