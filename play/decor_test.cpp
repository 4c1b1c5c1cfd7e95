/*
 * Checks the decoration by reading pixels back from real pictures, drawn with the DejaVu font file
 * that has to be installed. Layouts are made with the same font that draws them, and the tests
 * then compare the picture with the layout's own numbers: plot box, bar, frames, labels and lines.
 * Further tests cover repeatability, the time band, text widths and fonts that fail to load.
 */
#include "decor.h"

#include "colour_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace {

// An ASSERT cannot be used in a function that returns a value, so a missing font is only recorded
// here; callers assert the handle before they dereference it.
FontHandle dejavu() {
    FontHandle font = load_font(kFontFile);
    EXPECT_TRUE(font) << kFontFile << " (Debian package fonts-dejavu-core)";
    return font;
}

// Does no range check, so x and y must lie inside the picture. In a picture 650 wide, pixel (2, 1)
// starts at byte (650 + 2) * 3 = 1956.
Rgb pixel(const Picture &picture, int x, int y) {
    const std::size_t at = (static_cast<std::size_t>(y) * picture.width + x) * 3;
    return {picture.rgb[at], picture.rgb[at + 1], picture.rgb[at + 2]};
}

// Counts a pixel of a black glyph or line only when it is more than about half covered; paler
// anti-aliased edges do not count as ink.
bool dark(const Rgb &c) {
    return c[0] < 128 && c[1] < 128 && c[2] < 128;
}

bool within(double x, double y, const Box &box, double margin) {
    return x >= box.left - margin && x <= box.right + margin && y >= box.top - margin &&
           y <= box.bottom + margin;
}

// The area a horizontal or vertical line covers: half the width to each side and nothing past its
// ends, matching the butt caps in decorated. From (10, 20) to (50, 20) at width 2 it is left 10,
// top 19, right 50, bottom 21.
Box stroke(const Line &line, double width) {
    const double along_x = line.y0 == line.y1 ? width / 2 : 0;
    const double along_y = line.x0 == line.x1 ? width / 2 : 0;
    return {std::min(line.x0, line.x1) - along_y, std::min(line.y0, line.y1) - along_x,
            std::max(line.x0, line.x1) + along_y, std::max(line.y0, line.y1) + along_x};
}

struct Case {
    int width;
    AxisRange x, y;
    ColourRange colours;
    bool with_time;
};

// Besides ordinary ranges: a small and a large width, a colour range only 1e-12 wide, and an odd
// width with a time band whose colour range has an infinite span, which takes bar_value through
// its halved form.
const Case kCases[] = {
    {650, {0, 2}, {0, 1}, {-0.3, 0.7}, false},
    {650, {0, 1}, {0, 20}, {-0.3, 0.7}, false},
    {200, {0, 2}, {0, 1}, {-0.3, 0.7}, false},
    {1300, {0, 1000}, {0, 1}, {1, 1 + 1e-12}, false},
    {651, {-5, 5}, {-5, 5}, {-1.79e308, 1.79e308}, true},
};

TEST(Decor, DrawsTheAxesAndLegendAroundAWhitePlot) {
    const FontHandle font = dejavu();
    ASSERT_TRUE(font);
    const TextWidth measure = measured_in(*font);
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.width);
        const auto l = layout(c.width, c.x, c.y, "v2", c.colours, measure, c.with_time);
        ASSERT_TRUE(l);
        const Picture picture = decorated(*l, *font);
        ASSERT_EQ(picture.width, l->width);
        ASSERT_EQ(picture.height, l->height);
        ASSERT_EQ(picture.rgb.size(), static_cast<std::size_t>(l->width) * l->height * 3);

        const PlotView &p = l->plot;
        // The cells are drawn here later, so no line or text may touch even one pixel of the box.
        for (int y = p.top; y < p.top + p.height; ++y) {
            for (int x = p.left; x < p.left + p.width; ++x) {
                ASSERT_EQ(pixel(picture, x, y), kWhite) << x << "," << y;
            }
        }
        // The bar from the high colour in its top row to the low one in its
        // bottom row.
        const int bar_bottom = l->bar_top + l->bar_height - 1;
        for (int x = l->bar_left; x < l->bar_left + l->bar_width; ++x) {
            // Exact equality holds because bar_value returns the ends of the range unrounded and
            // fill_bar writes the bytes without blending.
            EXPECT_EQ(pixel(picture, x, l->bar_top), jet_colour(c.colours.high, c.colours));
            EXPECT_EQ(pixel(picture, x, bar_bottom), jet_colour(c.colours.low, c.colours));
        }
        // Crisp frames: the pixels just outside the plot box are black.
        const int frame = static_cast<int>(l->line_width);
        for (int y = p.top; y < p.top + p.height; ++y) {
            EXPECT_EQ(pixel(picture, p.left - frame, y), (Rgb{0, 0, 0}));
            EXPECT_EQ(pixel(picture, p.left + p.width + frame - 1, y), (Rgb{0, 0, 0}));
            // Plot rows below the bar's end are checked against the bar's last row instead.
            EXPECT_EQ(pixel(picture, l->bar_left - 1, std::min(y, bar_bottom)), (Rgb{0, 0, 0}));
        }
        for (int x = p.left; x < p.left + p.width; ++x) {
            EXPECT_EQ(pixel(picture, x, p.top - 1), (Rgb{0, 0, 0}));
            EXPECT_EQ(pixel(picture, x, p.top + p.height + frame - 1), (Rgb{0, 0, 0}));
        }
        // Ink in every label, and nowhere but in labels and lines.
        std::vector<Box> boxes;
        for (const Label &label : l->labels) {
            const Box box = label_box(label, l->font, measure);
            boxes.push_back(box);
            bool inked = false;
            for (int y = static_cast<int>(box.top); y < box.bottom && !inked; ++y) {
                for (int x = static_cast<int>(box.left); x < box.right && !inked; ++x) {
                    inked = dark(pixel(picture, x, y));
                }
            }
            EXPECT_TRUE(inked) << label.text;
        }
        for (const Line &line : l->lines) {
            boxes.push_back(stroke(line, l->line_width));
        }
        for (int y = 0; y < picture.height; ++y) {
            for (int x = 0; x < picture.width; ++x) {
                // The bar is neither a label nor a line, so its colours are left out of the search
                // for stray ink.
                const bool in_bar = x >= l->bar_left && x < l->bar_left + l->bar_width &&
                                    y >= l->bar_top && y <= bar_bottom;
                if (in_bar || !dark(pixel(picture, x, y))) {
                    continue;
                }
                const bool explained = std::any_of(boxes.begin(), boxes.end(), [&](const Box &b) {
                    // Tests the pixel's centre. The margin of one pixel allows for show_labels
                    // rounding the text to whole pixels and for glyphs that reach slightly past
                    // their advance width.
                    return within(x + 0.5, y + 0.5, b, 1);
                });
                ASSERT_TRUE(explained) << x << "," << y;
            }
        }
    }
}

