#include "frame.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <unistd.h>
#include <vector>

namespace {

// Blocks of the file in a buffer whose byte after the data is always 0. No
// number, digit run or white space accepts that byte, so the scanning loops
// need no bounds test: a scan that stops on the byte at `end` before the end
// of the file is undecided and is made again once more data has come.
//
// Behind that byte lie kPadding more, so that the digit skip may load eight
// bytes at a time; what they hold never matters, as the 0 stops the skip.
struct Reader {
    const ReadBytes &read;
    std::vector<char> buf; // data, the 0, the padding
    const char *pos;       // the next byte to look at
    const char *end;       // just past the data: the 0
    bool eof = false;
    bool failed = false;

    std::size_t capacity() const { return buf.size() - 1 - kPadding; }
    static constexpr std::size_t kPadding = 8;
};

enum class Read { number, none, error };

// White space as the C library's isspace in the "C" locale.
constexpr std::array<bool, 256> kSpace = [] {
    std::array<bool, 256> space{};
    for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) {
        space[c] = true;
    }
    return space;
}();

bool is_space(char c) {
    return kSpace[static_cast<unsigned char>(c)];
}

bool is_digit(char c) {
    return static_cast<unsigned char>(c - '0') < 10;
}

char lower(char c) {
    return static_cast<char>(c | 0x20);
}

bool is_nan_char(char c) {
    return is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'z') || c == '_';
}

// Keeps the bytes from `pos` on, moved to the front, and reads more behind
// them. False when nothing more came: the end of the file or a read error.
bool refill(Reader &r) {
    if (r.eof || r.failed) {
        return false;
    }
    const std::size_t kept = static_cast<std::size_t>(r.end - r.pos);
    std::memmove(r.buf.data(), r.pos, kept);
    // Only a single number longer than the whole buffer gets here.
    if (kept == r.capacity()) {
        r.buf.resize(2 * kept + 1 + Reader::kPadding);
    }
    // The block is filled until it is full or the file ends: a number that
    // arrives in small pieces (from a pipe) is then scanned again once per
    // block, not once per piece.
    std::size_t size = kept;
    while (size < r.capacity()) {
        const long n = r.read(r.buf.data() + size, r.capacity() - size);
        if (n <= 0) {
            (n == 0 ? r.eof : r.failed) = true;
            break;
        }
        size += static_cast<std::size_t>(n);
    }
    r.buf[size] = 0;
    r.pos = r.buf.data();
    r.end = r.pos + size;
    return size > kept;
}

// Skips past the next `delim`, or past a zero byte, which counts as one.
bool skip_to(Reader &r, char delim) {
    for (;;) {
        const char *p = r.pos;
        while (*p != delim && *p != 0) {
            ++p;
        }
        if (p != r.end) {
            r.pos = p + 1;
            return true;
        }
        r.pos = r.end;
        if (!refill(r)) {
            return false;
        }
    }
}

// Skips white space; false when the data ends first.
bool skip_space(Reader &r) {
    for (;;) {
        const char *p = r.pos;
        while (is_space(*p)) {
            ++p;
        }
        if (p != r.end) {
            r.pos = p;
            return true;
        }
        r.pos = r.end;
        if (!refill(r)) {
            return false;
        }
    }
}

// Where a number ends (`end`, equal to its start when there is none) and the
// byte that decided it (`stop`): the first byte the scan looked at and refused.
struct Span {
    const char *end;
    const char *stop;
};

// "inf", "infinity" and "nan" with an optional "(chars)", in any case, as
// from_chars takes them; `p` is the start, `q` just past an optional sign.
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

// The number at `p` exactly as from_chars (general format) reads it, and also
// with a leading plus sign, as the C library reads numbers.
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

// from_chars leaves the value alone when it would round to zero or infinity;
// the decimal position of the first significant digit tells which.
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

