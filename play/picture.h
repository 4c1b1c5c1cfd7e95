#pragma once

// What every step of drawing shares: a picture as the encoder takes it, and
// where the frame's x and y land in it.

#include <cstdint>
#include <vector>

// Rows of RGB bytes, the top row first, as PNG takes them; and, for a
// movie, the same picture as the encoder is given it (encoder.h).
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb; // width * height * 3
    std::vector<std::uint8_t> yuv; // made from rgb by make_encodable
};

// The plot box and the one scale of both axes. The box is in picture
// pixels (the top left corner of the picture is 0, 0, y grows downwards);
// the pixel in column i and row j of the box has its centre at
//   x = x_low + (i + 0.5) / scale,  y = y_low + (height - j - 0.5) / scale.
// x_low and y_low centre the macro's ranges in the box, so that a range
// thinner than a pixel still covers the centres of the box's middle.
struct PlotView {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    double x_low = 0;
    double y_low = 0;
    double scale = 1; // pixels per unit, the same on both axes
};

// The variable's values the colour map spans, low < high.
struct ColourRange {
    double low = 0;
    double high = 1;
};
