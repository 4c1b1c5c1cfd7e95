#include "frame.h"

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
struct Reader {
    const ReadBytes &read;
    std::vector<char> buf;
    std::size_t pos = 0;
    std::size_t end = 0;
    bool eof = false;
    bool failed = false;

    char *at(std::size_t i) { return buf.data() + i; }
    const char *data_end() const { return buf.data() + end; }
};

enum class Read { number, none, error };

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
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
    if (r.pos > 0) {
        std::memmove(r.at(0), r.at(r.pos), r.end - r.pos);
        r.end -= r.pos;
        r.pos = 0;
    }
    // Only a single number longer than the whole buffer gets here.
    if (r.end == r.buf.size() - 1) {
        r.buf.resize(2 * r.end + 1);
    }
    long n = r.read(r.at(r.end), r.buf.size() - 1 - r.end);
    if (n > 0) {
        r.end += static_cast<std::size_t>(n);
    } else if (n == 0) {
        r.eof = true;
    } else {
        r.failed = true;
    }
    r.buf[r.end] = 0;
    return n > 0;
}

// Skips past the next `delim`, or past a zero byte, which counts as one.
bool skip_to(Reader &r, char delim) {
    for (;;) {
        const char *p = r.at(r.pos);
        while (*p != delim && *p != 0) {
            ++p;
        }
        if (p != r.data_end()) {
            r.pos = static_cast<std::size_t>(p - r.buf.data()) + 1;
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
        const char *p = r.at(r.pos);
        while (is_space(*p)) {
            ++p;
        }
        if (p != r.data_end()) {
            r.pos = static_cast<std::size_t>(p - r.buf.data());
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

// Reads the next number after white space; converts it when `value` is given.
Read next_number(Reader &r, double *value) {
    for (;;) {
        if (!skip_space(r)) {
            return r.failed ? Read::error : Read::none;
        }
        const char *p = r.at(r.pos);
        Span s = scan_number(p);
        // refill moves the data, so the scan starts again from the token.
        if (s.stop == r.data_end() && !r.eof && !r.failed) {
            refill(r);
            continue;
        }
        if (r.failed) {
            return Read::error;
        }
        if (s.end == p) {
            return Read::none;
        }
        if (value != nullptr) {
            *value = convert(p, s.end);
        }
        r.pos = static_cast<std::size_t>(s.end - r.buf.data());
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
        const char *p = r.at(r.pos);
        const char *q = p + (*p == '+' || *p == '-' ? 1 : 0);
        const char *digits = q;
        while (is_digit(*q)) {
            ++q;
        }
        if (q == r.data_end() && !r.eof && !r.failed) {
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
        r.pos = static_cast<std::size_t>(q - r.buf.data());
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
    Read read = next_number(r, &v);
    if (read != Read::number) {
        return read;
    }
    x.add(v);
    read = next_number(r, &v);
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
    Reader r{read, std::vector<char>(buffer_size + 1, 0)};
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
        for (int k = 0; k < 5 && got == Read::number; ++k) {
            got = next_number(r, nullptr);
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
