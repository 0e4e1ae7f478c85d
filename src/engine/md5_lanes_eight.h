// The 8-lane MD5 compression over 256-bit vectors, written once for the AVX2 kernel and for the
// AVX-512 kernel's narrow form (the same steps with AVX-512VL's three-input logic and rotation).
// A kernel file includes md5_lanes_rounds.h, defines the MD5V_ macros for 256-bit vectors, then
// includes this file. Everything here has internal linkage: each kernel file compiles its own
// copy for its own instruction set, so no build of it can stand in for another's.
#pragma once

#include <immintrin.h>

#include "engine/md5_lanes_kernels.h"
#include "engine/md5_lanes_rounds.h"

namespace ardyx::md5_lanes_internal {
namespace {

constexpr int kEightLanes = 8;

// Read in place of a lane outside the mask, so that every load has a valid address.
alignas(64) const unsigned char kIdleBlock8[64] = {};

// Turns 8 rows (8 words of lane i in r[i]) into 8 columns (word j of every lane in r[j]).
inline void transpose8(__m256i* r) {
  __m256i t[8];
  for (int i = 0; i < 8; i += 2) {
    t[i] = _mm256_unpacklo_epi32(r[i], r[i + 1]);
    t[i + 1] = _mm256_unpackhi_epi32(r[i], r[i + 1]);
  }
  // u[4g + j] holds, in 128-bit half k, word 4k + j of rows 4g .. 4g + 3.
  __m256i u[8];
  for (int g = 0; g < 8; g += 4) {
    u[g] = _mm256_unpacklo_epi64(t[g], t[g + 2]);
    u[g + 1] = _mm256_unpackhi_epi64(t[g], t[g + 2]);
    u[g + 2] = _mm256_unpacklo_epi64(t[g + 1], t[g + 3]);
    u[g + 3] = _mm256_unpackhi_epi64(t[g + 1], t[g + 3]);
  }
  for (int j = 0; j < 4; ++j) {
    r[j] = _mm256_permute2x128_si256(u[j], u[4 + j], 0x20);
    r[4 + j] = _mm256_permute2x128_si256(u[j], u[4 + j], 0x31);
  }
}

// `count` compressions on lanes 0 to 7 of `state` whose bit is set in `mask`; each lane's
// block is loaded contiguously as two halves, each half's 8 x 8 words transposed in registers.
inline void compress_eight(Md5LaneState& state, const unsigned char* const* blocks,
                           std::size_t count, std::uint32_t mask) {
  const unsigned char* p[kEightLanes];
  std::size_t step[kEightLanes];
  alignas(32) std::uint32_t keep_words[kEightLanes];
  for (int i = 0; i < kEightLanes; ++i) {
    const bool active = (mask >> i) & 1u;
    p[i] = active ? blocks[i] : kIdleBlock8;
    step[i] = active ? 64 : 0;
    keep_words[i] = active ? 0xFFFFFFFFu : 0u;
  }
  const auto* sa = reinterpret_cast<__m256i*>(state.a);
  const auto* sb = reinterpret_cast<__m256i*>(state.b);
  const auto* sc = reinterpret_cast<__m256i*>(state.c);
  const auto* sd = reinterpret_cast<__m256i*>(state.d);
  const __m256i a0 = _mm256_load_si256(sa);
  const __m256i b0 = _mm256_load_si256(sb);
  const __m256i c0 = _mm256_load_si256(sc);
  const __m256i d0 = _mm256_load_si256(sd);
  __m256i a = a0, b = b0, c = c0, d = d0;
  for (std::size_t n = 0; n < count; ++n) {
    __m256i w[16];
    for (int i = 0; i < kEightLanes; ++i) {
      w[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p[i]));
      w[8 + i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p[i] + 32));
      p[i] += step[i];
    }
    transpose8(w);
    transpose8(w + 8);
    const __m256i aa = a, bb = b, cc = c, dd = d;
    MD5V_COMPRESS(a, b, c, d, w);
    a = _mm256_add_epi32(a, aa);
    b = _mm256_add_epi32(b, bb);
    c = _mm256_add_epi32(c, cc);
    d = _mm256_add_epi32(d, dd);
  }
  const __m256i keep = _mm256_load_si256(reinterpret_cast<const __m256i*>(keep_words));
  _mm256_store_si256(reinterpret_cast<__m256i*>(state.a), _mm256_blendv_epi8(a0, a, keep));
  _mm256_store_si256(reinterpret_cast<__m256i*>(state.b), _mm256_blendv_epi8(b0, b, keep));
  _mm256_store_si256(reinterpret_cast<__m256i*>(state.c), _mm256_blendv_epi8(c0, c, keep));
  _mm256_store_si256(reinterpret_cast<__m256i*>(state.d), _mm256_blendv_epi8(d0, d, keep));
}

}  // namespace
}  // namespace ardyx::md5_lanes_internal
