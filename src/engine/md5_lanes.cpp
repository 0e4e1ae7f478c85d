/*
 * Computes MD5 for many independent byte streams at once, one stream to a lane, with lanes sharing
 * vector steps where the processor allows. A stream takes a lane with start, gets bytes through
 * feed while the lane is hungry, ends with close and gives its digest through take; finish does
 * the remaining work for one lane. At the vector levels feed mostly just points the lane at the
 * caller's bytes, and run hashes equal numbers of blocks from the active lanes together. The
 * scalar level has one lane and passes bytes straight to a platform MD5 stream.
 */
#include "engine/md5_lanes.h"
#include "engine/md5_lanes_rounds.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "platform/paths.h"

namespace ardyx {
namespace {

// MD5's initial chaining values.
constexpr std::uint32_t kInitA = 0x67452301u;
constexpr std::uint32_t kInitB = 0xefcdab89u;
constexpr std::uint32_t kInitC = 0x98badcfeu;
constexpr std::uint32_t kInitD = 0x10325476u;

constexpr std::size_t kNoLane = std::numeric_limits<std::size_t>::max();

// Tests the widest level first, since a processor with AVX-512 normally passes the AVX2 test too
// and would otherwise stop at eight lanes.
Md5Level detect_level() {
  if (md5_level_supported(Md5Level::kAvx512)) return Md5Level::kAvx512;
  if (md5_level_supported(Md5Level::kAvx2)) return Md5Level::kAvx2;
  return Md5Level::kScalar;
}

// Shifting makes the byte order independent of the host: 0x67452301 is written as 01 23 45 67.
void put_le32(unsigned char* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

std::size_t md5_lane_count(Md5Level level) {
  switch (level) {
    case Md5Level::kAvx512:
      return 16;
    case Md5Level::kAvx2:
      return 8;
    case Md5Level::kScalar:
      break;
  }
  return 1;
}

std::string_view md5_level_name(Md5Level level) {
  switch (level) {
    case Md5Level::kAvx512:
      return "avx512";
    case Md5Level::kAvx2:
      return "avx2";
    case Md5Level::kScalar:
      break;
  }
  return "scalar";
}

bool md5_level_supported(Md5Level level) {
  switch (level) {
    case Md5Level::kAvx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512vl");
    case Md5Level::kAvx2:
      return __builtin_cpu_supports("avx2");
    case Md5Level::kScalar:
      break;
  }
  return true;
}

Md5Level md5_lanes_level() {
  // Worked out once per process, so later changes to the environment variable have no effect.
  static const Md5Level level = [] {
    Md5Level best = detect_level();
    if (const std::optional<std::string> wanted = platform::env("ARDYX_MD5_LANES")) {
      for (const Md5Level narrower : {Md5Level::kScalar, Md5Level::kAvx2}) {
        // The variable can only lower the level. This relies on Md5Level values rising from narrow
        // to wide; any other text leaves the detected level.
        if (*wanted == md5_level_name(narrower) && narrower < best) best = narrower;
      }
    }
    return best;
  }();
  return level;
}

// An unsupported level falls back to the detected one. The lane count comes from level_, so that
// member must be initialised before lanes_.
Md5Lanes::Md5Lanes(Md5Level level)
    : level_(md5_level_supported(level) ? level : detect_level()), lanes_(md5_lane_count(level_)) {}

Md5Lanes::~Md5Lanes() = default;

std::size_t Md5Lanes::busy() const {
  return static_cast<std::size_t>(
      std::count_if(lanes_.begin(), lanes_.end(), [](const Lane& lane) { return lane.busy; }));
}

std::optional<std::size_t> Md5Lanes::start() {
  for (std::size_t i = 0; i < lanes_.size(); ++i) {
    Lane& lane = lanes_[i];
    if (lane.busy) continue;
    lane = Lane{};
    lane.busy = true;
    if (level_ == Md5Level::kScalar) {
      lane.scalar = std::make_unique<platform::Md5>();
    } else {
      // Only this lane's column is reset, because other lanes may be in the middle of their
      // streams.
      state_.a[i] = kInitA;
      state_.b[i] = kInitB;
      state_.c[i] = kInitC;
      state_.d[i] = kInitD;
    }
    return i;
  }
  return std::nullopt;
}

// A carry of 1 to 63 bytes still counts as hungry, since no block can be hashed until more bytes
// or the padding arrive.
bool Md5Lanes::hungry(std::size_t index) const {
  if (index >= lanes_.size()) return false;
  const Lane& lane = lanes_[index];
  return lane.busy && !lane.closed && lane.input_size == 0 && lane.carry_size < kBlockSize;
}

// At the vector levels a closed lane has its padding as input, so it is done only after that is
// hashed. A scalar lane is done as soon as it closes.
bool Md5Lanes::done(std::size_t index) const {
  if (index >= lanes_.size()) return false;
  const Lane& lane = lanes_[index];
  return lane.busy && lane.closed && lane.input_size == 0;
}

// Refused while whole blocks are pending, because the padding replaces the lane's input. The
// digest is not ready yet at the vector levels: the padding still has to go through run or
// drain_alone.
bool Md5Lanes::close(std::size_t index) {
  if (!hungry(index)) return false;
  Lane& lane = lanes_[index];
  lane.closed = true;
  if (lane.scalar) {
    lane.scalar_digest = lane.scalar->finish();
    return true;
  }
  // 0x80, zeros up to 56 bytes modulo 64, then the length in bits, little-endian.
  lane.padding.fill(0);
  std::memcpy(lane.padding.data(), lane.carry.data(), lane.carry_size);
  lane.padding[lane.carry_size] = 0x80;
  // The marker and the length need nine bytes: a carry of 55 fills one block exactly, while 56
  // needs a second.
  const std::size_t blocks = lane.carry_size < kBlockSize - 8 ? 1 : 2;
  const std::uint64_t bits = lane.length * 8;
  for (std::size_t i = 0; i < 8; ++i) {
    lane.padding[blocks * kBlockSize - 8 + i] = static_cast<unsigned char>(bits >> (8 * i));
  }
  // The carried bytes are now in the padding; leaving them counted would make them look like
  // unfinished data.
  lane.carry_size = 0;
  lane.input = lane.padding.data();
  lane.input_size = blocks * kBlockSize;
  return true;
}

std::optional<platform::Md5Digest> Md5Lanes::take(std::size_t index) {
  if (!done(index)) return std::nullopt;
  Lane& lane = lanes_[index];
  std::optional<platform::Md5Digest> digest;
  if (lane.scalar) {
    digest = lane.scalar_digest;
  } else {
    digest.emplace();
    put_le32(digest->data(), state_.a[index]);
    put_le32(digest->data() + 4, state_.b[index]);
    put_le32(digest->data() + 8, state_.c[index]);
    put_le32(digest->data() + 12, state_.d[index]);
  }
  // Frees the lane, so a second take of the same index returns nothing.
  lane = Lane{};
  return digest;
}

// With 10 bytes carried, feeding 200 uses 54 to fill the carry and leaves 146 as input. The carry
// is hashed first, then two blocks, and the last 18 bytes become the new carry.
bool Md5Lanes::feed(std::size_t index, const void* data, std::size_t size) {
  if (!hungry(index)) return false;
  if (size == 0) return true;  // `data` may then be null
  Lane& lane = lanes_[index];
  lane.length += size;
  if (lane.scalar) {
    // A failure is remembered by the stream and reported when its digest is taken.
    lane.scalar->update(data, size);
    return true;
  }
  const auto* bytes = static_cast<const unsigned char*>(data);
  if (lane.carry_size > 0) {
    const std::size_t take = std::min(size, kBlockSize - lane.carry_size);
    std::memcpy(lane.carry.data() + lane.carry_size, bytes, take);
    lane.carry_size += take;
    bytes += take;
    size -= take;
  }
  // The input is borrowed, not copied, so the caller's buffer must stay valid until the lane is
  // hungry again or is given up.
  lane.input = bytes;
  lane.input_size = size;
  settle(lane);
  return true;
}

// Copies a tail shorter than a block into the carry, which releases the caller's buffer and makes
// an open lane hungry. A full carry has to be hashed first, as the tail comes after it.
void Md5Lanes::settle(Lane& lane) {
  if (lane.carry_size == 0 && lane.input_size > 0 && lane.input_size < kBlockSize) {
    std::memcpy(lane.carry.data(), lane.input, lane.input_size);
    lane.carry_size = lane.input_size;
    lane.input = nullptr;
    lane.input_size = 0;
  }
}

std::size_t Md5Lanes::next_run(const Lane& lane, const unsigned char** where) const {
  // A full carry holds the bytes that come first.
  if (lane.carry_size == kBlockSize) {
    *where = lane.carry.data();
    return 1;
  }
  *where = lane.input;
  return lane.input_size / kBlockSize;
}

namespace {

std::uint32_t rotate_left(std::uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

// The MD5 compression of `count` consecutive blocks on one lane of the state, one 32-bit word at
// a time: the same steps as the vector kernels, for a lane that is busy alone.
void compress_one_lane(Md5LaneState& state, std::size_t lane, const unsigned char* blocks,
                       std::size_t count) {
  std::uint32_t a = state.a[lane], b = state.b[lane], c = state.c[lane], d = state.d[lane];
  for (std::size_t n = 0; n < count; ++n, blocks += Md5Lanes::kBlockSize) {
    std::uint32_t w[16];
    for (std::size_t i = 0; i < 16; ++i) {
      const unsigned char* p = blocks + 4 * i;
      // Building words from bytes gives MD5's little-endian order on any host and needs no
      // alignment.
      w[i] = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
             std::uint32_t{p[3]} << 24;
    }
    const std::uint32_t a0 = a, b0 = b, c0 = c, d0 = d;
// F picks y where x has a 1 bit and z elsewhere; G picks x where z has a 1 bit and y elsewhere.
// The macros give the shared round sequence its one-word operations.
#define MD5V_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5V_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5V_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5V_I(x, y, z) ((y) ^ ((x) | ~(z)))
#define MD5V_ADD(x, y) ((x) + (y))
#define MD5V_ROL(x, s) rotate_left((x), (s))
#define MD5V_CONST(k) std::uint32_t{k}
    MD5V_COMPRESS(a, b, c, d, w);
#undef MD5V_F
#undef MD5V_G
#undef MD5V_H
#undef MD5V_I
#undef MD5V_ADD
#undef MD5V_ROL
#undef MD5V_CONST
    a += a0;
    b += b0;
    c += c0;
    d += d0;
  }
  state.a[lane] = a;
  state.b[lane] = b;
  state.c[lane] = c;
  state.d[lane] = d;
}

}  // namespace

// Lanes outside the mask may hold a finished digest waiting for take, so their state has to stay
// as it is.
void Md5Lanes::compress(const unsigned char* const* blocks, std::size_t count, std::uint32_t mask) {
  if (count == 0 || mask == 0) return;
  // A vector step costs the same however few lanes are busy; with only a lone stream left (the
  // tail of a large file), one-lane steps go faster, and with up to eight the narrow form of the
  // 16-lane kernel does. Per stream, on a processor with 256-bit units: one lane alone about
  // 700 MB/s, the narrow form about 440 MB/s and the full one about 300 MB/s.
  const int busy = std::popcount(mask);
  if (busy == 1 && level_ != Md5Level::kScalar) {
    for (std::size_t i = 0; i < lanes_.size(); ++i) {
      if ((mask >> i) & 1u) compress_one_lane(state_, i, blocks[i], count);
    }
    return;
  }
  if (level_ == Md5Level::kAvx512 && busy <= 8) {
    md5_lanes_internal::compress_avx512_narrow(state_, blocks, count, mask);
  } else if (level_ == Md5Level::kAvx512) {
    md5_lanes_internal::compress_avx512(state_, blocks, count, mask);
  } else if (level_ == Md5Level::kAvx2) {
    md5_lanes_internal::compress_avx2(state_, blocks, count, mask);
  }
}

// The block's address tells whether it came from the carry or from the input, so callers must pass
// the pointer next_run gave.
void Md5Lanes::advance(Lane& lane, const unsigned char* hashed_from, std::size_t count) {
  if (hashed_from == lane.carry.data()) {
    lane.carry_size = 0;  // count is 1 whenever a carry took part
  } else {
    lane.input += count * kBlockSize;
    lane.input_size -= count * kBlockSize;
  }
  settle(lane);
}

void Md5Lanes::run() {
  if (level_ == Md5Level::kScalar) return;  // fed input is hashed at once
  const unsigned char* blocks[Md5LaneState::kMaxLanes] = {};
  while (true) {
    std::uint32_t mask = 0;
    std::size_t count = std::numeric_limits<std::size_t>::max();
    for (std::size_t i = 0; i < lanes_.size(); ++i) {
      if (!lanes_[i].busy || done(i)) continue;
      // Each lane moves by the smallest run on offer: with 5, 2 and 9 blocks, all hash 2. A full
      // carry limits its round to one block.
      count = std::min(count, next_run(lanes_[i], &blocks[i]));
      mask |= 1u << i;
    }
    // A zero count means some open lane lacks a whole block. Returning lets the caller feed or
    // close it, while the others keep their input.
    if (mask == 0 || count == 0) return;
    compress(blocks, count, mask);
    for (std::size_t i = 0; i < lanes_.size(); ++i) {
      if ((mask >> i) & 1u) advance(lanes_[i], blocks[i], count);
    }
  }
}

// Hashes one lane's whole blocks while the others stand still. On an open lane it leaves at most a
// partial block in the carry, which close then accepts.
void Md5Lanes::drain_alone(std::size_t index) {
  Lane& lane = lanes_[index];
  const unsigned char* blocks[Md5LaneState::kMaxLanes] = {};
  while (const std::size_t count = next_run(lane, &blocks[index])) {
    compress(blocks, count, 1u << index);
    advance(lane, blocks[index], count);
  }
}

std::optional<platform::Md5Digest> Md5Lanes::finish(std::size_t index) {
  if (index >= lanes_.size() || !lanes_[index].busy) return std::nullopt;
  if (!lanes_[index].scalar) {
    // The order matters: close refuses a lane with pending blocks, and the padding it adds needs a
    // second drain.
    if (!lanes_[index].closed) {
      drain_alone(index);
      close(index);
    }
    drain_alone(index);
  } else if (!lanes_[index].closed) {
    close(index);
  }
  return take(index);
}

void Md5Lanes::abandon(std::size_t index) {
  if (index < lanes_.size()) lanes_[index] = Lane{};
}

// Results follow the order of the buffers, whatever order the lanes finish in.
std::vector<std::optional<platform::Md5Digest>> md5_lanes_digest_all(
    std::span<const std::string_view> buffers, Md5Level level) {
  std::vector<std::optional<platform::Md5Digest>> digests(buffers.size());
  Md5Lanes lanes(level);
  std::vector<std::size_t> owner(lanes.lanes(), kNoLane);
  std::size_t next = 0;
  while (true) {
    // Every free lane takes the next whole buffer.
    while (next < buffers.size()) {
      const std::optional<std::size_t> lane = lanes.start();
      if (!lane) break;
      owner[*lane] = next;
      lanes.feed(*lane, buffers[next].data(), buffers[next].size());
      ++next;
    }
    // Free lanes were just refilled, so no busy lane means no buffer is left.
    if (lanes.busy() == 0) break;
    // A lane whose buffer is all hashed ends its stream; its padding runs with the others.
    for (std::size_t lane = 0; lane < lanes.lanes(); ++lane) {
      // Trying every owned lane is harmless, as close refuses those with pending blocks.
      // Afterwards no lane is hungry, so run cannot stall at once on a lane without a block.
      if (owner[lane] != kNoLane) lanes.close(lane);
    }
    lanes.run();
    for (std::size_t lane = 0; lane < lanes.lanes(); ++lane) {
      if (owner[lane] != kNoLane && lanes.done(lane)) {
        digests[owner[lane]] = lanes.take(lane);
        owner[lane] = kNoLane;
      }
    }
  }
  return digests;
}

}  // namespace ardyx
