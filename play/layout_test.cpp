/*
 * Checks the layout of a plot with its axes, legend and optional time band by its geometry,
 * without drawing anything. Most of the general conditions stand in check, which the first test
 * runs over combinations of text measure, shape, colour range, time band and width, and which a
 * later test runs again near the limits of a double. For it, small helpers turn strokes and frames
 * into boxes that can be compared, and numbers_of sorts the labels by where they stand. The other
 * tests pin down exact texts, positions or refusals for chosen inputs.
 */
#include "layout.h"

#include "decor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>

namespace {

// A range from -kLargest to kLargest has a width that overflows to infinity. This is why the
// arithmetic below takes high / 2 - low / 2 and doubles only after scaling.
constexpr double kLargest = std::numeric_limits<double>::max();

// Text as wide as a sans serif's digits are at most: the layout's tests
// need no font to hold.
double fixed_width(const std::string &text, int size) {
    // The width grows with the count of bytes and with the size: at size 14, the font of a 650
    // wide image, "0.5" is 0.6 * 14 * 3 = 25.2 wide.
    return 0.6 * size * static_cast<double>(text.size());
}

// The name only tells a failing case apart in the trace; the ranges are what layout() is given.
struct Shape {
    const char *name;
    AxisRange x, y;
};

// Besides extreme ratios of the sides, the last rows vary the numbers' texts: long ones, small
// fractions, and ends such as 0.3 and 1.7 that need not fall on a round step.
const Shape kShapes[] = {
    {"2:1", {0, 2}, {0, 1}},
    {"1:20", {0, 1}, {0, 20}},
    {"20:1", {0, 20}, {0, 1}},
    {"1000:1", {0, 1000}, {0, 1}},
    {"1:1000", {0, 1}, {0, 1000}},
    {"1:1", {-5, 5}, {-5, 5}},
    {"large numbers", {100000, 300000}, {-20000, 50000}},
    {"small numbers", {-0.003, 0.012}, {0, 0.005}},
    {"odd ends", {0.3, 1.7}, {-0.25, 0.45}},
};

// The widths of these ranges run from a single step of a double, 1 to 1.0000000000000002, up to
// one whose high - low overflows.
const ColourRange kColours[] = {
    {0, 1},
    {1, 1 + 1e-12},
    {-1.79e308, 1.79e308},
    {-5.5, -4.5}, // -5 everywhere, as drawn_range widens it
    {1, 1.0000000000000002},
    {1e-6, 3.2e-6},
};

// 649, 650 and 651 lie around the width where a line is exactly one pixel by width / 650. The odd
// widths matter because the height must be even and no larger than the width: 333 allows 332 at
// most.
const int kWidths[] = {250, 333, 649, 650, 651, 1023, 2047, 4001, kMaxSide};

// Gives the trace in check its text, so that a failed condition shows the positions it was judged
// on.
std::string describe(const Layout &l) {
    std::ostringstream out;
    out << l.width << "x" << l.height << " plot " << l.plot.left << "," << l.plot.top << " "
        << l.plot.width << "x" << l.plot.height << "\n";
    for (const Label &label : l.labels) {
        out << "  '" << label.text << "' at " << label.x << "," << label.y << "\n";
    }
    return out.str();
}

// Asks for a gap of a whole pixel in at least one direction. Boxes that touch are not apart: one
// ending at 10 and one starting at 10.5 fail, while a start at 11 passes.
bool apart(const Box &a, const Box &b) {
    return a.right + 1 <= b.left || b.right + 1 <= a.left || a.bottom + 1 <= b.top ||
           b.bottom + 1 <= a.top;
}

// Touching the image's edge is allowed. A `top` above 0 keeps the box out of the band reserved for
// the time.
bool inside(const Box &b, const Layout &l, double top = 0) {
    return b.left >= 0 && b.top >= top && b.right <= l.width && b.bottom <= l.height;
}

// A line has no thickness of its own, so half the width is added on either side, across its
// direction only. From (10, 20) to (30, 20) at width 2 the box is 10, 19, 30, 21; the ends are not
// lengthened.
Box stroke(const Line &line, double width) {
    const double along_x = line.y0 == line.y1 ? width / 2 : 0;
    const double along_y = line.x0 == line.x1 ? width / 2 : 0;
    return {std::min(line.x0, line.x1) - along_y, std::min(line.y0, line.y1) - along_x,
            std::max(line.x0, line.x1) + along_y, std::max(line.y0, line.y1) + along_x};
}

// The frame lies outside the given pixels, so a box at 100 that is 50 wide with a frame of 2
// reaches from 98 to 152.
Box framed(int left, int top, int width, int height, double frame) {
    return {left - frame, top - frame, left + width + frame, top + height + frame};
}

// The layout's numbers by what they label: the x numbers hang in one row
// below the plot (the lowest row of labels hung from their tops, titles
// aside), the legend's stand right of the bar, the y numbers left of the plot.
struct Numbers {
    // These point into the layout's own labels, so they must not outlive the Layout or a change to
    // its labels. Each list keeps the order of those labels.
    std::vector<const Label *> x, y, legend;
};

Numbers numbers_of(const Layout &l, const std::string &variable) {
    Numbers n;
    // Titles are told by their text alone and have to be left out first, since a title could
    // otherwise set the lowest row or be counted as a number.
    const auto title = [&](const Label &label) {
        return label.text == "x" || label.text == "y" || label.text == variable;
    };
    // Pixel y grows downwards, so the lowest row has the largest y. It takes a pass of its own,
    // because no label can be sorted before the row is known.
    double row = -1;
    for (const Label &label : l.labels) {
        if (!title(label) && label.valign == VAlign::top) {
            row = std::max(row, label.y);
        }
    }
    for (const Label &label : l.labels) {
        if (title(label)) {
            continue;
        }
        // Exact equality is enough, as `row` was copied from one of these labels. This test comes
        // before the one by x, which would count an x number left of the bar's right edge among
        // the y numbers.
        if (label.valign == VAlign::top && label.y == row) {
            n.x.push_back(&label);
        } else if (label.x >= l.bar_left + l.bar_width) {
            n.legend.push_back(&label);
        } else {
            n.y.push_back(&label);
        }
    }
    return n;
}

double value_of(const std::string &text) {
    // A text that does not start with a number gives 0 here.
    return std::strtod(text.c_str(), nullptr);
}

// Everything a layout must hold, whatever its ranges and width.
void check(const Layout &l, int width, AxisRange x, AxisRange y, const std::string &variable,
           const TextWidth &measure, bool with_time) {
    SCOPED_TRACE(describe(l));
    EXPECT_EQ(l.width, width);
    // Together these three bounds leave even heights from half the width to the width: 651 allows
    // 326 to 650.
    EXPECT_EQ(l.height % 2, 0);
    EXPECT_GE(2 * l.height, width);
    EXPECT_LE(l.height, width);
    // Width 250 would give 5 by the division and is held at 8; 650 gives 13.54, so 14.
    EXPECT_EQ(l.font, std::max(8, static_cast<int>(std::lround(width / 48.0))));
    // Width 250 rounds to 0 and is held at 1, while 1023 gives 1.57, so 2.
    EXPECT_EQ(l.line_width, std::max(1, static_cast<int>(std::lround(width / 650.0))));

    // One scale on both axes, the ranges centred in the box.
    const PlotView &p = l.plot;
    // These three stop the function on failure, because the conditions below divide by the scale.
    ASSERT_GE(p.width, 1);
    ASSERT_GE(p.height, 1);
    ASSERT_GT(p.scale, 0);
    // The scale is in pixels a unit, and the box has whole pixels, so it may differ from the exact
    // length by up to one. A range of 2 at scale 100.25 is 200.5 pixels, which a box of 200 or 201
    // satisfies.
    EXPECT_LE(std::abs(p.width - (x.high / 2 - x.low / 2) * p.scale * 2), 1);
    EXPECT_LE(std::abs(p.height - (y.high / 2 - y.low / 2) * p.scale * 2), 1);
    // Both sides are half of a centre, so that the sum of two large ends cannot overflow: on the
    // left that of the box in units, on the right that of the range.
    EXPECT_NEAR(p.x_low / 2 + p.width / (4 * p.scale), x.low / 4 + x.high / 4,
                1e-9 * (std::abs(x.low) + std::abs(x.high) + p.width / p.scale));
    EXPECT_NEAR(p.y_low / 2 + p.height / (4 * p.scale), y.low / 4 + y.high / 4,
                1e-9 * (std::abs(y.low) + std::abs(y.high) + p.height / p.scale));

    // Without a time the band is 0 and this is simply the image's top edge.
    const double top = l.time_band;
    const Box plot = framed(p.left, p.top, p.width, p.height, l.line_width);
    const Box bar = framed(l.bar_left, l.bar_top, l.bar_width, l.bar_height, l.line_width);
    EXPECT_TRUE(inside(plot, l, top));
    EXPECT_TRUE(inside(bar, l, top));
    EXPECT_TRUE(apart(plot, bar));
    for (const Line &line : l.lines) {
        EXPECT_TRUE(inside(stroke(line, l.line_width), l, top))
            << line.x0 << "," << line.y0 << " " << line.x1 << "," << line.y1;
    }
    // Holds the boxes of the labels already seen, so each pair of labels is compared once and no
    // label with itself.
    std::vector<Box> boxes;
    for (const Label &label : l.labels) {
        const Box box = label_box(label, l.font, measure);
        SCOPED_TRACE(label.text);
        EXPECT_TRUE(inside(box, l, top));
        EXPECT_TRUE(apart(box, plot));
        EXPECT_TRUE(apart(box, bar));
        for (const Line &line : l.lines) {
            EXPECT_TRUE(apart(box, stroke(line, l.line_width)))
                << line.x0 << "," << line.y0 << " " << line.x1 << "," << line.y1;
        }
        for (const Box &other : boxes) {
            EXPECT_TRUE(apart(box, other));
        }
        boxes.push_back(box);
        // No "-0", "-0.00" or "-0.0e+00".
        if (label.text[0] == '-') {
            // Negative zero compares equal to 0, so a text such as "-0.00" fails here although
            // strtod keeps its sign.
            EXPECT_NE(value_of(label.text), 0);
        }
    }

    const Numbers n = numbers_of(l, variable);
    // One number alone would not show a scale. For x this needs a width that leaves room for the x
    // numbers too; at a narrower one layout() may succeed with fewer than two.
    EXPECT_GE(n.x.size(), 2u);
    EXPECT_GE(n.y.size(), 2u);
    EXPECT_GE(n.legend.size(), 2u);
    // The legend's numbers read upwards, each unlike the next.
    for (std::size_t i = 1; i < n.legend.size(); ++i) {
        // Neighbours in the list are compared, so the layout must also list the legend's labels
        // from the lowest value to the highest.
        EXPECT_LT(n.legend[i]->y, n.legend[i - 1]->y);
        EXPECT_GT(value_of(n.legend[i]->text), value_of(n.legend[i - 1]->text))
            << n.legend[i - 1]->text << " then " << n.legend[i]->text;
    }
    // A centred number stands at its value, by the plot's own mapping, and
    // over its tick.
    for (const Label *label : n.x) {
        const double v = value_of(label->text);
        // A round value a hair outside the range, by rounding, may stand on its end.
        EXPECT_GE(v, x.low - (x.high / 2 - x.low / 2) * 1e-6);
        EXPECT_LE(v, x.high + (x.high / 2 - x.low / 2) * 1e-6);
        if (label->align == Align::centre) {
            // This is left + (v - x_low) * scale, taken in halves against overflow. With left 60,
            // x_low 0 and scale 200, the value 1.5 stands at 60 + 0.75 * 200 * 2 = 360.
            const double at = p.left + (v / 2 - p.x_low / 2) * p.scale * 2;
            // Half a pixel allows for rounding to a pixel, the line's width for a tick's own
            // thickness. Numbers aligned otherwise are not held to this position.
            EXPECT_NEAR(label->x, at, 0.5 + l.line_width);
            // The tick must share the label's x exactly, so the two have to come from the same
            // rounded position.
            EXPECT_TRUE(std::any_of(l.lines.begin(), l.lines.end(), [&](const Line &line) {
                return line.x0 == line.x1 && line.x0 == label->x;
            }));
        }
    }
    for (const Label *label : n.y) {
        const double v = value_of(label->text);
        EXPECT_GE(v, y.low - (y.high / 2 - y.low / 2) * 1e-6);
        EXPECT_LE(v, y.high + (y.high / 2 - y.low / 2) * 1e-6);
        if (label->valign == VAlign::centre) {
            // Values rise upwards but pixels downwards, so the distance is taken from the plot's
            // bottom. With top 40, height 200, y_low 0 and scale 200, the value 0.2 stands at 240
            // - 40 = 200.
            const double at = p.top + p.height - (v / 2 - p.y_low / 2) * p.scale * 2;
            EXPECT_NEAR(label->y, at, 0.5 + l.line_width);
        }
    }
    if (with_time) {
        EXPECT_GT(l.time_band, 0);
        // The layout is const, so a copy takes the sample time whose box is measured against the
        // band.
        Label time = l.time;
        time.text = "t = 0.012345";
        const Box box = label_box(time, l.font, measure);
        EXPECT_GE(box.top, 0);
        EXPECT_LE(box.bottom, l.time_band);
    } else {
        EXPECT_EQ(l.time_band, 0);
    }
}

// An ASSERT cannot stand in a function that returns a value, so a missing font is only reported
// here and each caller asserts the handle before using it.
FontHandle dejavu() {
    FontHandle font = load_font(kFontFile);
    EXPECT_TRUE(font) << kFontFile << " (Debian package fonts-dejavu-core)";
    return font;
}

// Two measures, nine shapes, six colour ranges and the time on or off make 216 combinations, each
// tried at up to ten widths.
TEST(Layout, HoldsAtEveryWidthForEveryShapeAndColourRange) {
    // Declared before the measures, so that it is destroyed after them.
    const FontHandle font = dejavu();
    ASSERT_TRUE(font);
    const TextWidth measures[] = {fixed_width, measured_in(*font)};
    for (const TextWidth &measure : measures) {
        for (const Shape &shape : kShapes) {
            for (const ColourRange &colours : kColours) {
                for (const bool with_time : {false, true}) {
                    const int smallest =
                        smallest_width(shape.x, shape.y, "v2", colours, measure, with_time);
                    // A result of 0 would mean that no width has room.
                    ASSERT_GT(smallest, 0);
                    std::vector<int> widths(std::begin(kWidths), std::end(kWidths));
                    // The tightest layout that must still succeed differs with each combination,
                    // so it joins the fixed widths.
                    widths.push_back(smallest);
                    for (int width : widths) {
                        SCOPED_TRACE(std::string(shape.name) + " at " + std::to_string(width) +
                                     " colours " + std::to_string(colours.low) + " to " +
                                     std::to_string(colours.high) +
                                     (with_time ? " with time" : ""));
                        // Below the smallest width a layout need not exist, or may lack x numbers,
                        // so the conditions are not asked of it.
                        if (width < smallest) {
                            continue;
                        }
                        const auto l =
                            layout(width, shape.x, shape.y, "v2", colours, measure, with_time);
                        ASSERT_TRUE(l);
                        check(*l, width, shape.x, shape.y, "v2", measure, with_time);
                    }
                }
            }
        }
    }
}

TEST(Layout, ATallDomainStandsInTheMiddleAndAFlatOneLiesAcross) {
    struct Case {
        AxisRange x, y;
        int width;
        bool fills_height;
    };
    const Case cases[] = {
        {{0, 1}, {0, 20}, 650, true},       {{0, 1}, {0, 20}, 250, true},
        {{0, 1}, {0, 20}, kMaxSide, true},  {{0, 20}, {0, 1}, 650, false},
        {{0, 20}, {0, 1}, kMaxSide, false}, {{0, 1000}, {0, 1}, 650, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.width);
        const auto l = layout(c.width, c.x, c.y, "v2", {0, 1}, fixed_width);
        ASSERT_TRUE(l);
        const PlotView &p = l->plot;
        // Between the plot's area and the bar lie two line widths and one font size: at 650 that
        // is 2 + 14 = 16 pixels.
        const int area_right = l->bar_left - 2 * static_cast<int>(l->line_width) - l->font;
        if (c.fills_height) {
            // The largest even height the width allows; a tall domain is limited by height and
            // takes all of it.
            EXPECT_EQ(l->height, c.width - c.width % 2);
            EXPECT_EQ(p.height, l->bar_height);
            EXPECT_EQ(p.top, l->bar_top);
            // Centred between the left margin and the area's right.
            EXPECT_LT(p.left + p.width, area_right);
        } else {
            // A flat domain is limited by width, so it reaches the area's right edge exactly and
            // is centred only vertically, to within a pixel.
            EXPECT_EQ(p.left + p.width, area_right);
            EXPECT_NEAR(p.top + p.height / 2.0, l->bar_top + l->bar_height / 2.0, 1);
        }
    }
}

// At 650 pixels for 1000 units a single row covers more than one unit, so the y range is thinner
// than a pixel and the height is held at 1.
TEST(Layout, AFlatDomainStillCoversPixelCentres) {
    const auto l = layout(650, {0, 1000}, {0, 1}, "v2", {0, 1}, fixed_width);
    ASSERT_TRUE(l);
    const PlotView &p = l->plot;
    EXPECT_EQ(p.height, 1);
    // The box's only row has its centre within the range.
    const double centre = p.y_low + 0.5 / p.scale;
    EXPECT_GT(centre, 0);
    EXPECT_LT(centre, 1);
}

TEST(Layout, LegendNumbersAtRoundLevels) {
    struct Case {
        ColourRange colours;
        std::vector<std::string> numbers; // from the lowest
    };
    // In all cases but the last the step is 1, 2, 2.5 or 5 times a power of ten and gives 11 to 15
    // numbers. For 0 to 7 it is 0.5, which makes 15.
    const Case cases[] = {
        {{0, 1}, {"0.0", "0.1", "0.2", "0.3", "0.4", "0.5", "0.6", "0.7", "0.8", "0.9", "1.0"}},
        {{-0.73696, 0.73724},
         {"-0.7", "-0.6", "-0.5", "-0.4", "-0.3", "-0.2", "-0.1", "0.0", "0.1", "0.2", "0.3", "0.4",
          "0.5", "0.6", "0.7"}},
        {{0, 7},
         {"0.0", "0.5", "1.0", "1.5", "2.0", "2.5", "3.0", "3.5", "4.0", "4.5", "5.0", "5.5", "6.0",
          "6.5", "7.0"}},
        {{95, 105}, {"95", "96", "97", "98", "99", "100", "101", "102", "103", "104", "105"}},
        {{1e-6, 3.2e-6},
         {"1.0e-06", "1.2e-06", "1.4e-06", "1.6e-06", "1.8e-06", "2.0e-06", "2.2e-06", "2.4e-06",
          "2.6e-06", "2.8e-06", "3.0e-06", "3.2e-06"}},
        // Digits enough that neighbours differ.
        {{1, 1 + 1e-12},
         {"1.0000000000000", "1.0000000000001", "1.0000000000002", "1.0000000000003",
          "1.0000000000004", "1.0000000000005", "1.0000000000006", "1.0000000000007",
          "1.0000000000008", "1.0000000000009", "1.0000000000010"}},
        {{-1.79e308, 1.79e308},
         {"-1.75e+308", "-1.50e+308", "-1.25e+308", "-1.00e+308", "-7.50e+307", "-5.00e+307",
          "-2.50e+307", "0", "2.50e+307", "5.00e+307", "7.50e+307", "1.00e+308", "1.25e+308",
          "1.50e+308", "1.75e+308"}},
        // No round level between the ends of a range one step of a double wide.
        {{1, 1.0000000000000002}, {"1", "1.0000000000000002"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.numbers.front());
        // Wide enough that no number gives way to its neighbour.
        const auto l = layout(kMaxSide, {0, 1}, {0, 1}, "v2", c.colours, fixed_width);
        ASSERT_TRUE(l);
        std::vector<std::string> numbers;
        // Naming a member of the returned Numbers in the loop's range keeps the whole temporary
        // alive until the loop ends.
        for (const Label *label : numbers_of(*l, "v2").legend) {
            numbers.push_back(label->text);
        }
        EXPECT_EQ(numbers, c.numbers);
    }
}

TEST(Layout, LegendNumbersKeepALineApart) {
    // 15 levels on a short bar: every other one, or fewer, is written.
    const auto l = layout(250, {0, 10}, {-5, 5}, "v2", {-0.73696, 0.73724}, fixed_width);
    ASSERT_TRUE(l);
    const Numbers n = numbers_of(*l, "v2");
    ASSERT_GE(n.legend.size(), 2u);
    EXPECT_LT(n.legend.size(), 15u);
    for (std::size_t i = 1; i < n.legend.size(); ++i) {
        EXPECT_GE(n.legend[i - 1]->y - n.legend[i]->y, line_height(l->font) + 1);
    }
}

// Both ends of -0.3 to 0.7 are themselves round levels, so numbers must stand exactly at the two
// ends of the bar.
TEST(Layout, TheBarSpansTheColoursFromItsBottomRowToItsTopRow) {
    const auto l = layout(650, {0, 2}, {0, 1}, "v2", {-0.3, 0.7}, fixed_width);
    ASSERT_TRUE(l);
    const Numbers n = numbers_of(*l, "v2");
    ASSERT_GE(n.legend.size(), 2u);
    EXPECT_EQ(n.legend.front()->text, "-0.3");
    // The lowest value belongs to the centre of the bar's last row, half a pixel above its bottom
    // edge, and the highest to the centre of the first row.
    EXPECT_EQ(n.legend.front()->y, l->bar_top + l->bar_height - 0.5);
    EXPECT_EQ(n.legend.back()->text, "0.7");
    EXPECT_EQ(n.legend.back()->y, l->bar_top + 0.5);
    EXPECT_EQ(l->colours.low, -0.3);
    EXPECT_EQ(l->colours.high, 0.7);
}

// Each axis has its own step although both share one scale: 0.5 over a range of 2, 0.2 over a
// range of 1. The lists are compared in order, from the lowest value.
TEST(Layout, AxisNumbersAtRoundSteps) {
    const auto l = layout(650, {0, 2}, {0, 1}, "v2", {-0.3, 0.7}, fixed_width);
    ASSERT_TRUE(l);
    const Numbers n = numbers_of(*l, "v2");
    std::vector<std::string> xs, ys;
    for (const Label *label : n.x) {
        xs.push_back(label->text);
    }
    for (const Label *label : n.y) {
        ys.push_back(label->text);
    }
    EXPECT_EQ(xs, (std::vector<std::string>{"0.0", "0.5", "1.0", "1.5", "2.0"}));
    EXPECT_EQ(ys, (std::vector<std::string>{"0.0", "0.2", "0.4", "0.6", "0.8", "1.0"}));
}

TEST(Layout, TheTimeHasABandOfItsOwn) {
    const auto without = layout(650, {0, 2}, {0, 1}, "v2", {0, 1}, fixed_width);
    const auto with = layout(650, {0, 2}, {0, 1}, "v2", {0, 1}, fixed_width, true);
    ASSERT_TRUE(without);
    ASSERT_TRUE(with);
    EXPECT_EQ(without->time_band, 0);
    EXPECT_GE(with->time_band, line_height(with->font));
    for (const Label &label : with->labels) {
        EXPECT_GE(label_box(label, with->font, fixed_width).top, with->time_band) << label.text;
    }
    EXPECT_EQ(with->time.align, Align::centre);
    // The time is centred over the plot, not over the whole image, which also holds the legend.
    EXPECT_NEAR(with->time.x, with->plot.left + with->plot.width / 2.0, 1);
}

TEST(Layout, TheSmallestWidthIsTheFirstWithRoom) {
    const FontHandle font = dejavu();
    ASSERT_TRUE(font);
    const TextWidth measures[] = {fixed_width, measured_in(*font)};
    for (const TextWidth &measure : measures) {
        for (const Shape &shape : kShapes) {
            for (const ColourRange &colours : kColours) {
                for (const bool with_time : {false, true}) {
                    SCOPED_TRACE(shape.name);
                    // This overload is not told the x range, so its answer covers the y axis and
                    // the legend only.
                    const int smallest =
                        smallest_width(shape.y, "hustota", colours, measure, with_time);
                    ASSERT_GT(smallest, 100);
                    ASSERT_LT(smallest, 650);
                    EXPECT_TRUE(
                        room_for_plot(smallest, shape.y, "hustota", colours, measure, with_time));
                    // One pixel less must fail, both here and in layout(), so the two have to
                    // agree on the border from either side.
                    EXPECT_FALSE(room_for_plot(smallest - 1, shape.y, "hustota", colours, measure,
                                               with_time));
                    EXPECT_TRUE(
                        layout(smallest, shape.x, shape.y, "hustota", colours, measure, with_time));
                    EXPECT_FALSE(layout(smallest - 1, shape.x, shape.y, "hustota", colours, measure,
                                        with_time));
                    // With room for the x numbers too: perhaps wider.
                    const int with_x =
                        smallest_width(shape.x, shape.y, "hustota", colours, measure, with_time);
                    // Asking for the x numbers as well can only raise the smallest width, never
                    // lower it.
                    ASSERT_GE(with_x, smallest);
                    ASSERT_LT(with_x, 650);
                    EXPECT_TRUE(room_for_plot(with_x, shape.x, shape.y, "hustota", colours, measure,
                                              with_time));
                    EXPECT_FALSE(room_for_plot(with_x - 1, shape.x, shape.y, "hustota", colours,
                                               measure, with_time));
                }
            }
        }
    }
}

// layout() itself accepts the smaller width and then writes fewer than two x numbers. A caller
// that needs them has to ask with the x range.
TEST(Layout, LongXNumbersAskForMoreThanTheYAxisAndLegend) {
    const AxisRange x{100000, 300000}, y{-20000, 50000};
    const ColourRange colours{1, 1 + 1e-12};
    const int smallest = smallest_width(y, "v2", colours, fixed_width);
    const int with_x = smallest_width(x, y, "v2", colours, fixed_width);
    EXPECT_GT(with_x, smallest);
    const auto l = layout(smallest, x, y, "v2", colours, fixed_width);
    ASSERT_TRUE(l);
    EXPECT_LT(numbers_of(*l, "v2").x.size(), 2u);
    EXPECT_FALSE(room_for_plot(smallest, x, y, "v2", colours, fixed_width));
}

TEST(Layout, NoRoomBeyondTheLargestSideNorForEmptyRanges) {
    EXPECT_FALSE(room_for_plot(kMaxSide + 1, {0, 1}, "v2", {0, 1}, fixed_width));
    EXPECT_FALSE(room_for_plot(0, {0, 1}, "v2", {0, 1}, fixed_width));
    EXPECT_FALSE(room_for_plot(-650, {0, 1}, "v2", {0, 1}, fixed_width));
    EXPECT_FALSE(layout(650, {1, 1}, {0, 1}, "v2", {0, 1}, fixed_width));
    EXPECT_FALSE(layout(650, {0, 1}, {2, 1}, "v2", {0, 1}, fixed_width));
    EXPECT_FALSE(layout(650, {0, NAN}, {0, 1}, "v2", {0, 1}, fixed_width));
    // A colour range with equal ends is refused too; drawn_range is what widens a single value
    // beforehand.
    EXPECT_FALSE(layout(650, {0, 1}, {0, 1}, "v2", {1, 1}, fixed_width));
    // A width that fits nothing at all.
    const TextWidth huge = [](const std::string &, int size) { return 1000.0 * size; };
    // Any text is 1000 font sizes wide, and the font is about width / 48, so it exceeds the image
    // about twenty times at any width. The answer 0 means that none fits.
    EXPECT_EQ(smallest_width({0, 1}, "v2", {0, 1}, huge), 0);
}

TEST(Layout, RangesAtTheDoublesLimitsFit) {
    const AxisRange wide{-kLargest, kLargest};
    const auto l = layout(650, wide, wide, "v2", {-kLargest, kLargest}, fixed_width);
    ASSERT_TRUE(l);
    check(*l, 650, wide, wide, "v2", fixed_width, false);
    // 1e-320 is subnormal and only about two thousand least steps above 0, yet the legend's
    // numbers must still differ and rise.
    const auto tiny_colours = layout(650, {0, 2}, {0, 1}, "v2", {0, 1e-320}, fixed_width);
    ASSERT_TRUE(tiny_colours);
    check(*tiny_colours, 650, {0, 2}, {0, 1}, "v2", fixed_width, false);
    // Pixels a unit that no double holds.
    EXPECT_FALSE(layout(650, {0, 1e-320}, {0, 1}, "v2", {0, 1}, fixed_width));
    // One pixel over 1e-320 units is already 1e320 pixels a unit, above the largest double of
    // about 1.8e308. Either axis alone is enough for a refusal.
    EXPECT_FALSE(layout(650, {0, 1}, {0, 1e-320}, "v2", {0, 1}, fixed_width));
}

TEST(LayoutDrawnRange, ScalesOneValueAndKeepsWithinTheDoubles) {
    struct Case {
        double low, high;
        std::optional<ColourRange> drawn;
    };
    // Half of this value rounds to 0, so the halved width of -tiniest to tiniest is 0 and the pair
    // is treated like the single value 0.
    const double tiniest = std::numeric_limits<double>::denorm_min();
    // A single value is widened by a tenth of its size to either side, 3 to 2.7 and 3.3, and 0 by
    // 1. At the largest double only the side that stays finite is widened.
    const Case cases[] = {
        {0, 1, ColourRange{0, 1}},
        {-0.73696, 0.73724, ColourRange{-0.73696, 0.73724}},
        {-5, -5, ColourRange{-5.5, -4.5}},
        {3, 3, ColourRange{2.7, 3.3}},
        {0, 0, ColourRange{-1, 1}},
        {-kLargest, kLargest, ColourRange{-kLargest, kLargest}},
        {kLargest, kLargest, ColourRange{kLargest - kLargest / 10, kLargest}},
        {-kLargest, -kLargest, ColourRange{-kLargest, -kLargest + kLargest / 10}},
        // Two values a least step apart: no scale tells them apart.
        {-tiniest, tiniest, ColourRange{-1, 1}},
        {INFINITY, -INFINITY, std::nullopt}, // no value found
        {2, 1, std::nullopt},
        {NAN, 1, std::nullopt},
        {0, INFINITY, std::nullopt},
        {-INFINITY, 0, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.low) + " to " + std::to_string(c.high));
        const auto drawn = drawn_range(c.low, c.high);
        // Stops on a mismatch, so that below both optionals hold a value whenever `drawn` does.
        ASSERT_EQ(drawn.has_value(), c.drawn.has_value());
        if (!drawn) {
            continue;
        }
        EXPECT_DOUBLE_EQ(drawn->low, c.drawn->low);
        EXPECT_DOUBLE_EQ(drawn->high, c.drawn->high);
        // Widening may only add to the range: no value may fall outside the colours.
        EXPECT_LE(drawn->low, c.low);
        EXPECT_GE(drawn->high, c.high);
        EXPECT_GT(drawn->high / 2 - drawn->low / 2, 0);
    }
}

TEST(LayoutLabelBox, StandsAsItsAlignmentSays) {
    struct Case {
        Align align;
        VAlign valign;
        Box box;
    };
    // "10" at size 10: 12 wide, a line 12 high.
    const Case cases[] = {
        {Align::left, VAlign::top, {100, 50, 112, 62}},
        {Align::centre, VAlign::centre, {94, 44, 106, 56}},
        {Align::right, VAlign::bottom, {88, 38, 100, 50}},
    };
    for (const Case &c : cases) {
        // The anchor is (100, 50) in each case, and the alignment says which point of the box lies
        // there: centred, the box runs from 100 - 6 = 94 to 106.
        const Box box = label_box({"10", 100, 50, c.align, c.valign}, 10, fixed_width);
        EXPECT_DOUBLE_EQ(box.left, c.box.left);
        EXPECT_DOUBLE_EQ(box.top, c.box.top);
        EXPECT_DOUBLE_EQ(box.right, c.box.right);
        EXPECT_DOUBLE_EQ(box.bottom, c.box.bottom);
    }
    // The exact values of 1.2 times the size are 9.6, 16.8 and 12, and a line takes whole pixels.
    EXPECT_EQ(line_height(8), 10);
    EXPECT_EQ(line_height(14), 17);
    EXPECT_EQ(line_height(10), 12);
}

} // namespace
