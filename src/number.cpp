#include "number.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

bool is_digit(char c) {
    return static_cast<unsigned char>(c - '0') < 10;
}

char lower(char c) {
    return static_cast<char>(c | 0x20);
}

bool is_nan_char(char c) {
    return is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'z') || c == '_';
}

// "inf", "infinity" and "nan" with an optional "(chars)"; `p` is the start,
// `q` just past an optional sign.
Span scan_inf_nan(const char *p, const char *q) {
    if (lower(q[0]) == 'i') {
        static const char kWord[] = "infinity";
        std::size_t k = 1;
        while (k < 8 && lower(q[k]) == kWord[k]) {
            ++k;
        }
        if (k == 8) {
            return {q + 8, q + 8};
        }
        return {k >= 3 ? q + 3 : p, q + k};
    }
    if (lower(q[0]) == 'n') {
        if (lower(q[1]) != 'a') {
            return {p, q + 1};
        }
        if (lower(q[2]) != 'n') {
            return {p, q + 2};
        }
        if (q[3] != '(') {
            return {q + 3, q + 3};
        }
        const char *c = q + 4;
        while (is_nan_char(*c)) {
            ++c;
        }
        if (*c == ')') {
            return {c + 1, c + 1};
        }
        return {q + 3, c};
    }
    return {p, q};
}

// The decimal position of the first significant digit tells whether a value
// that from_chars found out of range rounds to zero or to infinity.
double out_of_range_value(const char *b, const char *e) {
    bool negative = *b == '-';
    if (negative) {
        ++b;
    }
    constexpr std::int64_t kHuge = std::int64_t{1} << 50;
    std::int64_t lead = 0; // 0.d1d2... x 10^lead
    bool found = false;
    for (; b < e && is_digit(*b); ++b) {
        found = found || *b != '0';
        lead += found ? 1 : 0;
    }
    if (b < e && *b == '.') {
        for (++b; b < e && is_digit(*b); ++b) {
            if (!found && *b != '0') {
                found = true;
            } else if (!found) {
                --lead;
            }
        }
    }
    std::int64_t exponent = 0;
    if (b < e && lower(*b) == 'e') {
        ++b;
        bool minus = *b == '-';
        if (*b == '+' || *b == '-') {
            ++b;
        }
        for (; b < e; ++b) {
            exponent = std::min(kHuge, exponent * 10 + (*b - '0'));
        }
        exponent = minus ? -exponent : exponent;
    }
    double v = found && lead + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -v : v;
}

std::uint64_t load8(const char *p) {
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the first byte must be the lowest");
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// How many of the eight bytes in `word` lead as digits. A byte is a digit
// when its high nibble is 3 and adding 6 keeps it so; a carry out of a byte
// can only spoil the bytes after the first non-digit.
int leading_digits(std::uint64_t word) {
    constexpr std::uint64_t kHigh = 0xF0F0F0F0F0F0F0F0;
    constexpr std::uint64_t kThrees = 0x3030303030303030;
    constexpr std::uint64_t kSixes = 0x0606060606060606;
    const std::uint64_t other = ((word & kHigh) ^ kThrees) | (((word + kSixes) & kHigh) ^ kThrees);
    return other == 0 ? 8 : __builtin_ctzll(other) >> 3;
}

// The value of eight digit bytes, the first the most significant, in three
// multiplications (each step joins neighbouring pairs).
std::uint64_t eight_digits(std::uint64_t word) {
    word = ((word & 0x0F0F0F0F0F0F0F0F) * 2561) >> 8;
    word = ((word & 0x00FF00FF00FF00FF) * 6553601) >> 16;
    return ((word & 0x0000FFFF0000FFFF) * 42949672960001) >> 32;
}

constexpr std::array<std::uint64_t, 9> kPow10Int = {1,      10,      100,      1000,     10000,
                                                    100000, 1000000, 10000000, 100000000};

// Past the run of digits at `p`, appending them to `mantissa` (which wraps
// past 19 digits; the caller counts them) eight at a time. The zero byte
// after the text stops the run, so the eight bytes loaded may reach at most
// seven past it.
const char *add_digits(const char *p, std::uint64_t &mantissa) {
    for (;;) {
        const std::uint64_t word = load8(p);
        const int n = leading_digits(word);
        if (n == 0) {
            return p;
        }
        // Zero bytes shifted in at the front read as leading zeros.
        mantissa =
            mantissa * kPow10Int[static_cast<std::size_t>(n)] + eight_digits(word << (8 * (8 - n)));
        p += n;
        if (n < 8) {
            return p;
        }
    }
}

// Powers of ten that are exact doubles.
constexpr std::array<double, 23> kPow10 = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                           1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                           1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

} // namespace

