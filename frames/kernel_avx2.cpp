// The bulk scan with AVX2: four blocks at once, a 256-bit register with a
// 64-bit lane for each.

#include "chars.h"
#include "kernels.h"

#include <cstdint>
#include <immintrin.h>

// plain_rules.h is included after this line, so that its templates fall in the same target region
// as the lanes they are instantiated with.
KLIPRO_TARGET_BEGIN("avx2,bmi,bmi2,popcnt")

#include "plain_rules.h"

namespace {

// One bit for each byte of half `i`, the first byte lowest. The cast to 32 bits comes first
// because movemask returns an int: with byte 31 matched it is negative, and widening it directly
// would set the upper 32 bits too.
std::uint64_t bits(__m256i eq, int i) {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(eq)))
           << (32 * i);
}

// White space, the digits and the signs by a lookup of the low four bits.
inline Classes classes_of(const char *p) {
    // The shuffle looks up each 128-bit half separately, so a table needs its 16 entries in both
    // halves. A byte matches when the entry for its low four bits equals the byte itself: '7'
    // (0x37) finds 0x37, while 'w' (0x77) finds the same entry and differs. Bytes from 0x80 up
    // look up zero and never match.
    const __m256i space_table =
        _mm256_loadu_si256(reinterpret_cast<const __m256i *>(&kSpaceNibbles));
    const __m256i sign_table = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(&kSignNibbles));
    const __m256i digit_table =
        _mm256_loadu_si256(reinterpret_cast<const __m256i *>(&kDigitNibbles));
    Classes m{};
    for (int i = 0; i < 2; ++i) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32 * i));
        m.space |= bits(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(space_table, c), c), i);
        m.digit |= bits(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(digit_table, c), c), i);
        m.point |= bits(_mm256_cmpeq_epi8(c, _mm256_set1_epi8('.')), i);
        // Setting bit 0x20 turns 'E' (0x45) into 'e' (0x65), and no other byte becomes 0x65.
        m.exp |= bits(
            _mm256_cmpeq_epi8(_mm256_or_si256(c, _mm256_set1_epi8(0x20)), _mm256_set1_epi8('e')),
            i);
        m.sign |= bits(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(sign_table, c), c), i);
    }
    return m;
}

struct Avx2Lanes {
    using V = std::uint64_t __attribute__((vector_size(32)));
    static constexpr int kLanes = 4;

    static Classes classify(const char *p) { return classes_of(p); }
    // Bit k of `ranks` lands on the k-th set bit of `starts`, counted from 0: ranks 101 with
    // starts 11010 gives 10010.
    static std::uint64_t select(std::uint64_t ranks, std::uint64_t starts) {
        return _pdep_u64(ranks, starts);
    }
    // Both this and store use the aligned instructions, so `masks` must lie on a 32-byte boundary.
    static void load(const std::uint64_t *masks, V &lanes) {
        lanes = reinterpret_cast<V>(_mm256_load_si256(reinterpret_cast<const __m256i *>(masks)));
    }
    static void store(std::uint64_t *masks, const V &lanes) {
        _mm256_store_si256(reinterpret_cast<__m256i *>(masks), reinterpret_cast<__m256i>(lanes));
    }
    // Shifts the 256 bits up by one as a single number, the top bit of the last lane of `before`
    // entering at the bottom. `halves` is before2, before3, m0, m1, which makes `below` before3,
    // m0, m1, m2: the lane preceding each.
    static void before1(const V &m, const V &before, V &shifted) {
        const __m256i mm = reinterpret_cast<__m256i>(m);
        const __m256i halves =
            _mm256_permute2x128_si256(reinterpret_cast<__m256i>(before), mm, 0x21);
        const V below = reinterpret_cast<V>(_mm256_alignr_epi8(mm, halves, 8));
        shifted = (m << 1) | (below >> 63);
    }
    // A lane overflows where the sum is below a, compared with the top bit
    // flipped: AVX2 compares only signed.
    static void add(const V &a, const V &b, unsigned &carry, V &sum) {
        sum = a + b;
        const V flip = V{} + (std::uint64_t{1} << 63);
        const __m256i above = _mm256_cmpgt_epi64(reinterpret_cast<__m256i>(a ^ flip),
                                                 reinterpret_cast<__m256i>(sum ^ flip));
        // A lane of all ones cannot have overflowed itself, but a carry into it wraps it to zero
        // and must pass on to the next lane.
        const __m256i all_ones =
            _mm256_cmpeq_epi64(reinterpret_cast<__m256i>(sum), _mm256_set1_epi64x(-1));
        const unsigned into =
            carries_into(static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(above))),
                         static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(all_ones))),
                         carry, kLanes);
        // Spreads the bits of `into` over the lanes: 0110 adds 1 to lanes 1 and 2.
        sum += reinterpret_cast<V>(
                   _mm256_srlv_epi64(_mm256_set1_epi64x(into), _mm256_setr_epi64x(0, 1, 2, 3))) &
               1;
    }
    static unsigned nonzero(const V &lanes) {
        const __m256i zero =
            _mm256_cmpeq_epi64(reinterpret_cast<__m256i>(lanes), _mm256_setzero_si256());
        // The comparison marks the zero lanes, so it is inverted and cut to four bits: lanes 0, 5,
        // 0, 9 give 1010.
        return ~static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(zero))) & 0xF;
    }
};

} // namespace

void plain_avx2(const char *p, const Wanted &wanted, int place, PlainNumbers &out) {
    plain_groups<Avx2Lanes>(p, wanted, place, out);
}

KLIPRO_TARGET_END
