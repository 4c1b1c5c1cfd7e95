#pragma once

// What every reading of a whole frame holds it to: the streamed reading
// (frame_range.cpp) and the simple reading that fuzzing checks it against.
// Written once, so that the two cannot part.

#include "chars.h"
#include "number.h"
#include "zone_header.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

enum class FrameStatus {
    ok,
    cannot_open,
    read_failed,
    no_points,       // no ZONE, no point count, or none
    no_variable,     // `text`: the variable, x or y
    few_points,      // `count` of `expected` points complete
    few_cells,       // `count` of `expected` cells complete
    bad_node,        // cell `count` (from 1) names point `text`, as written
    layout_not_read, // `text`: the key=value that says so, as written
    several_zones,   // a second ZONE record, in the header or after the cells
    bad_coordinates  // point `count` (from 1) has an x or y that is nan or infinite
};

// What happened, in the pieces that the message is made of.
struct FrameResult {
    FrameStatus status = FrameStatus::ok;
    std::int64_t count = 0;
    std::int64_t expected = 0;
    std::string text;
};

// The one-line refusal that users read, naming the frame as `path`; empty
// for a frame that was read.
std::string frame_message(const std::string &path, const FrameResult &result);

// A number counts only when white space or the end of the text follows it,
// so "1.5x" is text, not 1.5 followed by more: whether the number that a
// scan from `p` found (`s`) counts, in text that ends at `end`.
inline bool number_counts(const char *p, NumberEnd s, const char *end) {
    return s.end != p && (is_space(*s.end) || s.end == end);
}

// A point number of a cell at `p`: past it with `number` set when it is a
// plain integer; else the end of the number written there (which then names
// no point), or `p` when there is no number.
inline const char *cell_number(const char *p, const char *end, std::int32_t &number,
                               bool &integer) {
    const NumberEnd s = parse_count(p, number);
    integer = number_counts(p, s, end);
    if (integer) {
        return s.end;
    }
    const NumberEnd any = scan_number(p);
    return number_counts(p, any, end) ? any.end : p;
}

// The most rows of `per` numbers that `bytes` of data can hold: a number
// takes at least one byte and the white space after it one more, but the
// last needs none. The counts are cut to it, so that no header can make
// the reader allocate more than the text would fill.
inline std::int64_t rows_fitting(std::size_t bytes, std::size_t per) {
    return static_cast<std::int64_t>((bytes + 1) / (2 * per));
}

// The refusal that the header alone makes of a frame drawn by `variable`,
// in the order the reader checks it; else ok, and `columns` holds where x,
// y and the variable stand among a point's values.
FrameResult header_refusal(const ZoneHeader &h, const std::string &variable,
                           std::array<std::ptrdiff_t, 3> &columns);

// The refusal of cell `cell` (from 0) of `cells`, whose point number at `p`
// names no point: cell_number ended it at `q`.
inline FrameResult node_refusal(const char *p, const char *q, std::int64_t cell,
                                std::int64_t cells) {
    if (q == p) {
        return {FrameStatus::few_cells, cell, cells, {}};
    }
    return {FrameStatus::bad_node, cell + 1, 0, std::string(p, static_cast<std::size_t>(q - p))};
}
