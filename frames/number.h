#pragma once

#include <cstdint>

// What a number in frame text looks like and what it is worth.
//
// Every function here reads past the number up to the byte that decides
// where it ends, and never further; a zero byte ends every number, so text
// that ends in one can be scanned with no bounds to test.

// Where a number ends (`end`, equal to its start when there is none) and the
// byte that decided it (`stop`): the first byte the scan looked at and
// refused. A caller whose text goes on past `stop` must scan again once it
// has more.
struct NumberEnd {
    const char *end;
    const char *stop;
};

// The number at `p` exactly as from_chars (general format) reads it, and also
// with a leading plus sign, as the C library reads numbers: "inf",
// "infinity" and "nan" with an optional "(chars)" in any case included.
NumberEnd scan_number(const char *p);

// scan_number, and the number's value in `value` (0 when there is none), as
// number_value gives it: both take the number's extent and parts from the
// one grammar, and most numbers are converted from those parts directly,
// where that is exact.
NumberEnd parse_number(const char *p, double &value);

// A decimal integer with an optional sign, as "%d" reads it, into `count`;
// one outside the signed 32-bit range counts as no number.
NumberEnd parse_count(const char *p, std::int32_t &count);

// The value of [b, e), a number as scan_number found it. from_chars leaves
// a value alone when it would round to zero or infinity; this gives the
// signed zero or infinity instead.
double number_value(const char *b, const char *e);