Span scan_number(const char *p) {
    const char *q = p;
    if (*q == '+') {
        ++q;
        if (*q == '-') {
            return {p, q};
        }
    } else if (*q == '-') {
        ++q;
    }
    const char *digits = q;
    while (is_digit(*q)) {
        ++q;
    }
    bool any = q != digits;
    if (*q == '.') {
        ++q;
        const char *fraction = q;
        while (is_digit(*q)) {
            ++q;
        }
        any = any || q != fraction;
    }
    if (!any) {
        return q == digits ? scan_inf_nan(p, q) : Span{p, q};
    }
    if (lower(*q) != 'e') {
        return {q, q};
    }
    const char *x = q + 1;
    if (*x == '+' || *x == '-') {
        ++x;
    }
    const char *exponent = x;
    while (is_digit(*x)) {
        ++x;
    }
    return x != exponent ? Span{x, x} : Span{q, x};
}

double number_value(const char *b, const char *e) {
    if (*b == '+') {
        ++b;
    }
    double value = 0;
    auto result = std::from_chars(b, e, value);
    if (result.ec == std::errc::result_out_of_range) {
        return out_of_range_value(b, e);
    }
    return value;
}

// The plain form with at most 19 digits, an integer up to 2^53 and a decimal
// scale within +-22 is converted directly: both operands are exact doubles,
// so the one rounded operation gives the correctly rounded value, the one
// from_chars gives (Clinger's fast path). Every other number goes to
// from_chars.
Span read_number(const char *p, double &value) {
    const char *q = p + (*p == '-' || *p == '+' ? 1 : 0);
    const char *digits = q;
    // The integer part is mostly one digit: a byte loop costs less there.
    std::uint64_t mantissa = 0;
    for (; is_digit(*q); ++q) {
        mantissa = mantissa * 10 + static_cast<std::uint64_t>(*q - '0');
    }
    std::int64_t count = q - digits;
    std::int64_t fraction = 0;
    if (*q == '.') {
        const char *first = q + 1;
        q = add_digits(first, mantissa);
        fraction = q - first;
        count += fraction;
    }
    if (count == 0) {
        const Span s = scan_number(p);
        value = s.end != p ? number_value(p, s.end) : 0;
        return s;
    }
    Span s{q, q};
    std::int64_t exponent = 0;
    if (lower(*q) == 'e') {
        const char *x = q + 1 + (q[1] == '+' || q[1] == '-' ? 1 : 0);
        if (is_digit(*x)) {
            do {
                // Far beyond the fast path's range; kept small so it cannot wrap.
                exponent = exponent < 100000 ? exponent * 10 + (*x - '0') : exponent;
                ++x;
            } while (is_digit(*x));
            exponent = q[1] == '-' ? -exponent : exponent;
            s = {x, x};
        } else {
            s = {q, x};
        }
    }
    const std::int64_t scale = exponent - fraction;
    if (count <= 19 && mantissa <= (std::uint64_t{1} << 53) && scale >= -22 && scale <= 22) {
        const double m = static_cast<double>(mantissa);
        const double v = scale < 0 ? m / kPow10[static_cast<std::size_t>(-scale)]
                                   : m * kPow10[static_cast<std::size_t>(scale)];
        value = *p == '-' ? -v : v;
    } else {
        value = number_value(p, s.end);
    }
    return s;
}

Span read_count(const char *p, std::int32_t &count) {
    const char *q = p + (*p == '+' || *p == '-' ? 1 : 0);
    const char *digits = q;
    while (is_digit(*q)) {
        ++q;
    }
    if (q == digits) {
        return {p, q};
    }
    auto result = std::from_chars(*p == '+' ? p + 1 : p, q, count);
    return {result.ec == std::errc() ? q : p, q};
}

