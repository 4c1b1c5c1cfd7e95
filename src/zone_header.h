#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The header of a frame as users' solvers write it: TITLE, VARIABLES and
// ZONE records of Tecplot's ASCII format, keys in any case, values bare or
// quoted, over as many lines as they take.

// What the header says of the one zone that is read (the last one given).
struct ZoneHeader {
    std::vector<std::string> variables;
    bool zone = false;
    std::int64_t points = -1; // -1: not given or not a count
    std::int64_t cells = 0;
    int nodes_per_cell = 4;
    std::string refused; // the first key=value of a layout not read
    std::string ordered; // the first I=, J= or K=: an ordered zone, if no N follows
};

// The header in [b, e): the lines before the data (data_start).
ZoneHeader parse_zone_header(const char *b, const char *e);

// Where the data begin: the first line whose first non-blank byte can begin
// a number; `end` when there is none.
const char *data_start(const char *p, const char *end);
