#include "frame.h"

#include "chars.h"
#include "file_reading.h"
#include "number.h"
#include "seen_texts.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace {

// What the next text after white space turned out to be.
enum class Found { number, no_number, read_error };

// Passes over the number that a scan from `pos` found, if it found one.
Found passed(BlockReader &r, NumberEnd number) {
    if (number.stop == r.end && r.failed) {
        return Found::read_error;
    }
    if (number.end == r.pos) {
        return Found::no_number;
    }
    r.pos = number.end;
    return Found::number;
}

// The number after white space, read whole; `value` is set when `convert`.
Found next_value(BlockReader &r, bool convert, double &value) {
    if (!skip_space(r)) {
        return r.failed ? Found::read_error : Found::no_number;
    }
    return passed(r, number_ahead(r, convert ? &value : nullptr));
}

// The point count after white space, as "%d" reads it.
Found next_count(BlockReader &r, std::int32_t &count) {
    if (!skip_space(r)) {
        return r.failed ? Found::read_error : Found::no_number;
    }
    NumberEnd number;
    do {
        number = parse_count(r.pos, count);
    } while (scan_again(r, number.stop));
    return passed(r, number);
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

// Adds the plain number at `b`, unless its text is one seen before. Reads
// 24 bytes at `b`, which the bulk scan's padding always holds.
void add_plain(const char *b, Range &range, SeenTexts &seen) {
    if (!seen_before(seen, {load8(b), load8(b + 8), load8(b + 16)})) {
        double v = 0;
        parse_number(b, v);
        range.add(v);
    }
}

ScanResult fail(ScanStatus status) {
    return {status, {}};
}

// Reads the x and y of a point into the ranges.
Found next_xy(BlockReader &r, Range &x, Range &y) {
    double v = 0;
    Found got = next_value(r, true, v);
    if (got != Found::number) {
        return got;
    }
    x.add(v);
    got = next_value(r, true, v);
    if (got == Found::number) {
        y.add(v);
    }
    return got;
}

// The values of the later points, x and y into the ranges and five that are
// only passed over, up to the first text that is no number. Plain numbers
// are taken many at a time; any other text, and a number that reaches the
// block end, goes through the general scan one value at a time.
Found later_points(BlockReader &r, std::int64_t values, Kernel kernel, Range &x, Range &y) {
    constexpr int kPerPoint = 7;
    const Wanted xy = wanted_places(kPerPoint, 0b11);
    int column = 0; // of the next value: 0 is x, 1 is y, 2 to 6 are passed over
    SeenTexts seen[2];
    PlainNumbers plain;
    while (values > 0) {
        plain_numbers(r.pos, kernel, xy, column, plain);
        // The x and y starts alternate, beginning with a y when the first
        // value is one. Past the last point come values that are not read.
        const int n = static_cast<int>(std::min<std::int64_t>(plain.count, values));
        int found = plain.found;
        if (n < plain.count) {
            found = 0;
            for (int i = 0; i < n; ++i) {
                found += (column + i) % kPerPoint < 2 ? 1 : 0;
            }
        }
        int k = 0;
        if (column == 1 && found > 0) {
            add_plain(plain.starts[0], y, seen[1]);
            k = 1;
        }
        for (; k + 1 < found; k += 2) {
            add_plain(plain.starts[k], x, seen[0]);
            add_plain(plain.starts[k + 1], y, seen[1]);
        }
        if (k < found) {
            add_plain(plain.starts[k], x, seen[0]);
        }
        column = (column + n) % kPerPoint;
        values -= n;
        r.pos = plain.next;
        if (values == 0 || !plain.stopped) {
            continue;
        }
        double v = 0;
        const Found got = next_value(r, column < 2, v);
        if (got != Found::number) {
            return got;
        }
        if (column < 2) {
            (column == 0 ? x : y).add(v);
            pass_over(seen[column]);
        }
        column = (column + 1) % kPerPoint;
        --values;
    }
    return Found::number;
}

} // namespace

std::string frame_name(std::string_view cesta, std::int64_t n) {
    char digits[24];
    auto result = std::to_chars(digits, digits + sizeof digits, n);
    std::string name(cesta);
    name.append(digits, result.ptr);
    return name;
}

ScanResult scan_frame(const ByteSource &source, std::size_t buffer_size, Kernel kernel) {
    BlockReader r = block_reader(source, buffer_size);
    auto ended = [&r] {
        return fail(r.failed ? ScanStatus::read_failed : ScanStatus::unexpected_end);
    };
    auto broken = [](Found got) {
        return fail(got == Found::read_error ? ScanStatus::read_failed : ScanStatus::bad_data);
    };

    if (!skip_to(r, '\n') || !skip_to(r, '=')) {
        return ended();
    }
    std::int32_t point_count = 0;
    Found got = next_count(r, point_count);
    if (got != Found::number) {
        return broken(got);
    }
    if (!skip_to(r, '\n')) {
        return ended();
    }
    Range x, y;
    got = next_xy(r, x, y);
    if (got != Found::number) {
        return broken(got);
    }
    if (!skip_to(r, '\n')) {
        return ended();
    }
    // The later points' seven values each. The first text that is no number
    // ends the reading; a short file keeps the extents of the points read so
    // far.
    if (point_count > 1) {
        got = later_points(r, 7 * (std::int64_t{point_count} - 1), kernel, x, y);
    }
    if (got == Found::read_error) {
        return fail(ScanStatus::read_failed);
    }
    if (!x.found() || !y.found()) {
        return fail(ScanStatus::bad_data);
    }
    return {ScanStatus::ok, {x.min, x.max, y.min, y.max}};
}

ScanResult scan_frame_file(int fd, std::size_t buffer_size, Kernel kernel) {
    return scan_frame(file_source(fd), buffer_size, kernel);
}
