/*
 * Works out the expected outcome of a frame scan and of the argument tests, one value at a time.
 * reference_scan moves a Text cursor over the frame and hands the x and y of each point to two
 * Extents. reference_arguments completes, tests and converts the arguments in a fixed order, so
 * the first fault met is the one returned. Both keep their state in locals and in what the caller
 * passes.
 */
#include "reference.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace {

bool space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

struct Text {
    std::string_view data;
    std::size_t at = 0;

    // Steps past the delimiter as well. A zero byte ends the search like the delimiter does; false
    // means the text ran out.
    bool skip_to(char delim) {
        while (at < data.size()) {
            const char c = data[at++];
            if (c == delim || c == 0) {
                return true;
            }
        }
        return false;
    }
    void skip_space() {
        while (at < data.size() && space(data[at])) {
            ++at;
        }
    }
    // "%lf" in the C locale, less hex; from_chars decides where the number ends.
    // Skips white space and a plus sign, which from_chars does not take;
    // false when a minus sign follows the plus.
    bool past_plus(std::size_t &from) {
        // `at` stays on the plus sign and `from` goes behind it, so the cursor passes the sign
        // only once a number has been read. Without the test for a minus, "+-5" would be read as
        // -5.
        skip_space();
        from = at;
        if (from < data.size() && data[from] == '+') {
            ++from;
            return from == data.size() || data[from] != '-';
        }
        return true;
    }
    bool number(double &value) {
        std::size_t from = 0;
        if (!past_plus(from)) {
            return false;
        }
        const char *first = data.data() + from;
        const char *last = data.data() + data.size();
        auto [ptr, ec] = std::from_chars(first, last, value);
        if (ec == std::errc::invalid_argument) {
            return false;
        }
        // from_chars leaves `value` alone here but still sets ptr behind the number. 1e999 becomes
        // infinity, which Extent::add passes over; 1e-999 becomes zero, which counts.
        if (ec == std::errc::result_out_of_range) {
            // strtod rounds the same text correctly: to infinity or zero.
            value = std::strtod(std::string(first, ptr).c_str(), nullptr);
        }
        at = static_cast<std::size_t>(ptr - data.data());
        return true;
    }
    // Takes the leading whole number and leaves the rest: "3.7" gives 3 with the cursor on ".7".
    // Unlike in number(), a value out of range fails, such as 2147483648.
    bool integer(std::int32_t &value) {
        std::size_t from = 0;
        if (!past_plus(from)) {
            return false;
        }
        auto [ptr, ec] = std::from_chars(data.data() + from, data.data() + data.size(), value);
        if (ec != std::errc()) {
            return false;
        }
        at = static_cast<std::size_t>(ptr - data.data());
        return true;
    }
};

struct Extent {
    bool found = false;
    double min = 0;
    double max = 0;
    // Infinities and nan are skipped. The strict comparisons keep the first of two equal values,
    // so 0.0 followed by -0.0 stays 0.0, which matters where extents are compared bit by bit.
    void add(double v) {
        if (!std::isfinite(v)) {
            return;
        }
        if (!found) {
            found = true;
            min = max = v;
        }
        if (v > max) {
            max = v;
        }
        if (v < min) {
            min = v;
        }
    }
};

ScanResult status(ScanStatus s) {
    return {s, {}};
}

// Reads leading digits as strtol does: "12abc" gives 12, "abc" gives 0. Out of int range also
// gives 0, so 4294967297 does not wrap to 1. errno is cleared first because strtol leaves it as it
// was on success.
std::int32_t lenient(const std::string &text) {
    errno = 0;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (errno == ERANGE || value < INT_MIN || value > INT_MAX) {
        return 0;
    }
    return static_cast<std::int32_t>(value);
}

// With /w as the directory, "./a" becomes /w/a, "." becomes /w, "../a" becomes /w/../a and an
// empty text becomes "/w/".
std::string completed(const std::string &text, const std::string &working_directory) {
    if (text.rfind("/", 0) == 0) {
        return text;
    }
    if (text == "." || text.rfind("./", 0) == 0) {
        return working_directory + text.substr(1);
    }
    return working_directory + "/" + text;
}

bool quotable(const std::string &text) {
    // Unsigned, so that bytes from 128 up, as in UTF-8 names, do not count as negative and fail
    // the test for control characters.
    for (unsigned char c : text) {
        if (c == '\'' || c == '"' || c < 32 || c == 127) {
            return false;
        }
    }
    return true;
}

} // namespace

ScanResult reference_scan(std::string_view data) {
    Text text{data};
    if (!text.skip_to('\n') || !text.skip_to('=')) {
        return status(ScanStatus::unexpected_end);
    }
    std::int32_t poc = 0;
    if (!text.integer(poc)) {
        return status(ScanStatus::bad_data);
    }
    if (!text.skip_to('\n')) {
        return status(ScanStatus::unexpected_end);
    }
    Extent x, y;
    double v = 0;
    if (!text.number(v)) {
        return status(ScanStatus::bad_data);
    }
    x.add(v);
    if (!text.number(v)) {
        return status(ScanStatus::bad_data);
    }
    y.add(v);
    if (!text.skip_to('\n')) {
        return status(ScanStatus::unexpected_end);
    }
    // The first point is read above, so poc - 1 points of seven values remain. For poc = 3 that is
    // 14 values, with x at i = 1 and 8 and y at 2 and 9. With poc zero or negative the loop does
    // not run; long long keeps the product from overflowing.
    const long long count = 7LL * poc - 7;
    for (long long i = 1; i <= count; ++i) {
        if (!text.number(v)) {
            // A missing or unreadable value ends the reading without an error; the extents found
            // so far stand.
            break;
        }
        if (i % 7 == 1) {
            x.add(v);
        } else if (i % 7 == 2) {
            y.add(v);
        }
    }
    if (!x.found || !y.found) {
        return status(ScanStatus::bad_data);
    }
    return {ScanStatus::ok, {x.min, x.max, y.min, y.max}};
}

ArgumentFault reference_arguments(const std::vector<std::string> &args,
                                  const std::string &working_directory, Arguments &out) {
    if (args.size() != 7) {
        return ArgumentFault::count;
    }
    out.cesta = completed(args[0], working_directory);
    if (!quotable(out.cesta)) {
        return ArgumentFault::unsafe_prefix;
    }
    // Zero is the fault value, so a written 0 and a text without a number are refused alike, while
    // negative numbers pass.
    if ((out.start = lenient(args[1])) == 0) {
        return ArgumentFault::start;
    }
    if ((out.end = lenient(args[2])) == 0) {
        return ArgumentFault::end;
    }
    out.cesvidea = completed(args[3], working_directory);
    if (!quotable(out.cesvidea)) {
        return ArgumentFault::unsafe_movie;
    }
    out.prom = lenient(args[4]);
    if (out.prom < 1 || out.prom > 5) {
        return ArgumentFault::prom;
    }
    if ((out.rychlost = lenient(args[5])) == 0) {
        return ArgumentFault::rychlost;
    }
    if ((out.sirka = lenient(args[6])) == 0) {
        return ArgumentFault::sirka;
    }
    // Tested last, so a fault in any single argument is returned before this one. Equal start and
    // end pass.
    if (out.start > out.end) {
        return ArgumentFault::order;
    }
    return ArgumentFault::none;
}
