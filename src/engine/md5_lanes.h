// Multi-lane MD5: several independent byte streams hashed at once, one stream per SIMD lane
// (16 lanes with AVX-512, 8 with AVX2). On a CPU without either, one lane backed by the platform's
// MD5 routine. Digests are identical to the one-stream routine at every level.
//
// How a scan worker keeps the lanes full (the caller owns every buffer):
//
//   Md5Lanes lanes;
//   loop:
//     for each free lane:   lane = lanes.start(); open the next file for it
//     for each hungry lane: read the file's next piece into that lane's own buffer;
//                           at end of file:  lanes.close(lane)
//                           otherwise:       lanes.feed(lane, buffer, bytes_read)
//     lanes.run();          hashes the busy lanes in step until one of them is hungry
//     for each done lane:   digest = lanes.take(lane)   (the lane is free again)
//
// A lane is "hungry" when it has no unhashed input left from its last feed: its buffer may then
// be refilled. Bytes that do not fill a whole 64-byte block are copied into the lane, so a feed
// may have any length. `close` ends the stream with its padding, which `run` hashes in step with
// the other lanes; the lane is then "done" and `take` hands out the digest. Streams of different
// lengths end at different times; the others keep going. `finish` is close, hash and take at
// once, the closing blocks hashed alone. Giving up a stream (a read error, a stop request) is
// `abandon`.
//
// Every step of `run` costs the same whatever the number of busy lanes, so the lanes pay off
// only while most of them are busy: a lone stream hashes faster with platform::Md5.
//
// Threading: an Md5Lanes object belongs to one thread at a time; any number may exist at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/md5_lanes_kernels.h"
#include "platform/md5.h"

namespace ardyx {

enum class Md5Level { kScalar, kAvx2, kAvx512 };

// Lanes hashed at once at `level`: 1, 8 or 16.
std::size_t md5_lane_count(Md5Level level);

// "scalar", "avx2" or "avx512".
std::string_view md5_level_name(Md5Level level);

// True when this CPU (and the operating system) can run `level`.
bool md5_level_supported(Md5Level level);

// The widest level this CPU runs, narrowed by the environment variable ARDYX_MD5_LANES when it
// names a narrower one ("scalar", "avx2"); other values are ignored. Settled once per process.
Md5Level md5_lanes_level();

class Md5Lanes {
 public:
  static constexpr std::size_t kBlockSize = 64;

  explicit Md5Lanes(Md5Level level = md5_lanes_level());
  ~Md5Lanes();
  Md5Lanes(const Md5Lanes&) = delete;
  Md5Lanes& operator=(const Md5Lanes&) = delete;

  Md5Level level() const { return level_; }
  // Number of lane slots.
  std::size_t lanes() const { return lanes_.size(); }
  // Lanes holding a started, unfinished stream.
  std::size_t busy() const;

  // Starts a new stream in a free lane and returns the lane's index; no value when all are busy.
  std::optional<std::size_t> start();

  // Gives a busy, hungry lane its next bytes. They are read during later calls of `run` or
  // `finish`, so they must stay valid and unchanged until the lane is hungry again, finished or
  // abandoned. False (and nothing changes) when the lane is free or still has input.
  bool feed(std::size_t lane, const void* data, std::size_t size);

  // True when the lane is busy, not closed, and has no unhashed input: it may be fed again.
  bool hungry(std::size_t lane) const;

  // Ends a busy, hungry lane's stream: its padding becomes the lane's last input. False (and
  // nothing changes) otherwise.
  bool close(std::size_t lane);

  // True when the lane was closed and all of its input is hashed: its digest can be taken.
  bool done(std::size_t lane) const;

  // Hashes the input of the busy lanes that are not done, all of them in step, until at least
  // one busy lane is hungry or none but done lanes are left.
  void run();

  // The digest of a done lane, which is then free. No value when the lane is not done or the
  // platform routine failed.
  std::optional<platform::Md5Digest> take(std::size_t lane);

  // Ends the lane's stream at once and frees the lane: its remaining input and its padding are
  // hashed alone (so call `run` before, to hash the bulk of it in step with the other lanes). No
  // value when the lane is not busy or the platform routine failed.
  std::optional<platform::Md5Digest> finish(std::size_t lane);

  // Drops the lane's stream and frees the lane.
  void abandon(std::size_t lane);

 private:
  struct Lane {
    bool busy = false;
    const unsigned char* input = nullptr;  // caller's bytes not yet hashed
    std::size_t input_size = 0;
    std::array<unsigned char, kBlockSize> carry{};  // a partial block copied from earlier input
    std::size_t carry_size = 0;
    std::uint64_t length = 0;  // bytes fed so far
    bool closed = false;       // the padding is the input; no more feeds
    std::array<unsigned char, 2 * kBlockSize> padding{};
    std::unique_ptr<platform::Md5> scalar;             // the stream itself at the scalar level
    std::optional<platform::Md5Digest> scalar_digest;  // once closed, at the scalar level
  };

  // Whole blocks the lane can hash next from one contiguous place; where they are.
  std::size_t next_run(const Lane& lane, const unsigned char** where) const;
  // Moves a tail shorter than a block from the caller's input into the carry.
  void settle(Lane& lane);
  void compress(const unsigned char* const* blocks, std::size_t count, std::uint32_t mask);
  // Hashes all of the lane's whole blocks, this lane alone.
  void drain_alone(std::size_t lane);
  // Moves the hashed blocks of the lane past its input after a step of `count` blocks.
  void advance(Lane& lane, const unsigned char* hashed_from, std::size_t count);

  Md5Level level_;
  std::vector<Lane> lanes_;
  Md5LaneState state_{};
};

// Digests of whole buffers, in their order, hashed in lanes at `level`. An entry has no value
// where the platform routine failed.
std::vector<std::optional<platform::Md5Digest>> md5_lanes_digest_all(
    std::span<const std::string_view> buffers, Md5Level level = md5_lanes_level());

}  // namespace ardyx
