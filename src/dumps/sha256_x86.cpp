// SHA-256's compression on the x86 SHA extensions: two rounds per instruction and the message
// schedule in four more, about five times the portable code. Compiled for those instructions
// alone (the target attribute), so the rest of the library runs on any x86-64; the caller
// checks that the processor has them first.

#include "dumps/sha256_blocks.hpp"

#if defined(__x86_64__) || defined(__i386__)

#include <cpuid.h>
#include <immintrin.h>

#include <utility>

namespace kiv_package::detail {

// Asked of cpuid itself rather than __builtin_cpu_supports, which older compilers lack "sha" for.
bool sha256_x86_available() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  const bool ssse3 = (ecx & bit_SSSE3) != 0, sse41 = (ecx & bit_SSE4_1) != 0;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
  return ssse3 && sse41 && (ebx & bit_SHA) != 0;
}

namespace {

#define KIV_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// Four rounds, `group` of 16, with the message words of the group in w[group % 4]. Groups 3 to
// 14 finish the words of the next group; groups 1 to 12 start those of three groups on.
template <int group>
KIV_SHA_TARGET inline void four_rounds(__m128i& abef, __m128i& cdgh, __m128i (&w)[4], const std::uint32_t* k) {
  __m128i& current = w[group % 4];
  __m128i& previous = w[(group + 3) % 4];
  __m128i& next = w[(group + 1) % 4];
  __m128i message = _mm_add_epi32(current, _mm_loadu_si128(reinterpret_cast<const __m128i*>(k + 4 * group)));
  cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
  if constexpr (group >= 3 && group <= 14) {
    next = _mm_add_epi32(next, _mm_alignr_epi8(current, previous, 4));
    next = _mm_sha256msg2_epu32(next, current);
  }
  message = _mm_shuffle_epi32(message, 0x0e);
  abef = _mm_sha256rnds2_epu32(abef, cdgh, message);
  if constexpr (group >= 1 && group <= 12) previous = _mm_sha256msg1_epu32(previous, current);
}

template <int... group>
KIV_SHA_TARGET inline void all_rounds(__m128i& abef, __m128i& cdgh, __m128i (&w)[4], const std::uint32_t* k,
                                      std::integer_sequence<int, group...>) {
  (four_rounds<group>(abef, cdgh, w, k), ...);
}

}  // namespace

KIV_SHA_TARGET void sha256_blocks_x86(Sha256State& state, const std::byte* blocks, std::size_t count) {
  const std::uint32_t* k = sha256_round_constants();
  // Message bytes are big-endian words.
  const __m128i byte_order = _mm_set_epi64x(0x0c0d0e0f08090a0bll, 0x0405060700010203ll);
  // The instructions keep the state as ABEF and CDGH.
  const __m128i dcba = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0])), 0xb1);
  const __m128i efgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4])), 0x1b);
  __m128i abef = _mm_alignr_epi8(dcba, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, dcba, 0xf0);

  for (; count > 0; --count, blocks += 64) {
    const __m128i abef_before = abef, cdgh_before = cdgh;
    __m128i w[4];
    for (int i = 0; i < 4; ++i) {
      w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * i)), byte_order);
    }
    all_rounds(abef, cdgh, w, k, std::make_integer_sequence<int, 16>{});
    abef = _mm_add_epi32(abef, abef_before);
    cdgh = _mm_add_epi32(cdgh, cdgh_before);
  }

  const __m128i feba = _mm_shuffle_epi32(abef, 0x1b);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xb1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), _mm_blend_epi16(feba, dchg, 0xf0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), _mm_alignr_epi8(dchg, feba, 8));
}

#undef KIV_SHA_TARGET

}  // namespace kiv_package::detail

#else

namespace kiv_package::detail {

bool sha256_x86_available() { return false; }
void sha256_blocks_x86(Sha256State&, const std::byte*, std::size_t) {}

}  // namespace kiv_package::detail

#endif
