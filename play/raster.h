#pragma once

// The cells of a frame scan-converted into the plot box: the variable
// interpolated at each pixel centre, then looked up in the colour map.

#include "colour_map.h"
#include "frame_range.h"
#include "picture.h"

#include <cstdint>
#include <vector>

// A frame's points, cells and values as they are drawn.
struct FrameView {
    const std::vector<double> &coordinates; // x, y, 0 a point
    const std::vector<std::int64_t> &nodes; // nodes_per_cell point numbers from 0 a cell
    int nodes_per_cell;
    const std::vector<double> &values; // a point's value of the variable drawn
};

// Draws `frame` into the plot box of `picture`: every pixel of the box is
// written, white where no cell covers its centre. A quadrilateral is two
// triangles cut from its first corner to its third; a pixel belongs to
// the triangle whose inside holds its centre, by a top-left rule on its
// edges, so that of cells sharing an edge exactly one draws a pixel on it.
// Cells outside the box are clipped. The same input gives the same bytes,
// whatever the thread that draws it.
void draw_frame(const FrameView &frame, const PlotView &view, const ColourRange &range,
                Picture &picture);

// draw_frame with the colour map's table made once, for a movie's frames
// that share one range.
void draw_frame(const FrameView &frame, const PlotView &view, const JetTable &colours,
                Picture &picture);
