#include "number.h"

#include "chars.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

namespace {

bool is_nan_char(char c) {
    return is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'z') || c == '_';
}

// "inf", "infinity" and "nan" with an optional "(chars)"; `p` is the start,
// `q` just past an optional sign.
NumberEnd scan_inf_nan(const char *p, const char *q) {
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

// mantissa x 10^scale, of a number with `digits` significant digits (the
// mantissa wraps past 19), when it is exact to convert directly: at most 19
// digits, an integer up to 2^53 and a decimal scale within +-22. Both
// operands are then exact doubles, so the one rounded operation gives the
// correctly rounded value, the one from_chars gives (Clinger's fast path).
bool fast_exact_value(std::uint64_t mantissa, std::int64_t digits, std::int64_t scale,
                      bool negative, double &value) {
    if (digits > 19 || mantissa > (std::uint64_t{1} << 53) || scale < -22 || scale > 22) {
        return false;
    }
    const double m = static_cast<double>(mantissa);
    const double v = scale < 0 ? m / kPow10[static_cast<std::size_t>(-scale)]
                               : m * kPow10[static_cast<std::size_t>(scale)];
    value = negative ? -v : v;
    return true;
}

} // namespace

NumberEnd scan_number(const char *p) {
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
        return q == digits ? scan_inf_nan(p, q) : NumberEnd{p, q};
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
    return x != exponent ? NumberEnd{x, x} : NumberEnd{q, x};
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

// The digits are gathered as they are scanned, for fast_exact_value; every
// number it cannot take goes to from_chars.
NumberEnd parse_number(const char *p, double &value) {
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
        const NumberEnd s = scan_number(p);
        value = s.end != p ? number_value(p, s.end) : 0;
        return s;
    }
    NumberEnd s{q, q};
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
    if (!fast_exact_value(mantissa, count, exponent - fraction, *p == '-', value)) {
        value = number_value(p, s.end);
    }
    return s;
}

NumberEnd parse_count(const char *p, std::int32_t &count) {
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
