// The bulk scan with AVX-512: eight blocks at once, a 512-bit register with
// a 64-bit lane for each.

#include "chars.h"
#include "kernels.h"

#include <cstdint>
#include <immintrin.h>

// Turns 64-byte blocks of text into masks and runs the shared rules of plain_groups() over eight
// of them at a time, with Avx512Lanes supplying the steps that plain operators cannot express.
// Neither this code nor plain_numbers() tests for the instructions, so the caller must have asked
// kernel_available() first.
KLIPRO_TARGET_BEGIN("avx512f,avx512bw,bmi,bmi2,popcnt")

#include "plain_rules.h"

namespace {

// White space, the digits and the signs by a lookup of the low four bits.
inline Classes classes_of(const char *p) {
    const __m512i space_table = _mm512_loadu_si512(&kSpaceNibbles);
    const __m512i sign_table = _mm512_loadu_si512(&kSignNibbles);
    const __m512i digit_table = _mm512_loadu_si512(&kDigitNibbles);
    const __m512i c = _mm512_loadu_si512(p);
    Classes m;
    // The shuffle gives zero for a byte with its top bit set, so bytes from 0x80 up match none of
    // the three tables.
    m.space = _mm512_cmpeq_epi8_mask(_mm512_shuffle_epi8(space_table, c), c);
    m.digit = _mm512_cmpeq_epi8_mask(_mm512_shuffle_epi8(digit_table, c), c);
    m.point = _mm512_cmpeq_epi8_mask(c, _mm512_set1_epi8('.'));
    m.exp =
        _mm512_cmpeq_epi8_mask(_mm512_or_si512(c, _mm512_set1_epi8(0x20)), _mm512_set1_epi8('e'));
    m.sign = _mm512_cmpeq_epi8_mask(_mm512_shuffle_epi8(sign_table, c), c);
    return m;
}

struct Avx512Lanes {
    using V = std::uint64_t __attribute__((vector_size(64)));
    static constexpr int kLanes = 8;

    static Classes classify(const char *p) { return classes_of(p); }
    static std::uint64_t select(std::uint64_t ranks, std::uint64_t starts) {
        // Ranks 0b101 over starts 0b11010 give 0b10010: the first and third set bits.
        return _pdep_u64(ranks, starts);
    }
    static void load(const std::uint64_t *masks, V &lanes) {
        // The aligned load faults unless `masks` lies on a 64-byte boundary, hence the alignas in
        // plain_groups().
        lanes = reinterpret_cast<V>(_mm512_load_si512(masks));
    }
    static void store(std::uint64_t *masks, const V &lanes) {
        _mm512_store_si512(masks, reinterpret_cast<__m512i>(lanes));
    }
    static void before1(const V &m, const V &before, V &shifted) {
        // Indices 0 to 7 pick lanes of `m`, 8 to 15 those of `before`: 15 brings its last lane in
        // below the first.
        const __m512i lane_before = _mm512_setr_epi64(15, 0, 1, 2, 3, 4, 5, 6);
        const V below = reinterpret_cast<V>(_mm512_permutex2var_epi64(
            reinterpret_cast<__m512i>(m), lane_before, reinterpret_cast<__m512i>(before)));
        shifted = (m << 1) | (below >> 63);
    }
    static void add(const V &a, const V &b, unsigned &carry, V &sum) {
        const __m512i plain_sum = reinterpret_cast<__m512i>(a + b);
        // A lane overflowed if its sum is below `a`. With a carry of 1 and only lane 0 all ones,
        // `into` is 0b11: lane 0 wraps to zero and lane 1 gets the one.
        const unsigned into =
            carries_into(_mm512_cmplt_epu64_mask(plain_sum, reinterpret_cast<__m512i>(a)),
                         _mm512_cmpeq_epi64_mask(plain_sum, _mm512_set1_epi64(-1)), carry, kLanes);
        sum = reinterpret_cast<V>(_mm512_mask_add_epi64(plain_sum, static_cast<__mmask8>(into),
                                                        plain_sum, _mm512_set1_epi64(1)));
    }
    static unsigned nonzero(const V &lanes) {
        return _mm512_test_epi64_mask(reinterpret_cast<__m512i>(lanes),
                                      reinterpret_cast<__m512i>(lanes));
    }
};

} // namespace

void plain_avx512(const char *p, const Wanted &wanted, int place, PlainNumbers &out) {
    plain_groups<Avx512Lanes>(p, wanted, place, out);
}

KLIPRO_TARGET_END
