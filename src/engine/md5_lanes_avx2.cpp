// 8-lane MD5 compression with AVX2 (the body in md5_lanes_eight.h).
#include <immintrin.h>

#include "engine/md5_lanes_kernels.h"
#include "engine/md5_lanes_rounds.h"

namespace ardyx::md5_lanes_internal {
namespace {

inline __m256i rol(__m256i x, int s) {
  return _mm256_or_si256(_mm256_slli_epi32(x, s), _mm256_srli_epi32(x, 32 - s));
}

}  // namespace
}  // namespace ardyx::md5_lanes_internal

// F = d ^ (b & (c ^ d)), G = c ^ (d & (b ^ c)), H = b ^ c ^ d, I = c ^ (b | ~d).
#define MD5V_F(b, c, d) _mm256_xor_si256(d, _mm256_and_si256(b, _mm256_xor_si256(c, d)))
#define MD5V_G(b, c, d) _mm256_xor_si256(c, _mm256_and_si256(d, _mm256_xor_si256(b, c)))
#define MD5V_H(b, c, d) _mm256_xor_si256(_mm256_xor_si256(b, c), d)
#define MD5V_I(b, c, d) \
  _mm256_xor_si256(c, _mm256_or_si256(b, _mm256_xor_si256(d, _mm256_set1_epi32(-1))))
#define MD5V_ADD(x, y) _mm256_add_epi32(x, y)
#define MD5V_ROL(x, s) rol(x, s)
#define MD5V_CONST(k) _mm256_set1_epi32(static_cast<int>(k))

#include "engine/md5_lanes_eight.h"

namespace ardyx::md5_lanes_internal {

void compress_avx2(Md5LaneState& state, const unsigned char* const* blocks, std::size_t count,
                   std::uint32_t mask) {
  compress_eight(state, blocks, count, mask);
}

}  // namespace ardyx::md5_lanes_internal

#undef MD5V_F
#undef MD5V_G
#undef MD5V_H
#undef MD5V_I
#undef MD5V_ADD
#undef MD5V_ROL
#undef MD5V_CONST