double convert(const char *p, const char *end) {
    if (*p == '+') {
        ++p;
    }
    double value = 0;
    auto result = std::from_chars(p, end, value);
    if (result.ec == std::errc::result_out_of_range) {
        return out_of_range_value(p, end);
    }
    return value;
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

// Past the run of digits at `p`, eight bytes at a time.
const char *skip_digits(const char *p) {
    for (;;) {
        const int n = leading_digits(load8(p));
        p += n;
        if (n < 8) {
            return p;
        }
    }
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
// past 19 digits; the caller counts them) eight at a time.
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

// The usual "[sign]digits[.digits][(e|E)[sign]digits]" form, skipped fast;
// anything else takes the general scan.
Span skip_number(const char *p) {
    const char *q = p + (*p == '-' || *p == '+' ? 1 : 0);
    if (is_digit(*q)) {
        do {
            ++q;
        } while (is_digit(*q));
        if (*q == '.') {
            q = skip_digits(q + 1);
        }
    } else if (*q == '.' && is_digit(q[1])) {
        q = skip_digits(q + 2);
    } else {
        return scan_number(p);
    }
    if (lower(*q) != 'e') {
        return {q, q};
    }
    const char *x = q + 1 + (q[1] == '+' || q[1] == '-' ? 1 : 0);
    if (!is_digit(*x)) {
        return {q, x};
    }
    do {
        ++x;
    } while (is_digit(*x));
    return {x, x};
}

// Powers of ten that are exact doubles.
constexpr std::array<double, 23> kPow10 = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                           1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                           1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Scans a number and converts it. The usual form with at most 19 digits,
// an integer below 2^53 and a decimal exponent within +-22 is converted
// directly: both operands are exact doubles, so the one rounded operation
// gives the correctly rounded value, the one from_chars gives (Clinger's
// fast path). Every other number goes to from_chars.
Span scan_and_convert(const char *p, double &value) {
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
        value = s.end != p ? convert(p, s.end) : 0;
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
        value = convert(p, s.end);
    }
    return s;
}

// Reads the next number after white space; converts it into `value` when
// asked to, else only passes over it.
template <bool Convert> Read next_value(Reader &r, double &value) {
    for (;;) {
        const char *p = r.pos;
        while (is_space(*p)) {
            ++p;
        }
        if (p == r.end) {
            r.pos = r.end;
            if (!refill(r)) {
                return r.failed ? Read::error : Read::none;
            }
            continue;
        }
        const Span s = Convert ? scan_and_convert(p, value) : skip_number(p);
        if (s.stop == r.end) {
            // Undecided: the number may go on in the next block. refill
            // moves the data, so the scan starts again from its start.
            if (r.failed) {
                return Read::error;
            }
            if (!r.eof) {
                r.pos = p;
                refill(r);
                continue;
            }
        }
        if (s.end == p) {
            return Read::none;
        }
        r.pos = s.end;
        return Read::number;
    }
}

// Reads a decimal integer after white space, as "%d" does; a value outside
// the signed 32-bit range counts as none.
Read next_count(Reader &r, std::int32_t &count) {
    for (;;) {
        if (!skip_space(r)) {
            return r.failed ? Read::error : Read::none;
        }
        const char *p = r.pos;
        const char *q = p + (*p == '+' || *p == '-' ? 1 : 0);
        const char *digits = q;
        while (is_digit(*q)) {
            ++q;
        }
        if (q == r.end && !r.eof && !r.failed) {
            refill(r);
            continue;
        }
        if (r.failed) {
            return Read::error;
        }
        if (q == digits) {
            return Read::none;
        }
        auto result = std::from_chars(*p == '+' ? p + 1 : p, q, count);
        if (result.ec != std::errc()) {
            return Read::none;
        }
        r.pos = q;
        return Read::number;
    }
}

// Extent of one coordinate; only finite values count, so NaN and the
// infinities never reach the macro.
struct Range {
    double min = std::numeric_limits<double>::infinity();
    double max = -std::numeric_limits<double>::infinity();

    void add(double v) {
        if (std::isfinite(v)) {
            max = v > max ? v : max;
            min = v < min ? v : min;
        }
    }
    bool found() const { return min <= max; }
};

ScanResult fail(ScanStatus status) {
    return {status, {}};
}

// Reads the x and y of a point into the ranges.
Read next_xy(Reader &r, Range &x, Range &y) {
    double v = 0;
    Read read = next_value<true>(r, v);
    if (read != Read::number) {
        return read;
    }
    x.add(v);
    read = next_value<true>(r, v);
    if (read == Read::number) {
        y.add(v);
    }
    return read;
}

} // namespace

std::string frame_name(std::string_view cesta, std::int64_t n) {
    char digits[24];
    auto result = std::to_chars(digits, digits + sizeof digits, n);
    std::string name(cesta);
    name.append(digits, result.ptr);
    return name;
}

ScanResult scan_frame(const ReadBytes &read, std::size_t buffer_size) {
    Reader r{read, std::vector<char>(buffer_size + 1 + Reader::kPadding, 0), nullptr, nullptr};
    r.pos = r.end = r.buf.data();
    auto ended = [&r] {
        return fail(r.failed ? ScanStatus::read_failed : ScanStatus::unexpected_end);
    };
    auto broken = [](Read got) {
        return fail(got == Read::error ? ScanStatus::read_failed : ScanStatus::bad_data);
    };

    if (!skip_to(r, '\n') || !skip_to(r, '=')) {
        return ended();
    }
    std::int32_t poc = 0;
    Read got = next_count(r, poc);
    if (got != Read::number) {
        return broken(got);
    }
    if (!skip_to(r, '\n')) {
        return ended();
    }
    Range x, y;
    got = next_xy(r, x, y);
    if (got != Read::number) {
        return broken(got);
    }
    if (!skip_to(r, '\n')) {
        return ended();
    }
    // The later points: x, y and five values that are only passed over. The
    // first text that is no number ends the reading; a short file keeps the
    // extents of the points read so far.
    for (std::int64_t i = 1; i < poc && got == Read::number; ++i) {
        got = next_xy(r, x, y);
        double unused = 0;
        for (int k = 0; k < 5 && got == Read::number; ++k) {
            got = next_value<false>(r, unused);
        }
    }
    if (got == Read::error) {
        return fail(ScanStatus::read_failed);
    }
    if (!x.found() || !y.found()) {
        return fail(ScanStatus::bad_data);
    }
    return {ScanStatus::ok, {x.min, x.max, y.min, y.max}};
}

ScanResult scan_frame_file(int fd, std::size_t buffer_size) {
    return scan_frame(
        [fd](char *into, std::size_t capacity) -> long {
            for (;;) {
                ssize_t n = ::read(fd, into, capacity);
                if (n >= 0 || errno != EINTR) {
                    return static_cast<long>(n);
                }
            }
        },
        buffer_size);
}
