#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The header of a frame as users' solvers write it: TITLE, VARIABLES and
// ZONE records of Tecplot's ASCII format, keys in any case, values bare or
// quoted, over as many lines as they take.

// What the header says of its zone. A frame is one zone: a second ZONE
// record is only counted, and its keys are not read.
struct ZoneHeader {
    std::vector<std::string> variables;
    int zones = 0;            // the ZONE records, counted up to two
    std::int64_t points = -1; // -1: not given or not a count
    std::int64_t cells = 0;
    int nodes_per_cell = 4;
    std::string time;    // the zone's SOLUTIONTIME as written, if any
    std::string title;   // the zone's T text, if any
    std::string refused; // the first key=value of a layout not read
    std::string ordered; // the first I=, J= or K=: an ordered zone, if no N follows
};

// The header in [b, e): the lines before the data (data_start).
ZoneHeader parse_zone_header(const char *b, const char *e);

// Where the data begin, looking from `line`, the start of a line: the first
// line whose first non-blank byte can begin a number, or whose first word
// is nan or inf as klipro's number reading reads them; `end` when there is
// none. Where more text may follow `end` (`more`), nullptr while that text
// is needed to tell, `line` then being the line to look at again once it
// has come. `end` must hold a zero byte, as after a frame's text.
const char *find_data(const char *&line, const char *end, bool more);

// find_data on the whole text [p, end).
const char *data_start(const char *p, const char *end);
