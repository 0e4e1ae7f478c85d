// 16-lane MD5 compression with AVX-512 (F, BW and VL). Each lane's block is loaded contiguously
// and the 16 x 16 words are transposed in registers, which is much faster than gathering them.
// Its narrow form hashes up to 8 of the lanes in 256-bit vectors.
#include <immintrin.h>

// GCC 12's AVX-512 intrinsics start from a deliberately undefined vector, which its
// maybe-uninitialized analysis reports wherever they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "engine/md5_lanes_kernels.h"
#include "engine/md5_lanes_rounds.h"

namespace ardyx::md5_lanes_internal {
namespace {

constexpr int kLanes = 16;

// Read in place of a lane outside the mask, so that every load has a valid address.
alignas(64) const unsigned char kIdleBlock[64] = {};

// Turns 16 rows (lane i's 16 words in r[i]) into 16 columns (word j of every lane in r[j]).
inline void transpose(__m512i r[16]) {
  __m512i t[16];
  for (int i = 0; i < 16; i += 2) {
    t[i] = _mm512_unpacklo_epi32(r[i], r[i + 1]);
    t[i + 1] = _mm512_unpackhi_epi32(r[i], r[i + 1]);
  }
  // u[4g + j] holds, in 128-bit part k, word 4k + j of rows 4g .. 4g + 3.
  __m512i u[16];
  for (int g = 0; g < 16; g += 4) {
    u[g] = _mm512_unpacklo_epi64(t[g], t[g + 2]);
    u[g + 1] = _mm512_unpackhi_epi64(t[g], t[g + 2]);
    u[g + 2] = _mm512_unpacklo_epi64(t[g + 1], t[g + 3]);
    u[g + 3] = _mm512_unpackhi_epi64(t[g + 1], t[g + 3]);
  }
  for (int j = 0; j < 4; ++j) {
    const __m512i v0 = _mm512_shuffle_i32x4(u[j], u[4 + j], 0x44);
    const __m512i v1 = _mm512_shuffle_i32x4(u[j], u[4 + j], 0xEE);
    const __m512i v2 = _mm512_shuffle_i32x4(u[8 + j], u[12 + j], 0x44);
    const __m512i v3 = _mm512_shuffle_i32x4(u[8 + j], u[12 + j], 0xEE);
    r[j] = _mm512_shuffle_i32x4(v0, v2, 0x88);
    r[4 + j] = _mm512_shuffle_i32x4(v0, v2, 0xDD);
    r[8 + j] = _mm512_shuffle_i32x4(v1, v3, 0x88);
    r[12 + j] = _mm512_shuffle_i32x4(v1, v3, 0xDD);
  }
}

}  // namespace

// Round functions as three-input truth tables: F = b ? c : d, G = d ? b : c, H = b ^ c ^ d,
// I = c ^ (b | ~d).
#define MD5V_F(b, c, d) _mm512_ternarylogic_epi32(b, c, d, 0xCA)
#define MD5V_G(b, c, d) _mm512_ternarylogic_epi32(d, b, c, 0xCA)
#define MD5V_H(b, c, d) _mm512_ternarylogic_epi32(b, c, d, 0x96)
#define MD5V_I(b, c, d) _mm512_ternarylogic_epi32(b, c, d, 0x39)
#define MD5V_ADD(x, y) _mm512_add_epi32(x, y)
#define MD5V_ROL(x, s) _mm512_rol_epi32(x, s)
#define MD5V_CONST(k) _mm512_set1_epi32(static_cast<int>(k))

void compress_avx512(Md5LaneState& state, const unsigned char* const* blocks, std::size_t count,
                     std::uint32_t mask) {
  const unsigned char* p[kLanes];
  std::size_t step[kLanes];
  for (int i = 0; i < kLanes; ++i) {
    const bool active = (mask >> i) & 1u;
    p[i] = active ? blocks[i] : kIdleBlock;
    step[i] = active ? 64 : 0;
  }
  const __m512i a0 = _mm512_load_si512(state.a);
  const __m512i b0 = _mm512_load_si512(state.b);
  const __m512i c0 = _mm512_load_si512(state.c);
  const __m512i d0 = _mm512_load_si512(state.d);
  __m512i a = a0, b = b0, c = c0, d = d0;
  for (std::size_t n = 0; n < count; ++n) {
    __m512i w[16];
    for (int i = 0; i < kLanes; ++i) {
      w[i] = _mm512_loadu_si512(p[i]);
      p[i] += step[i];
    }
    transpose(w);
    const __m512i aa = a, bb = b, cc = c, dd = d;
    MD5V_COMPRESS(a, b, c, d, w);
    a = _mm512_add_epi32(a, aa);
    b = _mm512_add_epi32(b, bb);
    c = _mm512_add_epi32(c, cc);
    d = _mm512_add_epi32(d, dd);
  }
  const __mmask16 keep = static_cast<__mmask16>(mask);
  _mm512_store_si512(state.a, _mm512_mask_blend_epi32(keep, a0, a));
  _mm512_store_si512(state.b, _mm512_mask_blend_epi32(keep, b0, b));
  _mm512_store_si512(state.c, _mm512_mask_blend_epi32(keep, c0, c));
  _mm512_store_si512(state.d, _mm512_mask_blend_epi32(keep, d0, d));
}

#undef MD5V_F
#undef MD5V_G
#undef MD5V_H
#undef MD5V_I
#undef MD5V_ADD
#undef MD5V_ROL
#undef MD5V_CONST

}  // namespace ardyx::md5_lanes_internal