namespace {

// One bit per byte of 64, the first byte the lowest bit: which bytes are
// white space (as isspace in the "C" locale), digits, the point, e or E,
// and signs.
struct Classes {
    std::uint64_t space;
    std::uint64_t digit;
    std::uint64_t point;
    std::uint64_t exp;
    std::uint64_t sign;
};

#if defined(__x86_64__)

// x <= limit for unsigned bytes, as a compare for equality: SSE2 and AVX2
// have no unsigned compare.
__m128i at_most_sse2(__m128i x, char limit) {
    return _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(limit)), x);
}

std::uint64_t bits_sse2(__m128i eq, int i) {
    return static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(eq)))
           << (16 * i);
}

inline Classes classify_sse2(const char *p) {
    Classes m{};
    for (int i = 0; i < 4; ++i) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i));
        m.space |= bits_sse2(_mm_or_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8(' ')),
                                          at_most_sse2(_mm_sub_epi8(c, _mm_set1_epi8('\t')), 4)),
                             i);
        m.digit |= bits_sse2(at_most_sse2(_mm_sub_epi8(c, _mm_set1_epi8('0')), 9), i);
        m.point |= bits_sse2(_mm_cmpeq_epi8(c, _mm_set1_epi8('.')), i);
        m.exp |=
            bits_sse2(_mm_cmpeq_epi8(_mm_or_si128(c, _mm_set1_epi8(0x20)), _mm_set1_epi8('e')), i);
        m.sign |= bits_sse2(_mm_or_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8('+')),
                                         _mm_cmpeq_epi8(c, _mm_set1_epi8('-'))),
                            i);
    }
    return m;
}

// White space, the digits and the signs each take one table lookup on the
// low four bits: a byte is in the set when the table holds that very byte
// there. The lookup gives 0 for bytes from 0x80, and no byte below 0x80
// equals 0x80. Each table is repeated for every 16-byte lane of a 64-byte
// register.
using Table = std::array<char, 64>;

constexpr Table lane_table(std::initializer_list<char> members) {
    Table table{};
    for (char &c : table) {
        c = static_cast<char>(0x80);
    }
    for (char c : members) {
        for (std::size_t lane = 0; lane < 64; lane += 16) {
            table[lane + (static_cast<unsigned char>(c) & 15)] = c;
        }
    }
    return table;
}

constexpr Table kSpaceTable = lane_table({' ', '\t', '\n', '\v', '\f', '\r'});
constexpr Table kDigitTable = lane_table({'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'});
constexpr Table kSignTable = lane_table({'+', '-'});

__attribute__((target("avx2"))) std::uint64_t bits_avx2(__m256i eq, int i) {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(eq)))
           << (32 * i);
}

__attribute__((target("avx2"))) inline Classes classify_avx2(const char *p) {
    const __m256i space_table = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(&kSpaceTable));
    const __m256i sign_table = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(&kSignTable));
    const __m256i digit_table = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(&kDigitTable));
    Classes m{};
    for (int i = 0; i < 2; ++i) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32 * i));
        m.space |= bits_avx2(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(space_table, c), c), i);
        m.digit |= bits_avx2(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(digit_table, c), c), i);
        m.point |= bits_avx2(_mm256_cmpeq_epi8(c, _mm256_set1_epi8('.')), i);
        m.exp |= bits_avx2(
            _mm256_cmpeq_epi8(_mm256_or_si256(c, _mm256_set1_epi8(0x20)), _mm256_set1_epi8('e')),
            i);
        m.sign |= bits_avx2(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(sign_table, c), c), i);
    }
    return m;
}

