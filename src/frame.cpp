#include "frame.h"

#include <algorithm>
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
// number or white space run takes that byte, so the scans need no bounds
// test; behind it lies room for the bulk scan's 64-byte loads, whose bytes
// past the 0 never matter.
struct Reader {
    const ReadBytes &read;
    std::vector<char> buf; // data, the 0, the padding
    const char *pos;       // the next byte to look at
    const char *end;       // just past the data: the 0
    bool eof = false;
    bool failed = false;

    std::size_t capacity() const { return buf.size() - 1 - kBulkPadding; }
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

// Keeps the bytes from `pos` on, moved to the front, and reads more behind
// them until the block is full or the file ends: a number that arrives in
// small pieces (from a pipe) is then scanned again once per block, not once
// per piece. False when nothing more came.
bool refill(Reader &r) {
    if (r.eof || r.failed) {
        return false;
    }
    const std::size_t kept = static_cast<std::size_t>(r.end - r.pos);
    std::memmove(r.buf.data(), r.pos, kept);
    // Only a single number longer than the whole buffer gets here.
    if (kept == r.capacity()) {
        r.buf.resize(2 * kept + 1 + kBulkPadding);
    }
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

// Where a scan that stopped on the block end goes on once more data has
// come: from where it began (a number is read whole), or from where it
// stopped (white space and skipped text stay passed over).
enum class Resume { from_start, from_stop };

// Runs `scan` at the position until its result is decided. A scan that
// stopped on the 0 at the block end has not seen the byte that ends it
// while the file may go on; it is made again once more data has come.
// The position is left where the last scan began.
template <class Scan> Span decided(Reader &r, Resume resume, Scan scan) {
    for (;;) {
        const Span s = scan(r.pos);
        if (s.stop != r.end || r.eof || r.failed) {
            return s;
        }
        if (resume == Resume::from_stop) {
            r.pos = s.stop;
        }
        refill(r);
    }
}

// Skips past the next `delim`, or past a zero byte, which counts as one.
bool skip_to(Reader &r, char delim) {
    const Span s = decided(r, Resume::from_stop, [delim](const char *p) {
        while (*p != delim && *p != 0) {
            ++p;
        }
        return Span{p + 1, p};
    });
    r.pos = s.stop;
    if (s.stop == r.end) {
        return false;
    }
    r.pos = s.end;
    return true;
}

// Skips white space; false when the data ends first.
bool skip_space(Reader &r) {
    const Span s = decided(r, Resume::from_stop, [](const char *p) {
        while (is_space(*p)) {
            ++p;
        }
        return Span{p, p};
    });
    r.pos = s.end;
    return s.stop != r.end;
}

// The number after white space, read whole by `scan`.
template <class Scan> Read next(Reader &r, Scan scan) {
    if (!skip_space(r)) {
        return r.failed ? Read::error : Read::none;
    }
    const Span s = decided(r, Resume::from_start, scan);
    if (s.stop == r.end && r.failed) {
        return Read::error;
    }
    if (s.end == r.pos) {
        return Read::none;
    }
    r.pos = s.end;
    return Read::number;
}

// The next number's value, or with `convert` false only its end.
Read next_value(Reader &r, bool convert, double &value) {
    return next(r, [&](const char *p) { return convert ? read_number(p, value) : scan_number(p); });
}

// The point count after white space, as "%d" reads it.
Read next_count(Reader &r, std::int32_t &count) {
    return next(r, [&](const char *p) { return read_count(p, count); });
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

std::uint64_t load8(const char *p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// Marks, in each byte of `word`, the white space after a plain number: its
// bytes are all above 0x20 and below 0x80, the white space not. A carry out
// of a byte can only spoil the bytes after the first one marked.
std::uint64_t blanks(std::uint64_t word) {
    return ~(word + 0x5F5F5F5F5F5F5F5F) & 0x8080808080808080;
}

// The bytes up to and with the lowest one marked; all when none is.
std::uint64_t through_first(std::uint64_t marks) {
    return ((marks & (~marks + 1)) << 1) - 1;
}

// The 24 bytes at a plain number, as three words.
struct Words {
    std::uint64_t w0, w1, w2;
};

// A number's text with the blank after it: the bytes of three words that
// count, and their values there. The first one is never all ones masked,
// so the default is no text.
struct Known {
    Words mask{0, 0, 0};
    Words text{~std::uint64_t{0}, 0, 0};

    bool matches(const Words &w) const {
        return (w.w0 & mask.w0) == text.w0 && (w.w1 & mask.w1) == text.w1 &&
               (w.w2 & mask.w2) == text.w2;
    }
};

// The texts of the plain numbers already converted for x or for y, as far
// as they repeat in step. A grid stored row by row takes the same x values
// in the same order in every row, and keeps one y along each row (or the
// other way round, stored column by column). The same text has the same
// value, which is in the range already; any other text is converted.
struct SeenTexts {
    Known last; // the last one converted: y along a row
    // The texts converted from the first on, in order, until the first comes
    // again: then they are one round. A round longer than the longest kept
    // is never closed.
    static constexpr std::size_t kLongestRound = 4096;
    std::vector<Known> round;
    // In a closed round: the text expected next, and the end of the round,
    // where it begins again. None while the round is open.
    const Known *expected = nullptr;
    const Known *end = nullptr;
};

// Moves a closed round on by one value.
void step(SeenTexts &seen, const Known *at) {
    seen.expected = at + 1 == seen.end ? seen.round.data() : at + 1;
}

// Whether the plain number at `w` has a text converted before, as far as
// `seen` can tell; if not, it is noted as one that is now converted. Every
// value moves a closed round on by one.
bool seen_before(SeenTexts &seen, const Words &w) {
    const Known *first = seen.round.data();
    if (seen.expected != nullptr) {
        // Out of step, a new round may begin here, or this one value differ.
        const bool in_step = seen.expected->matches(w);
        const bool again = !in_step && first->matches(w);
        step(seen, again ? first : seen.expected);
        if (in_step || again) {
            return true;
        }
    }
    if (seen.last.matches(w)) {
        return true;
    }
    if (seen.expected == nullptr && !seen.round.empty() && first->matches(w)) {
        seen.end = first + seen.round.size();
        step(seen, first);
        return true;
    }
    const std::uint64_t m0 = blanks(w.w0);
    const std::uint64_t m1 = blanks(w.w1);
    const std::uint64_t m2 = blanks(w.w2);
    if ((m0 | m1 | m2) == 0) {
        return false; // too long to keep
    }
    Known known;
    known.mask = {through_first(m0), m0 != 0 ? 0 : through_first(m1),
                  (m0 | m1) != 0 ? 0 : through_first(m2)};
    known.text = {w.w0 & known.mask.w0, w.w1 & known.mask.w1, w.w2 & known.mask.w2};
    seen.last = known;
    if (seen.expected == nullptr && seen.round.size() < SeenTexts::kLongestRound) {
        seen.round.push_back(known);
    }
    return false;
}

// Keeps `seen` in step over a value that the general scan read: it takes
// its place in the round, with no text that matches.
void pass_over(SeenTexts &seen) {
    if (seen.expected != nullptr) {
        step(seen, seen.expected);
    } else if (seen.round.size() < SeenTexts::kLongestRound) {
        seen.round.push_back(Known{});
    }
}

// Adds the plain number at `b`, unless its text is one seen before. Reads
// 24 bytes at `b`, which the bulk scan's padding always holds.
void add_plain(const char *b, Range &range, SeenTexts &seen) {
    if (!seen_before(seen, {load8(b), load8(b + 8), load8(b + 16)})) {
        double v = 0;
        read_number(b, v);
        range.add(v);
    }
}

ScanResult fail(ScanStatus status) {
    return {status, {}};
}

// Reads the x and y of a point into the ranges.
Read next_xy(Reader &r, Range &x, Range &y) {
    double v = 0;
    Read read = next_value(r, true, v);
    if (read != Read::number) {
        return read;
    }
    x.add(v);
    read = next_value(r, true, v);
    if (read == Read::number) {
        y.add(v);
    }
    return read;
}

// The values of the later points, x and y into the ranges and five that are
// only passed over, up to the first text that is no number. Plain numbers
// are taken many at a time; any other text, and a number that reaches the
// block end, goes through the general scan one value at a time.
Read later_points(Reader &r, std::int64_t values, Kernel kernel, Range &x, Range &y) {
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
        const Read got = next_value(r, column < 2, v);
        if (got != Read::number) {
            return got;
        }
        if (column < 2) {
            (column == 0 ? x : y).add(v);
            pass_over(seen[column]);
        }
        column = (column + 1) % kPerPoint;
        --values;
    }
    return Read::number;
}

} // namespace

std::string frame_name(std::string_view cesta, std::int64_t n) {
    char digits[24];
    auto result = std::to_chars(digits, digits + sizeof digits, n);
    std::string name(cesta);
    name.append(digits, result.ptr);
    return name;
}

ScanResult scan_frame(const ReadBytes &read, std::size_t buffer_size, Kernel kernel) {
    Reader r{read, std::vector<char>(buffer_size + 1 + kBulkPadding, 0), nullptr, nullptr};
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
    // The later points' seven values each. The first text that is no number
    // ends the reading; a short file keeps the extents of the points read so
    // far.
    if (poc > 1) {
        got = later_points(r, 7 * (std::int64_t{poc} - 1), kernel, x, y);
    }
    if (got == Read::error) {
        return fail(ScanStatus::read_failed);
    }
    if (!x.found() || !y.found()) {
        return fail(ScanStatus::bad_data);
    }
    return {ScanStatus::ok, {x.min, x.max, y.min, y.max}};
}

ScanResult scan_frame_file(int fd, std::size_t buffer_size, Kernel kernel) {
    return scan_frame(
        [fd](char *into, std::size_t capacity) -> long {
            for (;;) {
                ssize_t n = ::read(fd, into, capacity);
                if (n >= 0 || errno != EINTR) {
                    return static_cast<long>(n);
                }
            }
        },
        buffer_size, kernel);
}
