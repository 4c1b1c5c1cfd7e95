#include "colour_map.h"

#include <cmath>
#include <cstddef>

namespace {

// ParaView's "Jet": where each colour stands over [-1, 1], and the colour.
struct MapPoint {
    double at, r, g, b;
};
constexpr MapPoint kJet[] = {
    {-1.0, 0.0, 0.0, 0.5625},    {-0.777778, 0.0, 0.0, 1.0}, {-0.269841, 0.0, 1.0, 1.0},
    {-0.015873, 0.5, 1.0, 0.5},  {0.238095, 1.0, 1.0, 0.0},  {0.746032, 1.0, 0.0, 0.0},
    {1.0, 0.5, 0.0, 0.0},
};

std::uint8_t channel(double c) { return static_cast<std::uint8_t>(std::lround(c * 255.0)); }

} // namespace

Rgb jet_colour(double value, const ColourRange &range) {
    // Where the value stands on the map's own scale, from the range's ends
    // apart, so that a span larger than a double holds cannot overflow.
    double t = value / 2 - range.low / 2;
    const double half_span = range.high / 2 - range.low / 2;
    t = half_span > 0 ? 2 * (t / half_span) - 1.0 : -1.0;
    return jet_colour_at(t);
}

Rgb jet_colour_at(double t) {
    if (!(t > -1.0)) { // below the range, or not a number
        t = -1.0;
    }
    if (t > 1.0) {
        t = 1.0;
    }
    constexpr std::size_t last = sizeof kJet / sizeof kJet[0] - 1;
    std::size_t i = 0;
    while (i + 1 < last && t > kJet[i + 1].at) {
        ++i;
    }
    const MapPoint &a = kJet[i];
    const MapPoint &b = kJet[i + 1];
    const double f = (t - a.at) / (b.at - a.at);
    return {channel(a.r + f * (b.r - a.r)), channel(a.g + f * (b.g - a.g)),
            channel(a.b + f * (b.b - a.b))};
}

namespace {

// Whether jet_colour_at has one colour over all of [lo, hi]. Within one
// stretch between map points each channel is monotonic in t (every step,
// the rounding too, is), so equal ends decide it; a map point inside
// splits the interval and is left to jet_colour.
bool one_colour(double lo, double hi) {
    constexpr std::size_t last = sizeof kJet / sizeof kJet[0] - 1;
    for (std::size_t i = 1; i < last; ++i) {
        if (lo <= kJet[i].at && kJet[i].at <= hi) {
            return false;
        }
    }
    return jet_colour_at(lo) == jet_colour_at(hi);
}

std::array<std::uint8_t, 4> table_entry(const Rgb &c, bool whole) {
    return {c[0], c[1], c[2], static_cast<std::uint8_t>(whole ? 1 : 0)};
}

} // namespace

JetTable make_jet_table(const ColourRange &range) {
    JetTable table;
    table.range = range;
    table.low_half = range.low / 2;
    const double half_span = range.high / 2 - range.low / 2;
    table.to_bin = JetTable::kBins / half_span;
    table.bins.resize(JetTable::kBins + 2);
    // The bin a value takes, from its own rounded u, and jet_colour's t
    // differ by a few units in the last place; every bin is widened by far
    // more than that before it is taken as one colour.
    constexpr double margin = 1e-12;
    const bool usable = half_span > 0 && std::isnormal(table.to_bin);
    // Below the range t is -1 exactly: u < 0 takes a negative quotient.
    table.bins[0] = table_entry(jet_colour_at(-1.0), usable);
    for (int k = 0; k < JetTable::kBins; ++k) {
        const double lo = 2.0 * k / JetTable::kBins - 1.0 - margin;
        const double hi = 2.0 * (k + 1) / JetTable::kBins - 1.0 + margin;
        table.bins[1 + k] = table_entry(jet_colour_at(lo), usable && one_colour(lo, hi));
    }
    table.bins[JetTable::kBins + 1] =
        table_entry(jet_colour_at(1.0), usable && one_colour(1.0 - margin, 1.0));
    return table;
}