__attribute__((target("avx512f,avx512bw"))) inline Classes classify_avx512(const char *p) {
    const __m512i space_table = _mm512_loadu_si512(&kSpaceTable);
    const __m512i sign_table = _mm512_loadu_si512(&kSignTable);
    const __m512i digit_table = _mm512_loadu_si512(&kDigitTable);
    const __m512i c = _mm512_loadu_si512(p);
    Classes m;
    m.space = _mm512_cmpeq_epi8_mask(_mm512_shuffle_epi8(space_table, c), c);
    m.digit = _mm512_cmpeq_epi8_mask(_mm512_shuffle_epi8(digit_table, c), c);
    m.point = _mm512_cmpeq_epi8_mask(c, _mm512_set1_epi8('.'));
    m.exp =
        _mm512_cmpeq_epi8_mask(_mm512_or_si512(c, _mm512_set1_epi8(0x20)), _mm512_set1_epi8('e'));
    m.sign = _mm512_cmpeq_epi8_mask(_mm512_shuffle_epi8(sign_table, c), c);
    return m;
}

// Appends the starts of one block at starts[n], and returns the new count.
inline int add_starts(const char *block, std::uint64_t starts, const char **out, int n) {
    for (; starts != 0; starts &= starts - 1) {
        out[n++] = block + __builtin_ctzll(starts);
    }
    return n;
}

// The numbers taken so far in a call: all counted, the wanted ones' starts
// kept in `out`.
struct Taken {
    int count = 0;
    int found = 0;
    int place;        // of the first number
    const char *last; // where the last number taken begins
};

template <std::uint64_t (*select)(std::uint64_t, std::uint64_t)>
__attribute__((always_inline)) inline void take(const char *block, std::uint64_t starts,
                                                const Wanted &wanted, Taken &t, PlainNumbers &out) {
    const int n = __builtin_popcountll(starts);
    // The place comes from the count so far, not from the block before: no
    // chain of table lookups from block to block.
    const int place = wanted.later[t.place + t.count];
    t.found = add_starts(block, select(wanted.ahead[place], starts), out.starts, t.found);
    t.count += n;
}

// Notes where the last number begun in blocks[0] to blocks[n - 1] begins,
// if one does.
inline void note_last(const char *block, const std::uint64_t *starts, int n, Taken &t) {
    for (int k = n - 1; k >= 0; --k) {
        if (starts[k] != 0) {
            t.last = block + 64 * k + 63 - __builtin_clzll(starts[k]);
            return;
        }
    }
}

// Ends a call at `end`. The last number taken is given back when it is
// broken (`stopped`) or runs on past `end` (`running`): the general scan or
// the next call reads it. A call that took none and stopped nowhere leaves
// its text to the general scan too: one number fills all its blocks.
inline void finish(const char *p, const char *end, bool stopped, bool running, const Taken &t,
                   PlainNumbers &out) {
    out.count = t.count;
    out.found = t.found;
    out.next = end;
    if (stopped || running) {
        out.count -= 1;
        out.found -= t.found > 0 && out.starts[t.found - 1] == t.last ? 1 : 0;
        out.next = t.last;
    }
    out.stopped = stopped || out.next == p;
}

// The rules below take a group of blocks at once: the masks of a class for
// the group fill one register, a 64-bit lane for each block, and the lane
// before each lane is the block before (one lane in a 64-bit word with
// SSE2, four with AVX2, eight with AVX-512). Carries of the additions pass
// from lane to lane as they would in one addition of the whole register.
// The logic is written with operators, which the compiler turns into the
// register's instructions. Each kind of register has its lane operations,
// and `select` picks the bits of `starts` whose rank among them is marked
// in `ranks`.

// The lanes into which a carry comes, in adding two registers as one
// number, and the carry out of the last lane. A lane takes a carry from the
// lane below when that lane overflows, or passes one on while all ones: one
// small addition resolves the chain.
inline unsigned carries_into(unsigned overflows, unsigned all_ones, unsigned &carry, int lanes) {
    const unsigned into = (((overflows << 1) | carry) + all_ones) ^ all_ones;
    carry = into >> lanes & 1;
    return into;
}

// One block in a 64-bit word, classified with SSE2.
struct Sse2Lanes {
    using V = std::uint64_t;
    static constexpr int kLanes = 1;

    static Classes classify(const char *p) { return classify_sse2(p); }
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

// The AVX2 and AVX-512 kernels run where BMI2 is, and its pdep selects.
struct PdepSelect {
    __attribute__((target("bmi2"))) static std::uint64_t select(std::uint64_t ranks,
                                                                std::uint64_t starts) {
        return _pdep_u64(ranks, starts);
    }
};

// Every vector goes in and out by reference: the group walk below has no
// target of its own, and only a function built for the register may pass
// one by value.
struct Avx2Lanes : PdepSelect {
    using V = std::uint64_t __attribute__((vector_size(32)));
    static constexpr int kLanes = 4;

