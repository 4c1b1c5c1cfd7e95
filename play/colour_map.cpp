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
    t = half_span > 0 ? t / half_span - 1.0 : -1.0;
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
