// 8-lane MD5 compression with AVX2. Each lane's block is loaded contiguously as two halves and
// each half's 8 x 8 words are transposed in registers.
#include <immintrin.h>

#include "engine/md5_lanes_kernels.h"
#include "engine/md5_lanes_rounds.h"

namespace ardyx::md5_lanes_internal {
namespace {

constexpr int kLanes = 8;

// Read in place of a lane outside the mask, so that every load has a valid address.
alignas(64) const unsigned char kIdleBlock[64] = {};

// Turns 8 rows (8 words of lane i in r[i]) into 8 columns (word j of every lane in r[j]).
inline void transpose(__m256i* r) {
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

inline __m256i rol(__m256i x, int s) {
  return _mm256_or_si256(_mm256_slli_epi32(x, s), _mm256_srli_epi32(x, 32 - s));
}

}  // namespace

// F = d ^ (b & (c ^ d)), G = c ^ (d & (b ^ c)), H = b ^ c ^ d, I = c ^ (b | ~d).
#define MD5V_F(b, c, d) _mm256_xor_si256(d, _mm256_and_si256(b, _mm256_xor_si256(c, d)))
#define MD5V_G(b, c, d) _mm256_xor_si256(c, _mm256_and_si256(d, _mm256_xor_si256(b, c)))
#define MD5V_H(b, c, d) _mm256_xor_si256(_mm256_xor_si256(b, c), d)
#define MD5V_I(b, c, d) \
  _mm256_xor_si256(c, _mm256_or_si256(b, _mm256_xor_si256(d, _mm256_set1_epi32(-1))))
#define MD5V_ADD(x, y) _mm256_add_epi32(x, y)
#define MD5V_ROL(x, s) rol(x, s)
#define MD5V_CONST(k) _mm256_set1_epi32(static_cast<int>(k))

void compress_avx2(Md5LaneState& state, const unsigned char* const* blocks, std::size_t count,
                   std::uint32_t mask) {
  const unsigned char* p[kLanes];
  std::size_t step[kLanes];
  alignas(32) std::uint32_t keep_words[kLanes];
  for (int i = 0; i < kLanes; ++i) {
    const bool active = (mask >> i) & 1u;
    p[i] = active ? blocks[i] : kIdleBlock;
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
    for (int i = 0; i < kLanes; ++i) {
      w[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p[i]));
      w[8 + i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p[i] + 32));
      p[i] += step[i];
    }
    transpose(w);
    transpose(w + 8);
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

#undef MD5V_F
#undef MD5V_G
#undef MD5V_H
#undef MD5V_I
#undef MD5V_ADD
#undef MD5V_ROL
#undef MD5V_CONST

}  // namespace ardyx::md5_lanes_internal
