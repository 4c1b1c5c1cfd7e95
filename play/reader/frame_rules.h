#pragma once

// What the whole-frame reader (frame_data.cpp) and the range pass
// (frame_range.cpp) both hold a frame to, written once so that the two
// readings cannot part.

#include "chars.h"
#include "frame_data.h"
#include "number.h"
#include "zone_header.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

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
