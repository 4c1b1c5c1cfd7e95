// The bulk scan with SSE2, which every x86-64 processor has: one block at a
// time in a 64-bit word.

#include "chars.h"
#include "kernels.h"

#include <cstdint>
#include <immintrin.h>

KLIPRO_TARGET_BEGIN("sse2")

#include "plain_rules.h"

namespace {

// x <= limit for unsigned bytes, as a compare for equality: SSE2 has no
// unsigned compare.
__m128i at_most(__m128i x, char limit) {
    return _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(limit)), x);
}

std::uint64_t bits(__m128i eq, int i) {
    return static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(eq)))
           << (16 * i);
}

// White space is ' ' and '\t' to '\r'; SSE2 has no byte lookup.
inline Classes classes_of(const char *p) {
    Classes m{};
    for (int i = 0; i < 4; ++i) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i));
        m.space |= bits(_mm_or_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8(' ')),
                                     at_most(_mm_sub_epi8(c, _mm_set1_epi8('\t')), 4)),
                        i);
        m.digit |= bits(at_most(_mm_sub_epi8(c, _mm_set1_epi8('0')), 9), i);
        m.point |= bits(_mm_cmpeq_epi8(c, _mm_set1_epi8('.')), i);
        m.exp |= bits(_mm_cmpeq_epi8(_mm_or_si128(c, _mm_set1_epi8(0x20)), _mm_set1_epi8('e')), i);
        m.sign |= bits(_mm_or_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8('+')),
                                    _mm_cmpeq_epi8(c, _mm_set1_epi8('-'))),
                       i);
    }
    return m;
}

// One block in a 64-bit word.
struct Sse2Lanes {
    using V = std::uint64_t;
    static constexpr int kLanes = 1;

    static Classes classify(const char *p) { return classes_of(p); }
    // One by one: a processor with SSE2 alone may lack BMI2.
    static std::uint64_t select(std::uint64_t ranks, std::uint64_t starts) {
        std::uint64_t selected = 0;
        for (; starts != 0; starts &= starts - 1, ranks >>= 1) {
            selected |= (ranks & 1) != 0 ? starts & (~starts + 1) : 0;
        }
        return selected;
    }
    static void load(const std::uint64_t *masks, V &lanes) { lanes = *masks; }
    static void store(std::uint64_t *masks, const V &lanes) { *masks = lanes; }
    static void before1(const V &m, const V &before, V &shifted) {
        shifted = (m << 1) | (before >> 63);
    }
    static void add(const V &a, const V &b, unsigned &carry, V &sum) {
        const bool out1 = __builtin_add_overflow(a, b, &sum);
        const bool out2 = __builtin_add_overflow(sum, std::uint64_t{carry}, &sum);
        carry = out1 || out2 ? 1 : 0;
    }
    static unsigned nonzero(const V &lanes) { return lanes != 0 ? 1 : 0; }
};

} // namespace

void plain_sse2(const char *p, const Wanted &wanted, int place, PlainNumbers &out) {
    plain_groups<Sse2Lanes>(p, wanted, place, out);
}

KLIPRO_TARGET_END
