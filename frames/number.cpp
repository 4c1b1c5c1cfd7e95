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

// What the grammar finds in a decimal number beside where it ends, as
// fast_float splits the work: the digits as one integer (exact while there
// are at most 19 of them) and the power of ten that scales it.
struct Parts {
    std::uint64_t mantissa = 0;
    std::int64_t digits = 0;   // leading zeros included
    std::int64_t exponent = 0; // as written, kept small enough not to wrap
    std::int64_t fraction = 0; // digits after the point
    bool decimal = false;      // a decimal number, not inf or nan
};

// The one grammar of a number: scan_number when `kParts` is false, and
// also the parts of a decimal number when it is true.
template <bool kParts> NumberEnd number_grammar(const char *p, Parts &parts) {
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
    for (; is_digit(*q); ++q) {
        if constexpr (kParts) {
            parts.mantissa = parts.mantissa * 10 + static_cast<std::uint64_t>(*q - '0');
        }
    }
    bool any = q != digits;
    if constexpr (kParts) {
        parts.digits = q - digits;
    }
    if (*q == '.') {
        ++q;
        const char *fraction = q;
        for (; is_digit(*q); ++q) {
            if constexpr (kParts) {
                parts.mantissa = parts.mantissa * 10 + static_cast<std::uint64_t>(*q - '0');
            }
        }
        any = any || q != fraction;
        if constexpr (kParts) {
            parts.fraction = q - fraction;
            parts.digits += parts.fraction;
        }
    }
    if (!any) {
        return q == digits ? scan_inf_nan(p, q) : NumberEnd{p, q};
    }
    if constexpr (kParts) {
        parts.decimal = true;
    }
    if (lower(*q) != 'e') {
        return {q, q};
    }
    const char *x = q + 1;
    const bool minus = *x == '-';
    if (*x == '+' || *x == '-') {
        ++x;
    }
    const char *exponent = x;
    for (; is_digit(*x); ++x) {
        if constexpr (kParts) {
            // Far beyond the fast path's range; kept small so it cannot wrap.
            parts.exponent =
                parts.exponent < 100000 ? parts.exponent * 10 + (*x - '0') : parts.exponent;
        }
    }
    if (x == exponent) {
        return {q, x}; // "1e" is 1: the exponent has no digit to give it
    }
    if constexpr (kParts) {
        parts.exponent = minus ? -parts.exponent : parts.exponent;
    }
    return {x, x};
}

// Powers of ten that are exact doubles.
constexpr std::array<double, 23> kPow10 = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                           1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                           1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The value of a decimal number from its parts, when one rounded operation
// gives it exactly (Clinger's fast path): at most 19 digits, an integer up
// to 2^53 and a scale within +-22 make both operands exact doubles, so the
// result is the correctly rounded one, from_chars's own. Most numbers of a
// frame are such; from_chars takes the rest.
bool exact_value(const Parts &parts, bool negative, double &value) {
    const std::int64_t scale = parts.exponent - parts.fraction;
    if (parts.digits > 19 || parts.mantissa > (std::uint64_t{1} << 53) || scale < -22 ||
        scale > 22) {
        return false;
    }
    const double m = static_cast<double>(parts.mantissa);
    const double v = scale < 0 ? m / kPow10[static_cast<std::size_t>(-scale)]
                               : m * kPow10[static_cast<std::size_t>(scale)];
    value = negative ? -v : v;
    return true;
}

} // namespace

NumberEnd scan_number(const char *p) {
    Parts unused;
    return number_grammar<false>(p, unused);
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

NumberEnd parse_number(const char *p, double &value) {
    Parts parts;
    const NumberEnd s = number_grammar<true>(p, parts);
    if (s.end == p) {
        value = 0;
    } else if (!parts.decimal || !exact_value(parts, *p == '-', value)) {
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
