// The instruction-set kernels of the multi-lane MD5 and the lane state they share. Each kernel
// lives in a file compiled for its instruction set, so this header includes nothing that could
// bring inline library code into those files (such code could be merged with, and then replace,
// the baseline build of the same function).
//
// Threading: the kernels keep no state of their own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ardyx {

// The lanes' chaining values, one column per lane (structure of arrays), aligned for the widest
// vector loads.
struct alignas(64) Md5LaneState {
  static constexpr std::size_t kMaxLanes = 16;
  std::uint32_t a[kMaxLanes];
  std::uint32_t b[kMaxLanes];
  std::uint32_t c[kMaxLanes];
  std::uint32_t d[kMaxLanes];
};

namespace md5_lanes_internal {

// Runs `count` MD5 compressions on every lane whose bit is set in `mask`, reading lane i's
// blocks of 64 bytes contiguously from blocks[i]. Lanes outside the mask keep their state, and
// their pointer is not read. Only call a kernel on a CPU that supports its instruction set.
void compress_avx512(Md5LaneState& state, const unsigned char* const* blocks, std::size_t count,
                     std::uint32_t mask);  // 16 lanes
// The 16-lane kernel's form for at most 8 busy lanes, anywhere among the 16: with 256-bit
// vectors each step costs about half as much where a 512-bit operation takes two passes of a
// 256-bit unit, and never more elsewhere. Lanes of `mask` past its eighth set bit are not hashed.
void compress_avx512_narrow(Md5LaneState& state, const unsigned char* const* blocks,
                            std::size_t count, std::uint32_t mask);
void compress_avx2(Md5LaneState& state, const unsigned char* const* blocks, std::size_t count,
                   std::uint32_t mask);  // 8 lanes

}  // namespace md5_lanes_internal

}  // namespace ardyx