// The same round functions on 256-bit vectors, with AVX-512VL.
#define MD5V_F(b, c, d) _mm256_ternarylogic_epi32(b, c, d, 0xCA)
#define MD5V_G(b, c, d) _mm256_ternarylogic_epi32(d, b, c, 0xCA)
#define MD5V_H(b, c, d) _mm256_ternarylogic_epi32(b, c, d, 0x96)
#define MD5V_I(b, c, d) _mm256_ternarylogic_epi32(b, c, d, 0x39)
#define MD5V_ADD(x, y) _mm256_add_epi32(x, y)
#define MD5V_ROL(x, s) _mm256_rol_epi32(x, s)
#define MD5V_CONST(k) _mm256_set1_epi32(static_cast<int>(k))

#include "engine/md5_lanes_eight.h"

namespace ardyx::md5_lanes_internal {

void compress_avx512_narrow(Md5LaneState& state, const unsigned char* const* blocks,
                            std::size_t count, std::uint32_t mask) {
  // The busy lanes, wherever they are among the 16, become lanes 0 to n - 1 of a narrow state.
  Md5LaneState narrow{};
  const unsigned char* picked[kEightLanes] = {};
  int lane_of[kEightLanes] = {};
  int n = 0;
  for (int i = 0; i < kLanes && n < kEightLanes; ++i) {
    if (((mask >> i) & 1u) == 0) continue;
    narrow.a[n] = state.a[i];
    narrow.b[n] = state.b[i];
    narrow.c[n] = state.c[i];
    narrow.d[n] = state.d[i];
    picked[n] = blocks[i];
    lane_of[n] = i;
    ++n;
  }
  compress_eight(narrow, picked, count, (1u << n) - 1);
  for (int k = 0; k < n; ++k) {
    state.a[lane_of[k]] = narrow.a[k];
    state.b[lane_of[k]] = narrow.b[k];
    state.c[lane_of[k]] = narrow.c[k];
    state.d[lane_of[k]] = narrow.d[k];
  }
}

}  // namespace ardyx::md5_lanes_internal

#undef MD5V_F
#undef MD5V_G
#undef MD5V_H
#undef MD5V_I
#undef MD5V_ADD
#undef MD5V_ROL
#undef MD5V_CONST