    __attribute__((target("avx2"))) static Classes classify(const char *p) {
        return classify_avx2(p);
    }
    __attribute__((target("avx2"))) static void load(const std::uint64_t *masks, V &lanes) {
        lanes = reinterpret_cast<V>(_mm256_load_si256(reinterpret_cast<const __m256i *>(masks)));
    }
    __attribute__((target("avx2"))) static void store(std::uint64_t *masks, const V &lanes) {
        _mm256_store_si256(reinterpret_cast<__m256i *>(masks), reinterpret_cast<__m256i>(lanes));
    }
    // Each lane shifted up by one byte's bit, the top bit of the lane before
    // (of `before`'s last lane for the first) filling the bottom.
    __attribute__((target("avx2"))) static void before1(const V &m, const V &before, V &shifted) {
        const __m256i mm = reinterpret_cast<__m256i>(m);
        const __m256i halves =
            _mm256_permute2x128_si256(reinterpret_cast<__m256i>(before), mm, 0x21);
        const V below = reinterpret_cast<V>(_mm256_alignr_epi8(mm, halves, 8));
        shifted = (m << 1) | (below >> 63);
    }
    // a + b + carry over the lanes as one number, and the carry out.
    __attribute__((target("avx2"))) static void add(const V &a, const V &b, unsigned &carry,
                                                    V &sum) {
        sum = a + b;
        const V flip = V{} + (std::uint64_t{1} << 63);
        const __m256i above = _mm256_cmpgt_epi64(reinterpret_cast<__m256i>(a ^ flip),
                                                 reinterpret_cast<__m256i>(sum ^ flip));
        const __m256i all_ones =
            _mm256_cmpeq_epi64(reinterpret_cast<__m256i>(sum), _mm256_set1_epi64x(-1));
        const unsigned into =
            carries_into(static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(above))),
                         static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(all_ones))),
                         carry, kLanes);
        sum += reinterpret_cast<V>(
                   _mm256_srlv_epi64(_mm256_set1_epi64x(into), _mm256_setr_epi64x(0, 1, 2, 3))) &
               1;
    }
    // The lanes that are not zero, bit k for lane k.
    __attribute__((target("avx2"))) static unsigned nonzero(const V &lanes) {
        const __m256i zero =
            _mm256_cmpeq_epi64(reinterpret_cast<__m256i>(lanes), _mm256_setzero_si256());
        return ~static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(zero))) & 0xF;
    }
};

struct Avx512Lanes : PdepSelect {
    using V = std::uint64_t __attribute__((vector_size(64)));
    static constexpr int kLanes = 8;

    __attribute__((target("avx512f,avx512bw"))) static Classes classify(const char *p) {
        return classify_avx512(p);
    }
    __attribute__((target("avx512f"))) static void load(const std::uint64_t *masks, V &lanes) {
        lanes = reinterpret_cast<V>(_mm512_load_si512(masks));
    }
    __attribute__((target("avx512f"))) static void store(std::uint64_t *masks, const V &lanes) {
        _mm512_store_si512(masks, reinterpret_cast<__m512i>(lanes));
    }
    __attribute__((target("avx512f"))) static void before1(const V &m, const V &before,
                                                           V &shifted) {
        const __m512i lane_before = _mm512_setr_epi64(15, 0, 1, 2, 3, 4, 5, 6);
        const V below = reinterpret_cast<V>(_mm512_permutex2var_epi64(
            reinterpret_cast<__m512i>(m), lane_before, reinterpret_cast<__m512i>(before)));
        shifted = (m << 1) | (below >> 63);
    }
    __attribute__((target("avx512f"))) static void add(const V &a, const V &b, unsigned &carry,
                                                       V &sum) {
        const __m512i plain_sum = reinterpret_cast<__m512i>(a + b);
        const unsigned into =
            carries_into(_mm512_cmplt_epu64_mask(plain_sum, reinterpret_cast<__m512i>(a)),
                         _mm512_cmpeq_epi64_mask(plain_sum, _mm512_set1_epi64(-1)), carry, kLanes);
        sum = reinterpret_cast<V>(_mm512_mask_add_epi64(plain_sum, static_cast<__mmask8>(into),
                                                        plain_sum, _mm512_set1_epi64(1)));
    }
    __attribute__((target("avx512f"))) static unsigned nonzero(const V &lanes) {
        return _mm512_test_epi64_mask(reinterpret_cast<__m512i>(lanes),
                                      reinterpret_cast<__m512i>(lanes));
    }
};

