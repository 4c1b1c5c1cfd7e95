#pragma once

// Where everything in a picture goes: its size, the plot box, the axes with
// their ticks and numbers, and the legend. Text is measured by the caller's
// TextWidth (the drawing's own font), so that the layout itself draws
// nothing and its tests need no font.

#include "picture.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

// MPEG-4 Part 2 cannot code a side over 8191 pixels, and even sizes are
// safest for its 4:2:0 colour planes.
constexpr int kMaxSide = 8190;

// The width in pixels of `text` at a font size of `size` pixels.
using TextWidth = std::function<double(const std::string &text, int size)>;

struct AxisRange {
    double low = 0;
    double high = 1;
};

enum class Align { left, centre, right };
enum class VAlign { top, centre, bottom };

// A text and where it stands: (x, y) is its anchor in picture pixels;
// Align::left puts the text's left end there (the text lies right of it),
// VAlign::top its top (the text lies below it), and so on.
struct Label {
    std::string text;
    double x = 0;
    double y = 0;
    Align align = Align::left;
    VAlign valign = VAlign::bottom;
};

// The space a label takes: its width as text_width measures it, one line
// high. Labels of a layout keep at least a pixel between their boxes.
struct Box {
    double left = 0, top = 0, right = 0, bottom = 0;
};

// The height in pixels of a line of text at a font size of `size` pixels:
// the font's ascent and descent are centred in it.
int line_height(int size);

Box label_box(const Label &label, int size, const TextWidth &text_width);

// A stroke of the layout's line width along its centre line, from (x0, y0)
// to (x1, y1), with butt ends; set so that its edges fall on pixel edges.
struct Line {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct Layout {
    int width = 0;
    int height = 0; // even, between half the width and the width
    PlotView plot;
    int font = 8; // text size in pixels
    double line_width = 1;
    std::vector<Line> lines;   // the ticks, and the frames around the plot box and the bar
    std::vector<Label> labels; // tick numbers, axis titles, the legend's title and numbers
    // The colour bar, in picture pixels, its low end at the bottom.
    int bar_left = 0, bar_top = 0, bar_width = 0, bar_height = 0;
    ColourRange colours;
    // Where the frame's time stands when it is asked for: a band across
    // the top of the picture that nothing else uses.
    Label time;
    int time_band = 0; // its height in pixels; 0 when no time is shown
};

// The range the colours span for the values found, `low` to `high` (low >
// high when there were none): one value everywhere gets a scale around it.
// nullopt when there is no finite value. Its span never overflows.
std::optional<ColourRange> drawn_range(double low, double high);

// Whether `width` leaves the plot room to be read beside the axes and the
// legend for these ranges.
bool room_for_plot(int width, AxisRange y, const std::string &variable, const ColourRange &colours,
                   const TextWidth &text_width, bool with_time = false);

// The narrowest width with room for a plot, or 0 when not even kMaxSide has.
int smallest_width(AxisRange y, const std::string &variable, const ColourRange &colours,
                   const TextWidth &text_width, bool with_time = false);

// As the two above, and the x axis's numbers find room too: layout gives
// each axis at least two numbers. Without x, a width near the smallest may
// leave room for only one of long x numbers (100000 to 300000 at 200 px).
bool room_for_plot(int width, AxisRange x, AxisRange y, const std::string &variable,
                   const ColourRange &colours, const TextWidth &text_width, bool with_time = false);
int smallest_width(AxisRange x, AxisRange y, const std::string &variable,
                   const ColourRange &colours, const TextWidth &text_width, bool with_time = false);

// Everything's place in a picture `width` pixels wide whose plot box shows
// x by y at one scale, with a legend of `variable` over `colours`; nullopt
// when room_for_plot without x says no, or when a range is not finite with
// low < high or is so narrow (under some 1e-305) that its pixels a unit are
// not a double.
std::optional<Layout> layout(int width, AxisRange x, AxisRange y, const std::string &variable,
                             const ColourRange &colours, const TextWidth &text_width,
                             bool with_time = false);
