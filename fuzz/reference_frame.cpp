#include "reference.h"

#include "chars.h"
#include "file_reading.h"
#include "frame_rules.h"
#include "number.h"
#include "plain_numbers.h"
#include "zone_header.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <new>
#include <string_view>
#include <sys/stat.h>

static_assert(kFramePadding >= static_cast<std::size_t>(kBulkPadding),
              "the number reading may look that far past the zero byte");

namespace {

// Past the value at `p`, or nullptr where there is none. Only the values
// drawn are converted (into `*value`); the others are only checked, which
// costs less.
const char *point_number(const char *p, const char *end, double *value) {
    const NumberEnd s = value != nullptr ? parse_number(p, *value) : scan_number(p);
    return number_counts(p, s, end) ? s.end : nullptr;
}

FrameResult refusal(FrameStatus status, std::int64_t count = 0, std::int64_t expected = 0,
                    std::string text = {}) {
    return {status, count, expected, std::move(text)};
}

FrameResult frame_in(const char *text, std::size_t size, const std::string &variable,
                     FrameData &frame) {
    const char *end = text + size;
    const char *p = data_start(text, end);
    ZoneHeader h = parse_zone_header(text, p);
    std::array<std::ptrdiff_t, 3> column{};
    FrameResult refused = header_refusal(h, variable, column);
    if (refused.status != FrameStatus::ok) {
        return refused;
    }

    const std::size_t per_point = h.variables.size();
    const std::size_t k = static_cast<std::size_t>(h.nodes_per_cell);
    const auto data = static_cast<std::size_t>(end - p);
    const std::int64_t points = std::min(h.points, rows_fitting(data, per_point));
    frame.x.resize(static_cast<std::size_t>(points));
    frame.y.resize(static_cast<std::size_t>(points));
    frame.value.resize(static_cast<std::size_t>(points));
    // Where each value of a point goes: into `row` for x, y and the
    // variable, nowhere for the others.
    std::vector<double> row(per_point);
    std::vector<double *> into(per_point, nullptr);
    for (const std::ptrdiff_t c : column) {
        into[static_cast<std::size_t>(c)] = &row[static_cast<std::size_t>(c)];
    }
    for (std::int64_t i = 0; i < points; ++i) {
        for (double *v : into) {
            while (is_space(*p)) {
                ++p;
            }
            p = point_number(p, end, v);
            if (p == nullptr) {
                return refusal(FrameStatus::few_points, i, h.points);
            }
        }
        const double x = row[static_cast<std::size_t>(column[0])];
        const double y = row[static_cast<std::size_t>(column[1])];
        // A value may be missing (the player leaves it out); a point cannot.
        if (!std::isfinite(x) || !std::isfinite(y)) {
            return refusal(FrameStatus::bad_coordinates, i + 1);
        }
        frame.x[static_cast<std::size_t>(i)] = x;
        frame.y[static_cast<std::size_t>(i)] = y;
        frame.value[static_cast<std::size_t>(i)] = row[static_cast<std::size_t>(column[2])];
    }
    if (points < h.points) {
        return refusal(FrameStatus::few_points, points, h.points);
    }

    const std::int64_t cells = std::min(h.cells, rows_fitting(data, k));
    frame.nodes.resize(static_cast<std::size_t>(cells) * k);
    std::int64_t *node = frame.nodes.data();
    for (std::int64_t c = 0; c < cells; ++c) {
        for (std::size_t j = 0; j < k; ++j) {
            while (is_space(*p)) {
                ++p;
            }
            std::int32_t number = 0;
            bool integer = false;
            const char *q = cell_number(p, end, number, integer);
            if (!integer || number < 1 || number > h.points) {
                return node_refusal(p, q, c, h.cells);
            }
            *node++ = number - 1;
            p = q;
        }
    }
    if (cells < h.cells) {
        return refusal(FrameStatus::few_cells, cells, h.cells);
    }
    // Normally nothing follows; a second zone there would otherwise be left
    // out without a word.
    if (parse_zone_header(p, data_start(p, end)).zones > 0) {
        return refusal(FrameStatus::several_zones);
    }

    frame.variables = std::move(h.variables);
    frame.points = h.points;
    frame.cells = h.cells;
    frame.nodes_per_cell = h.nodes_per_cell;
    return {};
}

FrameResult file_in(const std::string &path, const std::string &variable, std::vector<char> &text,
                    FrameData &frame) {
    const OpenFile file(path);
    const int fd = file.fd;
    if (fd < 0) {
        return refusal(FrameStatus::cannot_open);
    }
    struct stat st {};
    std::size_t expected = 64 * 1024;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        expected = static_cast<std::size_t>(st.st_size);
    }
    // One read of the whole file, and one more that finds its end; the spare
    // page only saves a second allocation should the file grow meanwhile.
    const std::size_t room = 1 + kFramePadding;
    if (text.size() < expected + 4096 + room) {
        text.resize(expected + 4096 + room);
    }
    std::size_t size = 0;
    for (;;) {
        if (size == text.size() - room) {
            text.resize(2 * text.size());
        }
        const long n = read_some(fd, text.data() + size, text.size() - room - size);
        if (n < 0) {
            return refusal(FrameStatus::read_failed);
        }
        if (n == 0) {
            break;
        }
        size += static_cast<std::size_t>(n);
    }
    text[size] = 0;
    return frame_in(text.data(), size, variable, frame);
}

} // namespace

// Memory for what the file holds is the one failure that comes as an
// exception; it is told as a file that could not be read.
FrameResult frame_from_text(const char *text, std::size_t size, const std::string &variable,
                            FrameData &frame) {
    try {
        return frame_in(text, size, variable, frame);
    } catch (const std::bad_alloc &) {
        return refusal(FrameStatus::read_failed);
    }
}

FrameResult read_frame(const std::string &path, const std::string &variable,
                       std::vector<char> &text, FrameData &frame) {
    try {
        return file_in(path, variable, text, frame);
    } catch (const std::bad_alloc &) {
        return refusal(FrameStatus::read_failed);
    }
}