// Group after group of blocks from `p`, until a number that the general
// scan must read or until `out` is full. Inlined into each kernel, so that
// the classifier's constants stay in registers.
//
// A run of bytes that are not white space is a plain number when it breaks
// none of these rules, each a mask of the bytes that break it:
// - only the five classes occur;
// - a sign comes first or right after the e;
// - the e, and the end, follow a digit, or a digit and the point;
// - after the point come only digits, then the e or the end;
// - after the e (and its sign) come only digits, then the end, which
//   follows a digit.
// The last two add the byte after each point (or e) to the digit mask: the
// carry runs through the digits that follow, into the next block if need
// be, and lands on the first byte that is no digit, which must then be
// allowed there. Runs after different points are apart, so the carries
// never meet before the first broken byte.
//
// Every broken rule marks a byte of its number or the white space that ends
// it, so the numbers that end before the first marked byte are all plain,
// and the number that begins last at or before that byte holds it.
template <class L>
__attribute__((always_inline)) inline void plain_groups(const char *p, const Wanted &wanted,
                                                        int place, PlainNumbers &out) {
    using V = typename L::V;
    constexpr int kGroup = L::kLanes;
    static_assert(PlainNumbers::kBlocks % kGroup == 0, "whole groups of blocks");
    alignas(64) std::uint64_t space[kGroup], digit[kGroup], point[kGroup], exp[kGroup],
        sign[kGroup], starts[kGroup], broken[kGroup];
    // The lanes before the first group: white space.
    V b_space = ~V{};
    V b_digit{};
    V b_point{};
    V b_exp{};
    V b_mantissa{};
    unsigned fraction_carry = 0;
    unsigned exponent_carry = 0;
    Taken t{0, 0, place, p};
    const char *group = p;
    for (int g = 0; g < PlainNumbers::kBlocks / kGroup; ++g, group += 64 * kGroup) {
        for (int k = 0; k < kGroup; ++k) {
            const Classes m = L::classify(group + 64 * k);
            space[k] = m.space;
            digit[k] = m.digit;
            point[k] = m.point;
            exp[k] = m.exp;
            sign[k] = m.sign;
        }
        V s, d, pt, e, sg;
        L::load(space, s);
        L::load(digit, d);
        L::load(point, pt);
        L::load(exp, e);
        L::load(sign, sg);

        V after_space, after_exp, after_digit, after_point, after_mantissa, fraction_sum,
            exponent_sum;
        L::before1(s, b_space, after_space);
        L::before1(e, b_exp, after_exp);
        L::before1(d, b_digit, after_digit);
        L::before1(pt, b_point, after_point);
        const V mantissa = d | (pt & after_digit);
        L::before1(mantissa, b_mantissa, after_mantissa);
        const V exponent_digits = d | (sg & after_exp);
        L::add(d, after_point, fraction_carry, fraction_sum);
        L::add(exponent_digits, after_exp, exponent_carry, exponent_sum);
        const V ends = s & ~after_space;
        const V after_fraction = fraction_sum & ~d;
        const V after_exponent = exponent_sum & ~exponent_digits;
        const V bad = ~(s | d | pt | e | sg) | (sg & ~(after_space | after_exp)) |
                      ((e | ends) & ~after_mantissa) | (after_fraction & ~(s | e)) |
                      (after_exponent & ~(s & after_digit));
        L::store(starts, after_space & ~s);
        L::store(broken, bad);
        b_space = s;
        b_digit = d;
        b_point = pt;
        b_exp = e;
        b_mantissa = mantissa;

        const unsigned broken_lanes = L::nonzero(bad);
        if (broken_lanes != 0) {
            // The starts up to the first broken byte; the last of them is
            // the number that holds it.
            const int first = __builtin_ctz(broken_lanes);
            for (int k = 0; k < first; ++k) {
                take<L::select>(group + 64 * k, starts[k], wanted, t, out);
            }
            const std::uint64_t at = broken[first];
            starts[first] &= at ^ (at - 1);
            take<L::select>(group + 64 * first, starts[first], wanted, t, out);
            note_last(group, starts, first + 1, t);
            finish(p, group, true, true, t, out);
            return;
        }
        for (int k = 0; k < kGroup; ++k) {
            take<L::select>(group + 64 * k, starts[k], wanted, t, out);
        }
        note_last(group, starts, kGroup, t);
    }
    finish(p, group, false, space[kGroup - 1] >> 63 == 0, t, out);
}

