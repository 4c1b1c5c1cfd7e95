#include "colour_map.h"

#include <cmath>
#include <cstddef>

namespace {

// ParaView's "Jet": where each colour stands over [-1, 1], and the colour.
struct MapPoint {
    double at, r, g, b;
};
constexpr MapPoint kJet[] = {
    {-1.0, 0.0, 0.0, 0.5625},   {-0.777778, 0.0, 0.0, 1.0}, {-0.269841, 0.0, 1.0, 1.0},
    {-0.015873, 0.5, 1.0, 0.5}, {0.238095, 1.0, 1.0, 0.0},  {0.746032, 1.0, 0.0, 0.0},
    {1.0, 0.5, 0.0, 0.0},
};

std::uint8_t channel(double c) {
    return static_cast<std::uint8_t>(std::lround(c * 255.0));
}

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

// Within one stretch between map points each channel of jet_colour_at is
// monotonic in t (every step, the rounding too, is): equal at two places,
// the colour is the same between them.

// Whether no map point splits [lo, hi] into two stretches.
bool one_stretch(double lo, double hi) {
    constexpr std::size_t last = sizeof kJet / sizeof kJet[0] - 1;
    for (std::size_t i = 1; i < last; ++i) {
        if (lo <= kJet[i].at && kJet[i].at <= hi) {
            return false;
        }
    }
    return true;
}

std::array<std::uint8_t, 4> table_entry(const Rgb &c, bool whole) {
    return {c[0], c[1], c[2], static_cast<std::uint8_t>(whole ? 1 : 0)};
}

} // namespace

JetTable make_jet_table(const ColourRange &range) {
    constexpr int n = JetTable::kBins;
    JetTable table;
    table.range = range;
    table.low_half = range.low / 2;
    const double half_span = range.high / 2 - range.low / 2;
    table.to_bin = n / half_span;
    table.bins.resize(n + 2);
    const bool usable = half_span > 0 && std::isnormal(table.to_bin);
    // The t of u's bin, u / n * 2 - 1, and jet_colour's own differ by a few
    // units in the last place: each bin is taken wider by far more.
    constexpr double margin = 1e-12;
    const auto edge = [](int k) { return 2.0 * k / n - 1.0; };
    std::vector<Rgb> below(n + 1); // the colour just below each bin's edge
    for (int k = 0; k <= n; ++k) {
        below[k] = jet_colour_at(edge(k) - margin);
    }
    // Below the range t is -1 exactly: u < 0 takes a negative quotient.
    table.bins[0] = table_entry(jet_colour_at(-1.0), usable);
    for (int k = 0; k < n; ++k) {
        // The bin is [edge k, edge k+1] and the margin both sides.
        const double hi = edge(k + 1) + margin;
        bool whole = usable && one_stretch(edge(k) - margin, hi) && below[k] == below[k + 1];
        if (whole) {
            // hi lies in the next bin: its colour where that bin starts as
            // it ends, else looked up.
            const bool next_alike = k + 2 <= n && below[k + 2] == below[k + 1] &&
                                    one_stretch(edge(k + 1) - margin, edge(k + 2) - margin);
            whole = next_alike || jet_colour_at(hi) == below[k];
        }
        table.bins[1 + k] = table_entry(below[k], whole);
    }
    // Above the range t is 1 or a few units in the last place below.
    const double top = 1.0 - margin;
    const Rgb end = jet_colour_at(1.0);
    table.bins[n + 1] =
        table_entry(end, usable && one_stretch(top, 1.0) && jet_colour_at(top) == end);
    return table;
}
