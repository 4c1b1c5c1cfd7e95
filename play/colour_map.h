#pragma once

// The colours of the variable: ParaView's "Jet" map over the movie's
// colour range, and the grey of missing values.

#include "picture.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

using Rgb = std::array<std::uint8_t, 3>;

// The map's colour at `value`: linear in RGB between the map's seven
// points, spread over the range; values outside it take its ends, and a
// value that is not a number takes the low end.
Rgb jet_colour(double value, const ColourRange &range);

// The map's colour at `t` on its own scale, -1 to 1, where jet_colour
// places a value: ends beyond it, the low end for a value that is not a
// number.
Rgb jet_colour_at(double t);

// jet_colour over one range as a table, for the pixels of a picture: a
// value's bin gives its colour where every value of the bin has that
// colour, and jet_colour decides the rest (about one bin in thirty), so
// that the bytes are always jet_colour's.
struct JetTable {
    static constexpr int kBins = 32768;
    ColourRange range;
    double low_half = 0; // range.low / 2, as jet_colour takes it
    double to_bin = 0;   // u = (value / 2 - low_half) * to_bin
    // Below the range, the kBins bins, above it: r, g, b, and 1 where the
    // whole bin has that colour.
    std::vector<std::array<std::uint8_t, 4>> bins;
};

JetTable make_jet_table(const ColourRange &range);

// jet_colour(value, table.range), the same bytes.
inline Rgb table_colour(const JetTable &table, double value) {
    // The same first step as jet_colour, so that the bin follows its t.
    const double u = (value / 2 - table.low_half) * table.to_bin;
    std::size_t bin;
    if (u >= 0 && u < JetTable::kBins) {
        bin = 1 + static_cast<std::size_t>(u);
    } else if (u < 0) {
        bin = 0;
    } else if (u >= JetTable::kBins) {
        bin = JetTable::kBins + 1;
    } else { // not a number
        return jet_colour(value, table.range);
    }
    const std::array<std::uint8_t, 4> &c = table.bins[bin];
    if (c[3] == 0) {
        return jet_colour(value, table.range);
    }
    return {c[0], c[1], c[2]};
}

// The colour of a cell that touches a missing value (NaN or infinite): a
// grey that the map does not hold.
constexpr Rgb kMissingColour = {153, 153, 153};
constexpr Rgb kWhite = {255, 255, 255};