// The font is loaded a second time, so equal bytes also show that nothing depends on one
// particular handle.
TEST(Decor, SamePictureEveryTime) {
    const FontHandle font = dejavu();
    ASSERT_TRUE(font);
    const auto l = layout(650, {0, 2}, {0, 1}, "v2", {-0.3, 0.7}, measured_in(*font));
    ASSERT_TRUE(l);
    const FontHandle again = dejavu();
    ASSERT_TRUE(again);
    EXPECT_EQ(decorated(*l, *font).rgb, decorated(*l, *again).rgb);
}

TEST(Decor, TheTimeIsWrittenOverItsBand) {
    const FontHandle font = dejavu();
    ASSERT_TRUE(font);
    const auto l = layout(650, {0, 2}, {0, 1}, "v2", {-0.3, 0.7}, measured_in(*font), true);
    ASSERT_TRUE(l);
    Picture picture = decorated(*l, *font);
    const Picture before = picture;
    // Whatever stood in the band goes.
    const std::size_t band = static_cast<std::size_t>(l->time_band) * picture.width * 3;
    for (std::size_t i = 0; i < band; i += 3) {
        picture.rgb[i] = 255;
        picture.rgb[i + 1] = 0;
        picture.rgb[i + 2] = 0;
    }
    draw_time(picture, *l, *font, "t = 0.0125");
    int inked = 0;
    for (int y = 0; y < l->time_band; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const Rgb c = pixel(picture, x, y);
            // Black text on white with grey anti-aliasing has equal channels, whereas a leftover
            // red pixel has 255 against 0.
            ASSERT_EQ(c[0], c[2]) << "a grey, not the red: " << x << "," << y;
            inked += dark(c) ? 1 : 0;
        }
    }
    EXPECT_GT(inked, 10);
    // Everything below the band must stay byte for byte as it was.
    EXPECT_TRUE(
        std::equal(picture.rgb.begin() + band, picture.rgb.end(), before.rgb.begin() + band));

    // Without a band, nothing changes.
    const auto plain = layout(650, {0, 2}, {0, 1}, "v2", {-0.3, 0.7}, measured_in(*font));
    ASSERT_TRUE(plain);
    Picture untouched = decorated(*plain, *font);
    const Picture copy = untouched;
    draw_time(untouched, *plain, *font, "t = 0.0125");
    EXPECT_EQ(untouched.rgb, copy.rgb);
}

TEST(Decor, MeasuresInTheFont) {
    const FontHandle font = dejavu();
    ASSERT_TRUE(font);
    EXPECT_EQ(text_width(*font, "", 14), 0);
    const double digit = text_width(*font, "0", 14);
    // Loose bounds, 5.6 to 11.2 pixels at size 14, which catch a wrong scale without fixing the
    // exact width of the glyph.
    EXPECT_GT(digit, 14 * 0.4);
    EXPECT_LT(digit, 14 * 0.8);
    // DejaVu's digits are all as wide; no hinting: widths grow with the size.
    EXPECT_DOUBLE_EQ(text_width(*font, "0123456789", 14), 10 * digit);
    // Doubling the size doubles the width only while metrics are unhinted; hinted advances would
    // be rounded to whole pixels. The tolerance covers floating-point rounding.
    EXPECT_NEAR(text_width(*font, "-0.25", 28), 2 * text_width(*font, "-0.25", 14), 1e-9);
    EXPECT_LT(text_width(*font, "1.0", 14), text_width(*font, "10.0", 14));
    const TextWidth measure = measured_in(*font);
    EXPECT_EQ(measure("v2", 20), text_width(*font, "v2", 20));
}

// A missing file, an empty path and a file with other contents must each give null, not a handle
// that fails later.
TEST(Decor, AFontThatCannotBeLoadedIsNull) {
    EXPECT_FALSE(load_font("/nonexistent/DejaVuSans.ttf"));
    EXPECT_FALSE(load_font(""));
    const std::string text = ::testing::TempDir() + "decor_not_a_font.ttf";
    // The unnamed stream closes at the end of this statement, so the text is in the file before
    // load_font opens it.
    std::ofstream(text) << "not a font\n";
    EXPECT_FALSE(load_font(text));
    std::remove(text.c_str());
}

} // namespace
