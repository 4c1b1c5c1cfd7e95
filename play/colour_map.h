#pragma once

// The colours of the variable: ParaView's "Jet" map over the movie's
// colour range, and the grey of missing values.

#include "picture.h"

#include <array>
#include <cstdint>

using Rgb = std::array<std::uint8_t, 3>;

// The map's colour at `value`: linear in RGB between the map's seven
// points, spread over the range; values outside it take its ends, and a
// value that is not a number takes the low end.
Rgb jet_colour(double value, const ColourRange &range);

// The colour of a cell that touches a missing value (NaN or infinite): a
// grey that the map does not hold.
constexpr Rgb kMissingColour = {153, 153, 153};
constexpr Rgb kWhite = {255, 255, 255};
