#include "frame_range.h"

#include "chars.h"
#include "file_reading.h"
#include "frame_rules.h"
#include "number.h"
#include "seen_texts.h"
#include "zone_header.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <vector>

// The header is read into memory apart; the points, the cells and the
// lines after them pass through a BlockReader, which has a number that runs
// into the block's end scanned again once more is read. Plain numbers are
// found by the bulk scan, the rest by the general one, as klipro reads its
// first frame.
//
// A frame is refused as it would be if it were read whole first: a read
// error refuses any frame, and the count of cells is cut to what the text
// could hold (frame_rules.h); the count of points needs no cut, since no
// more points than that can be read whole.

namespace {

FrameResult refusal(FrameStatus status, std::int64_t count = 0, std::int64_t expected = 0) {
    return {status, count, expected, {}};
}

// What a picture says of its frame's time.
std::string time_label(const ZoneHeader &h) {
    return on_one_line(!h.time.empty() ? "t = " + h.time : h.title);
}

// The first bytes of a frame, read apart until it is known where its header
// ends, with a zero byte after them.
struct Head {
    std::vector<char> bytes = std::vector<char>(1, 0);
    std::size_t size = 0;
    bool eof = false;
    bool failed = false;
};

// Enough for any header in one read, and little to copy on.
constexpr std::size_t kHeadChunk = 64 * 1024;

// Reads up to `chunk` more bytes behind the head.
void read_more(const ByteSource &source, Head &head, std::size_t chunk) {
    head.bytes.resize(head.size + chunk + 1);
    const long n = source(head.bytes.data() + head.size, chunk);
    if (n > 0) {
        head.size += static_cast<std::size_t>(n);
    } else {
        (n == 0 ? head.eof : head.failed) = true;
    }
    head.bytes[head.size] = 0;
}

constexpr std::size_t kUnknown = static_cast<std::size_t>(-1);

// Reads the head until it is known where the header ends: the offset of the
// data in the head, or kUnknown when a read failed. A header of any length
// is read apart; the data after it never are.
std::size_t read_header(const ByteSource &source, std::size_t block, Head &head) {
    const std::size_t chunk = std::max<std::size_t>(1, std::min(block, kHeadChunk));
    std::size_t line = 0; // the lines before it are the header's
    for (;;) {
        const char *b = head.bytes.data();
        const char *from = b + line;
        const char *data = find_data(from, b + head.size, !head.eof);
        line = static_cast<std::size_t>(from - b);
        if (data != nullptr) {
            return static_cast<std::size_t>(data - b);
        }
        // Each line is looked at again from its start: reads that grow
        // with the head keep that linear.
        read_more(source, head, std::max(chunk, head.size));
        if (head.failed) {
            return kUnknown;
        }
    }
}

// The frame's data: what the head holds past the header at `data`, then the
// rest of `source`. `total` counts the bytes of the file read.
ByteSource data_after_header(const ByteSource &source, const Head &head, std::size_t data,
                             std::size_t &total) {
    total = head.size;
    return [&source, &head, &total, given = data](char *into, std::size_t capacity) mutable {
        if (given < head.size) {
            const std::size_t n = std::min(capacity, head.size - given);
            std::memcpy(into, head.bytes.data() + given, n);
            given += n;
            return static_cast<long>(n);
        }
        if (head.eof) {
            return 0L;
        }
        const long n = source(into, capacity);
        total += n > 0 ? static_cast<std::size_t>(n) : 0;
        return n;
    };
}

// What a value of a point is to the pass, by its place in the point.
enum Role : unsigned { kNone = 0, kX = 1, kY = 2, kValue = 4 };

// Where a frame's points stand in the reading.
struct Points {
    std::vector<unsigned> roles; // of each place: kX, kY, kValue, some or none
    std::int64_t count = 0;      // as the header says
    std::int64_t done = 0;
    std::size_t place = 0; // of the next value in its point
    // Of the point being read.
    bool x_finite = false;
    bool y_finite = false;
    double x = 0;
    double y = 0;
    double value = 0;
    FrameArrays *keep = nullptr; // where the points go, if anywhere
    // The texts of x and y converted before: x repeats along a grid's rows
    // and y stays the same along each (seen_texts.h).
    SeenTexts seen[2];
};

void took(Points &s, unsigned role, double v) {
    if ((role & kX) != 0) {
        s.x = v;
        s.x_finite = std::isfinite(v);
    }
    if ((role & kY) != 0) {
        s.y = v;
        s.y_finite = std::isfinite(v);
    }
    if ((role & kValue) != 0) {
        s.value = v;
    }
}

// The plain number at `p`, which white space follows. A text of x or y
// converted before is finite: had it not been, the pass would have ended.
// Points that are kept need every value.
void took_plain(Points &s, unsigned role, const char *p) {
    if (s.keep == nullptr && (role == kX || role == kY)) {
        if (seen_before(s.seen[role == kY ? 1 : 0], {load8(p), load8(p + 8), load8(p + 16)})) {
            (role == kX ? s.x_finite : s.y_finite) = true;
            return;
        }
    }
    double v = 0;
    parse_number(p, v);
    took(s, role, v);
}

// Past a value just taken. At a point's end, checks the point: false when
// its x or y is not finite.
bool passed_value(Points &s, ValueRange &range) {
    if (++s.place < s.roles.size()) {
        return true;
    }
    s.place = 0;
    if (!s.x_finite || !s.y_finite) {
        return false;
    }
    widen(range, s.value);
    if (s.keep != nullptr) {
        s.keep->coordinates.insert(s.keep->coordinates.end(), {s.x, s.y, 0.0});
        s.keep->values.push_back(s.value);
    }
    ++s.done;
    return true;
}

// The next value after white space, read whole across block ends, into
// `*value` unless that is null; false when no number that counts is there.
bool general_value(BlockReader &r, double *value) {
    const NumberEnd s = number_ahead(r, value);
    if (!number_counts(r.pos, s, r.end)) {
        return false;
    }
    r.pos = s.end;
    return true;
}

// Every place of a row of `per` (1 to 32) values.
Wanted every_place(std::size_t per) {
    return wanted_places(static_cast<int>(per),
                         static_cast<std::uint32_t>((std::uint64_t{1} << per) - 1));
}

FrameResult read_points(BlockReader &r, Points &s, Kernel kernel, ValueRange &range) {
    // The bulk scan takes rows of up to 32 values.
    const bool bulk = kernel != Kernel::portable && s.roles.size() <= 32;
    const Wanted every = bulk ? every_place(s.roles.size()) : Wanted{};
    PlainNumbers plain;
    while (s.done < s.count) {
        if (bulk) {
            plain_numbers(r.pos, kernel, every, static_cast<int>(s.place), plain);
            // Every place is wanted: there is a start for each number.
            for (int k = 0; k < plain.found; ++k) {
                const char *p = plain.starts[k];
                if (const unsigned role = s.roles[s.place]) {
                    took_plain(s, role, p);
                }
                if (!passed_value(s, range)) {
                    return refusal(FrameStatus::bad_coordinates, s.done + 1);
                }
                if (s.done == s.count) {
                    r.pos = scan_number(p).end;
                    return {};
                }
            }
            r.pos = plain.next;
            if (!plain.stopped) {
                continue;
            }
        }
        const unsigned role = s.roles[s.place];
        double v = 0;
        if (!general_value(r, role != kNone ? &v : nullptr)) {
            return refusal(FrameStatus::few_points, s.done, s.count);
        }
        took(s, role, v);
        if (role == kX || role == kY) {
            pass_over(s.seen[role == kY ? 1 : 0]);
        }
        if (!passed_value(s, range)) {
            return refusal(FrameStatus::bad_coordinates, s.done + 1);
        }
    }
    return {};
}

// Where a frame's cells stand in the reading.
struct Cells {
    std::int64_t count;  // as the header says
    std::size_t per;     // point numbers a cell
    std::int64_t points; // the largest point number
    std::int64_t done = 0;
    std::size_t place = 0;                     // of the next point number in its cell
    std::vector<std::int64_t> *keep = nullptr; // where the point numbers go, if anywhere
};

// Past `number`, a point number just read: true when it was the last cell's
// last.
bool passed_node(Cells &c, std::int32_t number) {
    if (c.keep != nullptr) {
        c.keep->push_back(number - 1);
    }
    if (++c.place < c.per) {
        return false;
    }
    c.place = 0;
    return ++c.done == c.count;
}

bool names_point(bool integer, std::int32_t number, const Cells &c) {
    return integer && number >= 1 && number <= c.points;
}

// The plain number at `p`, which white space follows, as cell_number takes
// it. Most are up to seven digits without a sign: those are read here, all
// digits at once.
const char *plain_node(const char *p, const char *end, std::int32_t &number, bool &integer) {
    const std::uint64_t word = load8(p);
    const int n = leading_digits(word);
    if (n > 0 && n < 8 && is_space(p[n])) {
        // Zero bytes shifted in at the front read as leading zeros.
        number = static_cast<std::int32_t>(eight_digits(word << (8 * (8 - n))));
        integer = true;
        return p + n;
    }
    return cell_number(p, end, number, integer);
}

FrameResult read_cells(BlockReader &r, Cells &c, Kernel kernel) {
    const bool bulk = kernel != Kernel::portable;
    const Wanted every = bulk ? every_place(c.per) : Wanted{};
    PlainNumbers plain;
    std::int32_t number = 0;
    bool integer = false;
    while (c.done < c.count) {
        if (bulk) {
            plain_numbers(r.pos, kernel, every, static_cast<int>(c.place), plain);
            for (int k = 0; k < plain.found; ++k) {
                const char *p = plain.starts[k];
                const char *q = plain_node(p, r.end, number, integer);
                if (!names_point(integer, number, c)) {
                    return node_refusal(p, q, c.done, c.count);
                }
                if (passed_node(c, number)) {
                    r.pos = q;
                    return {};
                }
            }
            r.pos = plain.next;
            if (!plain.stopped) {
                continue;
            }
        }
        // Both scans of cell_number see the byte that ends them.
        skip_space(r);
        NumberEnd as_count, as_number;
        do {
            as_count = parse_count(r.pos, number);
            as_number = scan_number(r.pos);
        } while (scan_again(r, std::max(as_count.stop, as_number.stop)));
        const char *q = cell_number(r.pos, r.end, number, integer);
        if (!names_point(integer, number, c)) {
            return node_refusal(r.pos, q, c.done, c.count);
        }
        r.pos = q;
        if (passed_node(c, number)) {
            return {};
        }
    }
    return {};
}

// Whether a ZONE record follows the cells, in the lines up to where data
// begin again (find_data, as for the header). The lines are parsed and let
// go a block at a time, so that memory stays flat however many follow: no
// word of a header goes past a line feed, and parse_zone_header counts any
// ZONE word before a first zone, so one in any of them is one in all.
bool zone_follows(BlockReader &r) {
    for (;;) {
        const char *from = r.pos;
        const char *data = find_data(from, r.end, !r.eof && !r.failed);
        if (parse_zone_header(r.pos, data != nullptr ? data : from).zones > 0) {
            return true;
        }
        if (data != nullptr) {
            return false;
        }
        r.pos = from;
        refill(r);
    }
}

void read_to_end(BlockReader &r) {
    while (!r.eof && !r.failed) {
        r.pos = r.end;
        refill(r);
    }
}

// Room for the arrays of the frame that `h` heads, as far as `bytes` of
// data could hold it (0: not known), so that they grow at most once.
void make_room(FrameArrays &arrays, const ZoneHeader &h, std::size_t bytes) {
    arrays.coordinates.clear();
    arrays.values.clear();
    arrays.nodes.clear();
    arrays.nodes_per_cell = h.nodes_per_cell;
    if (bytes == 0 || h.variables.empty() || h.nodes_per_cell <= 0) {
        return;
    }
    const auto points = static_cast<std::size_t>(
        std::max<std::int64_t>(0, std::min(h.points, rows_fitting(bytes, h.variables.size()))));
    const auto per = static_cast<std::size_t>(h.nodes_per_cell);
    const auto cells = static_cast<std::size_t>(
        std::max<std::int64_t>(0, std::min(h.cells, rows_fitting(bytes, per))));
    arrays.coordinates.reserve(3 * points);
    arrays.values.reserve(points);
    arrays.nodes.reserve(per * cells);
}

// The points, the cells and the lines after them, as `h` heads them; the
// finite extremes of the variable in `found`, the points and cells in
// `arrays` unless that is null. `among_cells`: the refusal came in the
// cells.
FrameResult read_body(BlockReader &r, const ZoneHeader &h,
                      const std::array<std::ptrdiff_t, 3> &column, Kernel kernel,
                      FrameArrays *arrays, std::size_t bytes, ValueRange &found, Cells &cells,
                      bool &among_cells) {
    if (arrays != nullptr) {
        make_room(*arrays, h, bytes);
        cells.keep = &arrays->nodes;
    }
    Points points;
    points.keep = arrays;
    points.roles.assign(h.variables.size(), kNone);
    points.count = h.points;
    const unsigned roles[3] = {kX, kY, kValue};
    for (std::size_t i = 0; i < 3; ++i) {
        points.roles[static_cast<std::size_t>(column[i])] |= roles[i];
    }
    FrameResult result = read_points(r, points, kernel, found);
    if (result.status == FrameStatus::ok) {
        result = read_cells(r, cells, kernel);
        among_cells = result.status != FrameStatus::ok;
    }
    if (result.status == FrameStatus::ok && zone_follows(r)) {
        result = refusal(FrameStatus::several_zones);
    }
    return result;
}

FrameResult stream(const ByteSource &source, const std::string &variable, const StreamSizes &sizes,
                   Kernel kernel, ValueRange &range, FrameArrays *arrays, std::size_t bytes) {
    Head head;
    const std::size_t data = read_header(source, sizes.block, head);
    if (data == kUnknown) {
        return refusal(FrameStatus::read_failed);
    }
    const ZoneHeader h = parse_zone_header(head.bytes.data(), head.bytes.data() + data);
    if (arrays != nullptr) {
        arrays->time_label = time_label(h);
    }
    std::array<std::ptrdiff_t, 3> column{};
    FrameResult result = header_refusal(h, variable, column);

    std::size_t total = 0;
    const ByteSource rest = data_after_header(source, head, data, total);
    BlockReader r = block_reader(rest, std::max<std::size_t>(1, sizes.block));
    refill(r);
    ValueRange found;
    Cells cells{h.cells, static_cast<std::size_t>(h.nodes_per_cell), h.points};
    bool among_cells = false;
    if (result.status == FrameStatus::ok) {
        result = read_body(r, h, column, kernel, arrays, bytes > data ? bytes - data : 0, found,
                           cells, among_cells);
    }
    // A frame is refused for a read error wherever it comes, as one read
    // whole would be.
    read_to_end(r);
    if (r.failed) {
        return refusal(FrameStatus::read_failed);
    }
    // The counts of cells are cut to what the data could hold, and the
    // refusal then says that the rest are missing.
    const std::int64_t fitting = rows_fitting(total - data, cells.per);
    if (among_cells && cells.done >= fitting) {
        return refusal(FrameStatus::few_cells, fitting, h.cells);
    }
    if (result.status == FrameStatus::ok) {
        range = found;
    }
    return result;
}

} // namespace