void plain_sse2(const char *p, const Wanted &wanted, int place, PlainNumbers &out) {
    plain_groups<Sse2Lanes>(p, wanted, place, out);
}

__attribute__((target("avx2,bmi,bmi2,popcnt"))) void plain_avx2(const char *p, const Wanted &wanted,
                                                                int place, PlainNumbers &out) {
    plain_groups<Avx2Lanes>(p, wanted, place, out);
}

__attribute__((target("avx512f,avx512bw,bmi,bmi2,popcnt"))) void
plain_avx512(const char *p, const Wanted &wanted, int place, PlainNumbers &out) {
    plain_groups<Avx512Lanes>(p, wanted, place, out);
}

#endif

} // namespace

std::vector<Kernel> available_kernels() {
    std::vector<Kernel> kernels{Kernel::portable};
#if defined(__x86_64__)
    kernels.push_back(Kernel::sse2);
    const bool bits = __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
                      __builtin_cpu_supports("popcnt");
    if (bits && __builtin_cpu_supports("avx2")) {
        kernels.push_back(Kernel::avx2);
    }
    if (bits && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")) {
        kernels.push_back(Kernel::avx512);
    }
#endif
    return kernels;
}

Kernel best_kernel() {
#if defined(KLIPRO_KERNEL)
    // The build asked for this one; the tests of such a build check that
    // the processor has it.
    return Kernel::KLIPRO_KERNEL;
#else
    // The widest the processor has: AVX-512 checks eight blocks at once.
    const std::vector<Kernel> kernels = available_kernels();
    for (Kernel k : {Kernel::avx512, Kernel::avx2, Kernel::sse2}) {
        if (std::find(kernels.begin(), kernels.end(), k) != kernels.end()) {
            return k;
        }
    }
    return Kernel::portable;
#endif
}

const char *kernel_name(Kernel kernel) {
    switch (kernel) {
    case Kernel::portable:
        return "portable";
    case Kernel::sse2:
        return "sse2";
    case Kernel::avx2:
        return "avx2";
    case Kernel::avx512:
        return "avx512";
    }
    return "?";
}

Wanted wanted_places(int per_row, std::uint32_t places) {
    Wanted wanted{};
    for (int c = 0; c < per_row; ++c) {
        for (int i = 0; i < 64; ++i) {
            if ((places >> ((c + i) % per_row) & 1) != 0) {
                wanted.ahead[c] |= std::uint64_t{1} << i;
            }
        }
    }
    for (std::size_t n = 0; n < sizeof wanted.later; ++n) {
        wanted.later[n] = static_cast<std::uint8_t>(n % static_cast<std::size_t>(per_row));
    }
    return wanted;
}

void plain_numbers(const char *p, Kernel kernel, const Wanted &wanted, int place,
                   PlainNumbers &out) {
    switch (kernel) {
#if defined(__x86_64__)
    case Kernel::sse2:
        plain_sse2(p, wanted, place, out);
        return;
    case Kernel::avx2:
        plain_avx2(p, wanted, place, out);
        return;
    case Kernel::avx512:
        plain_avx512(p, wanted, place, out);
        return;
#endif
    default:
        out.count = 0;
        out.found = 0;
        out.next = p;
        out.stopped = true;
        return;
    }
}