ValueRange finite_range(const std::vector<double> &values) {
    ValueRange range;
    for (const double v : values) {
        widen(range, v);
    }
    return range;
}

// Memory is the one failure that comes as an exception; it is told as a
// frame that could not be read.
FrameResult stream_frame(const ByteSource &source, const std::string &variable,
                         const StreamSizes &sizes, Kernel kernel, ValueRange &range,
                         FrameArrays *arrays, std::size_t bytes) {
    try {
        return stream(source, variable, sizes, kernel, range, arrays, bytes);
    } catch (const std::bad_alloc &) {
        return refusal(FrameStatus::read_failed);
    }
}

FrameResult range_from_source(const ByteSource &source, const std::string &variable,
                              const StreamSizes &sizes, Kernel kernel, ValueRange &range) {
    return stream_frame(source, variable, sizes, kernel, range, nullptr);
}

FrameResult read_range(const std::string &path, const std::string &variable,
                       const StreamSizes &sizes, Kernel kernel, ValueRange &range) {
    return read_streamed(path, variable, sizes, kernel, range, nullptr);
}

FrameResult read_streamed(const std::string &path, const std::string &variable,
                          const StreamSizes &sizes, Kernel kernel, ValueRange &range,
                          FrameArrays *arrays, const std::atomic<int> *stop) {
    const OpenFile file(path);
    if (file.fd < 0) {
        return refusal(FrameStatus::cannot_open);
    }
    struct stat status {};
    const std::size_t bytes = ::fstat(file.fd, &status) == 0 && status.st_size > 0
                                  ? static_cast<std::size_t>(status.st_size)
                                  : 0;
    return stream_frame(file_source(file.fd, stop), variable, sizes, kernel, range, arrays, bytes);
}
