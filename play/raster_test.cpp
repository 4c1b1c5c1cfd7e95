#include "raster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

// A frame's arrays, kept for the FrameView that draw_frame takes.
struct Mesh {
    std::vector<double> coordinates;
    std::vector<std::int64_t> nodes;
    int nodes_per_cell = 4;
    std::vector<double> values;

    FrameView view() const { return {coordinates, nodes, nodes_per_cell, values}; }
    std::int64_t add_point(double x, double y, double value) {
        coordinates.insert(coordinates.end(), {x, y, 0.0});
        values.push_back(value);
        return static_cast<std::int64_t>(values.size()) - 1;
    }
};

// What no drawing writes: every pixel outside the box must keep it.
constexpr Rgb kSentinel = {1, 2, 3};

Picture blank_picture(int width, int height) {
    Picture p;
    p.width = width;
    p.height = height;
    p.rgb.resize(std::size_t{3} * width * height);
    for (std::size_t i = 0; i < p.rgb.size(); i += 3) {
        p.rgb[i] = kSentinel[0];
        p.rgb[i + 1] = kSentinel[1];
        p.rgb[i + 2] = kSentinel[2];
    }
    return p;
}

Rgb pixel(const Picture &p, int x, int y) {
    const std::size_t i = 3 * (static_cast<std::size_t>(y) * p.width + x);
    return {p.rgb[i], p.rgb[i + 1], p.rgb[i + 2]};
}

// Pixel (i, j) of the box in the picture.
Rgb box_pixel(const Picture &p, const PlotView &v, int i, int j) {
    return pixel(p, v.left + i, v.top + j);
}

// The frame's x and y of a box pixel's centre, and of a place in box pixels.
double centre_x(const PlotView &v, double i) {
    return v.x_low + (i + 0.5) / v.scale;
}
double centre_y(const PlotView &v, double j) {
    return v.y_low + (v.height - j - 0.5) / v.scale;
}
double world_x(const PlotView &v, double px) {
    return v.x_low + px / v.scale;
}
double world_y(const PlotView &v, double py) {
    return v.y_low + (v.height - py) / v.scale;
}

void expect_outside_untouched(const Picture &p, const PlotView &v) {
    int touched = 0;
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            const bool in_box =
                x >= v.left && x < v.left + v.width && y >= v.top && y < v.top + v.height;
            touched += !in_box && pixel(p, x, y) != kSentinel;
        }
    }
    EXPECT_EQ(touched, 0);
}

bool near_colour(const Rgb &a, const Rgb &b) {
    for (int c = 0; c < 3; ++c) {
        if (std::abs(int{a[c]} - int{b[c]}) > 1) {
            return false;
        }
    }
    return true;
}

std::string show(const Rgb &c) {
    return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
}

// A deterministic shake of a node, at most `amount` either way.
double shake(int i, int j, int axis, double amount) {
    const double h = std::sin(12.9898 * i + 78.233 * j + 37.719 * axis) * 43758.5453;
    return amount * (2 * (h - std::floor(h)) - 1);
}

struct GridShape {
    std::vector<double> xs, ys; // the grid's lines
    double jitter = 0;          // of inner nodes, in parts of the smaller spacing
    bool triangles = false;     // each quad cut along b to d into two triangle cells
    bool clockwise = false;     // corners in the other order
};

std::vector<double> lines(double from, double to, int n) {
    std::vector<double> l;
    for (int k = 0; k <= n; ++k) {
        l.push_back(from + (to - from) * k / n);
    }
    return l;
}

Mesh grid(const GridShape &shape, const std::function<double(double, double)> &value) {
    Mesh m;
    const int nx = static_cast<int>(shape.xs.size()), ny = static_cast<int>(shape.ys.size());
    double spacing = HUGE_VAL;
    for (std::size_t k = 1; k < shape.xs.size(); ++k) {
        spacing = std::min(spacing, shape.xs[k] - shape.xs[k - 1]);
    }
    for (std::size_t k = 1; k < shape.ys.size(); ++k) {
        spacing = std::min(spacing, shape.ys[k] - shape.ys[k - 1]);
    }
    for (int j = 0; j < ny; ++j) {
        for (int i = 0; i < nx; ++i) {
            double x = shape.xs[i], y = shape.ys[j];
            if (i > 0 && j > 0 && i + 1 < nx && j + 1 < ny) {
                x += shake(i, j, 0, shape.jitter * spacing);
                y += shake(i, j, 1, shape.jitter * spacing);
            }
            m.add_point(x, y, value(x, y));
        }
    }
    m.nodes_per_cell = shape.triangles ? 3 : 4;
    for (int j = 0; j + 1 < ny; ++j) {
        for (int i = 0; i + 1 < nx; ++i) {
            const std::int64_t a = j * nx + i, b = a + 1, c = a + 1 + nx, d = a + nx;
            std::vector<std::vector<std::int64_t>> cells;
            if (shape.triangles) {
                cells = {{a, b, d}, {b, c, d}};
            } else {
                cells = {{a, b, c, d}};
            }
            for (auto &cell : cells) {
                if (shape.clockwise) {
                    std::reverse(cell.begin() + 1, cell.end());
                }
                m.nodes.insert(m.nodes.end(), cell.begin(), cell.end());
            }
        }
    }
    return m;
}

PlotView box(int left, int top, int width, int height, double scale) {
    PlotView v;
    v.left = left;
    v.top = top;
    v.width = width;
    v.height = height;
    v.scale = scale;
    return v;
}

} // namespace

// A field linear in x and y is interpolated exactly, whatever the cells:
// every pixel centre in the domain takes the colour of the field there,
// every other pixel of the box is white.
TEST(RasterLinearField, ColourOfTheFieldInsideWhiteOutside) {
    // 5 pixels a unit: the domain [1, 11] x [1, 8] ends on pixel edges, its
    // cells of half a unit have edges through pixel centres.
    const PlotView view = box(7, 5, 60, 45, 5);
    const auto field = [](double x, double y) { return 0.3 + 0.07 * x - 0.05 * y; };
    const ColourRange range{-0.1, 1.1};
    struct Case {
        const char *name;
        GridShape shape;
    };
    const std::vector<double> xs = lines(1, 11, 20), ys = lines(1, 8, 14);
    const Case cases[] = {
        {"regular quads", {xs, ys, 0, false, false}},
        {"skewed quads", {xs, ys, 0.2, false, false}},
        {"skewed quads clockwise", {xs, ys, 0.2, false, true}},
        {"triangles", {xs, ys, 0.2, true, false}},
        {"triangles clockwise", {xs, ys, 0.2, true, true}},
        {"cells smaller than a pixel", {lines(1, 11, 130), lines(1, 8, 90), 0.2, false, false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Mesh mesh = grid(c.shape, field);
        Picture picture = blank_picture(80, 60);
        draw_frame(mesh.view(), view, range, picture);
        int wrong = 0;
        for (int j = 0; j < view.height; ++j) {
            for (int i = 0; i < view.width; ++i) {
                const double x = centre_x(view, i), y = centre_y(view, j);
                const bool inside = x > 1 && x < 11 && y > 1 && y < 8;
                const Rgb want = inside ? jet_colour(field(x, y), range) : kWhite;
                const Rgb got = box_pixel(picture, view, i, j);
                if (!near_colour(got, want) && wrong++ < 5) {
                    ADD_FAILURE() << "pixel " << i << "," << j << ": " << show(got) << " for "
                                  << show(want);
                }
            }
        }
        EXPECT_EQ(wrong, 0);
        expect_outside_untouched(picture, view);
    }
}

// Either winding of the same cells gives the same bytes.
TEST(RasterLinearField, BothWindingsTheSamePicture) {
    const PlotView view = box(3, 4, 50, 40, 4);
    const auto field = [](double x, double y) { return std::sin(x) * std::cos(0.7 * y); };
    for (const bool triangles : {false, true}) {
        SCOPED_TRACE(triangles ? "triangles" : "quads");
        GridShape shape{lines(0.5, 12, 37), lines(0.5, 9.5, 29), 0.25, triangles, false};
        const Mesh forward = grid(shape, field);
        shape.clockwise = true;
        const Mesh backward = grid(shape, field);
        Picture a = blank_picture(60, 50), b = blank_picture(60, 50);
        draw_frame(forward.view(), view, ColourRange{-1, 1}, a);
        draw_frame(backward.view(), view, ColourRange{-1, 1}, b);
        EXPECT_TRUE(a.rgb == b.rgb);
    }
}

namespace {

// How many of the mesh's cells draw each pixel of the box: each cell drawn
// alone in a frame of its own.
std::vector<int> cover_counts(const Mesh &mesh, const PlotView &view, int width, int height) {
    std::vector<int> counts(std::size_t{static_cast<std::size_t>(view.width)} * view.height, 0);
    Mesh one = mesh;
    const JetTable colours = make_jet_table(ColourRange{-1, 1});
    const std::size_t per_cell = mesh.nodes_per_cell;
    for (std::size_t cell = 0; cell * per_cell < mesh.nodes.size(); ++cell) {
        one.nodes.assign(mesh.nodes.begin() + cell * per_cell,
                         mesh.nodes.begin() + (cell + 1) * per_cell);
        Picture picture = blank_picture(width, height);
        draw_frame(one.view(), view, colours, picture);
        for (int j = 0; j < view.height; ++j) {
            for (int i = 0; i < view.width; ++i) {
                counts[j * view.width + i] += box_pixel(picture, view, i, j) != kWhite;
            }
        }
    }
    return counts;
}

} // namespace

// Of cells that share an edge or a corner, exactly one draws a pixel whose
// centre lies on it, also for cells smaller than a pixel: every pixel
// centre in the domain is drawn once, and no other.
TEST(RasterCoverage, EveryCentreInsideDrawnOnce) {
    // Half a pixel apart, between outer lines that miss the centres: most
    // corners and edges lie on pixel centres.
    std::vector<double> on_centres = {0.2};
    for (int k = 0; k <= 46; ++k) {
        on_centres.push_back(0.5 + 0.5 * k);
    }
    on_centres.push_back(23.8);
    struct Case {
        const char *name;
        GridShape shape;
        double low, high; // the domain, in box pixels both ways
    };
    const Case cases[] = {
        {"corners on centres", {on_centres, on_centres, 0, false, false}, 0.2, 23.8},
        {"corners on centres, triangles", {on_centres, on_centres, 0, true, false}, 0.2, 23.8},
        {"corners on centres, clockwise", {on_centres, on_centres, 0, false, true}, 0.2, 23.8},
        {"shaken, smaller than a pixel",
         {lines(3, 21, 47), lines(3, 21, 47), 0.3, false, false},
         3,
         21},
        {"shaken triangles", {lines(3, 21, 31), lines(3, 21, 31), 0.3, true, true}, 3, 21},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // One unit a pixel and y up from the box's bottom: the grid's lines
        // in box pixels, y mirrored, which the domain's square ignores.
        const PlotView view = box(2, 3, 24, 24, 1);
        const Mesh mesh = grid(c.shape, [](double, double) { return 0.0; });
        const std::vector<int> counts = cover_counts(mesh, view, 30, 30);
        int wrong = 0;
        for (int j = 0; j < view.height; ++j) {
            for (int i = 0; i < view.width; ++i) {
                const double x = centre_x(view, i), y = centre_y(view, j);
                const bool inside = x > c.low && x < c.high && y > c.low && y < c.high;
                const int got = counts[j * view.width + i];
                if (got != (inside ? 1 : 0) && wrong++ < 5) {
                    ADD_FAILURE() << "pixel " << i << "," << j << " drawn " << got << " times";
                }
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

// A cell that touches a value that is not a number, or infinite, is grey
// whole; its neighbours keep their colours.
TEST(RasterMissing, CellsOfAMissingCornerGrey) {
    // Cells of 4 x 4 pixels; the centres, shifted off the quarters, miss
    // the cells' edges and diagonals.
    PlotView view = box(1, 1, 40, 32, 4);
    view.x_low = view.y_low = -0.01;
    const ColourRange range{0, 20};
    for (const double missing : {std::numeric_limits<double>::quiet_NaN(), HUGE_VAL, -HUGE_VAL}) {
        SCOPED_TRACE(missing);
        for (const bool triangles : {false, true}) {
            SCOPED_TRACE(triangles ? "triangles" : "quads");
            Mesh mesh = grid({lines(0, 10, 10), lines(0, 8, 8), 0, triangles, false},
                             [](double x, double y) { return x + y; });
            // Node (3, 2), at x = 3, y = 2.
            mesh.values[2 * 11 + 3] = missing;
            Picture picture = blank_picture(42, 34);
            draw_frame(mesh.view(), view, range, picture);
            int wrong = 0;
            for (int j = 0; j < view.height; ++j) {
                for (int i = 0; i < view.width; ++i) {
                    const double x = centre_x(view, i), y = centre_y(view, j);
                    // The cells around the node: the four quads, or the six
                    // triangles of a b-d cut (all but the lower left's upper
                    // half and the upper right's lower half).
                    bool grey = std::fabs(x - 3) < 1 && std::fabs(y - 2) < 1;
                    if (triangles && grey) {
                        const double fx = x - std::floor(x), fy = y - std::floor(y);
                        grey = !(x < 3 && y < 2 && fx + fy < 1) && !(x > 3 && y > 2 && fx + fy > 1);
                    }
                    const Rgb want = grey ? kMissingColour : jet_colour(x + y, range);
                    const Rgb got = box_pixel(picture, view, i, j);
                    if (!near_colour(got, want) && wrong++ < 5) {
                        ADD_FAILURE() << "pixel " << i << "," << j << ": " << show(got) << " for "
                                      << show(want);
                    }
                }
            }
            EXPECT_EQ(wrong, 0);
            expect_outside_untouched(picture, view);
        }
    }
}

// Cells with corners millions of pixels away, or further than a double
// holds in pixels, are clipped to the box, not clamped: the pixels inside
// their edges' lines are drawn, once, in the field's colours, and nothing
// beyond the box.
TEST(RasterFarCells, ClippedToTheBox) {
    const PlotView view = box(5, 6, 40, 30, 2);
    const ColourRange range{-2, 5.5};
    const auto field = [](double x, double y) { return 0.25 * x - 0.125 * y; };
    // A corner in box pixels (y down), and for a far one the direction it
    // lies in from there. Edges from the apex (10.5, 12) run at slope 2,
    // which a corner clamped to a square would bend, or down the column of
    // centres x = 10.5; elsewhere they pass between centres.
    struct Corner {
        double x, y, dx = 0, dy = 0;
    };
    constexpr double ax = 10.5, ay = 12;
    struct Case {
        const char *name;
        std::vector<std::vector<Corner>> cells;
        std::function<bool(double, double)> inside; // of a centre in box pixels
        bool uniform; // one value, the field's at the apex, for corners all far
    };
    const auto wedge = [](double x, double y) { return y - ay > 2 * std::fabs(x - ax); };
    const Case cases[] = {
        {"wedge", {{{ax, ay}, {ax, ay, 0.5, 1}, {ax, ay, -0.5, 1}}}, wedge, false},
        {"wedge in halves",
         {{{ax, ay}, {ax, ay, 0.5, 1}, {ax, ay, 0, 1}},
          {{ax, ay}, {ax, ay, 0, 1}, {ax, ay, -0.5, 1}}},
         wedge,
         false},
        // The wedge below y = 20.25: a quad of two near and two far corners,
        // cut along a near corner's edge to a far one.
        {"quad",
         {{{ax + 4.125, 20.25}, {ax, ay, 0.5, 1}, {ax, ay, -0.5, 1}, {ax - 4.125, 20.25}}},
         [&](double x, double y) { return wedge(x, y) && y > 20.25; },
         false},
        // All corners far: the whole box, in two triangles that share the
        // line x = 10.5.
        {"cover",
         {{{ax, ay, 0, -1}, {ax, ay, 1, 0}, {ax, ay, 0, 1}},
          {{ax, ay, 0, -1}, {ax, ay, 0, 1}, {ax, ay, -1, 0}}},
         [](double, double) { return true; },
         true},
        {"beyond the right",
         {{{ax, ay, 1, 0}, {ax, ay, 1, 0.1}, {ax, ay, 1.1, 0}}},
         [](double, double) { return false; },
         true},
    };
    // Pixels away: the last beyond a double in pixels, placed in the
    // frame's numbers at 1.5e308 a unit of direction.
    for (const double far : {1e7, 1e300, HUGE_VAL}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(far));
            Mesh mesh;
            const double apex_value = field(world_x(view, ax), world_y(view, ay));
            for (const auto &cell : c.cells) {
                mesh.nodes_per_cell = static_cast<int>(cell.size());
                for (const Corner &k : cell) {
                    double x = world_x(view, k.x), y = world_y(view, k.y);
                    if (far == HUGE_VAL) {
                        x += 1.5e308 * k.dx;
                        y -= 1.5e308 * k.dy;
                    } else if (k.dx != 0 || k.dy != 0) {
                        x = world_x(view, k.x + far * k.dx);
                        y = world_y(view, k.y + far * k.dy);
                    }
                    mesh.nodes.push_back(
                        mesh.add_point(x, y, c.uniform ? apex_value : field(x, y)));
                }
            }
            Picture picture = blank_picture(50, 40);
            draw_frame(mesh.view(), view, range, picture);
            expect_outside_untouched(picture, view);
            const std::vector<int> counts = cover_counts(mesh, view, 50, 40);
            int wrong = 0;
            for (int j = 0; j < view.height; ++j) {
                for (int i = 0; i < view.width; ++i) {
                    const bool inside = c.inside(i + 0.5, j + 0.5);
                    const double value =
                        c.uniform ? apex_value : field(centre_x(view, i), centre_y(view, j));
                    const Rgb want = inside ? jet_colour(value, range) : kWhite;
                    const Rgb got = box_pixel(picture, view, i, j);
                    const int count = counts[j * view.width + i];
                    if ((!near_colour(got, want) || count != (inside ? 1 : 0)) && wrong++ < 5) {
                        ADD_FAILURE() << "pixel " << i << "," << j << ": " << show(got) << " for "
                                      << show(want) << ", drawn " << count << " times";
                    }
                }
            }
            EXPECT_EQ(wrong, 0);
        }
    }
}

// No cells, or no points: a white box and nothing else touched.
TEST(RasterEmpty, WhiteBox) {
    const PlotView view = box(2, 3, 10, 7, 3);
    Mesh points_only;
    points_only.add_point(1, 1, 0);
    for (const Mesh &mesh : {Mesh{}, points_only}) {
        Picture picture = blank_picture(15, 12);
        draw_frame(mesh.view(), view, ColourRange{0, 1}, picture);
        for (int j = 0; j < view.height; ++j) {
            for (int i = 0; i < view.width; ++i) {
                EXPECT_EQ(box_pixel(picture, view, i, j), kWhite);
            }
        }
        expect_outside_untouched(picture, view);
    }
}

// The table's colours are jet_colour's, to the byte, over ranges from tiny
// to huge and values below, across and beyond them.
TEST(RasterColourTable, SameBytesAsTheMap) {
    const ColourRange ranges[] = {
        {-1, 1},           {0, 1e-300},       {1e6, 1e6 + 1e-6}, {-1e308, 1e308},
        {3.7, 3.70000001}, {-2e-310, 1e-310}, {0, 5e-324},
    };
    for (const ColourRange &range : ranges) {
        SCOPED_TRACE(std::to_string(range.low) + " to " + std::to_string(range.high));
        const JetTable table = make_jet_table(range);
        const double half_span = range.high / 2 - range.low / 2;
        int wrong = 0;
        const auto check = [&](double value) {
            if (table_colour(table, value) != jet_colour(value, range) && wrong++ < 5) {
                ADD_FAILURE() << "value " << value;
            }
        };
        // Across the range and a tenth beyond; about each change of colour
        // there, the doubles on both sides of it, found by halving.
        double before = range.low - 0.1 * 2 * half_span;
        for (int k = -19999; k <= 220000; ++k) {
            const double value = range.low + (k / 200000.0) * 2 * half_span;
            check(value);
            double lo = before, hi = value;
            before = value;
            if (jet_colour(lo, range) == jet_colour(hi, range)) {
                continue;
            }
            for (int halving = 0; halving < 80; ++halving) {
                const double middle = lo / 2 + hi / 2;
                if (middle <= lo || middle >= hi) {
                    break;
                }
                (jet_colour(middle, range) == jet_colour(lo, range) ? lo : hi) = middle;
            }
            for (double v = lo, n = 0; n < 4; v = std::nextafter(v, -HUGE_VAL), ++n) {
                check(v);
            }
            for (double v = hi, n = 0; n < 4; v = std::nextafter(v, HUGE_VAL), ++n) {
                check(v);
            }
        }
        // Each bin's edges and the doubles about them.
        for (int k = 0; k <= JetTable::kBins; ++k) {
            const double edge = range.low + (2.0 * k / JetTable::kBins) * half_span;
            check(edge);
            check(std::nextafter(edge, -HUGE_VAL));
            check(std::nextafter(edge, HUGE_VAL));
        }
        for (const double v :
             {range.low, range.high, -HUGE_VAL, HUGE_VAL, std::numeric_limits<double>::quiet_NaN(),
              0.0, -0.0, std::numeric_limits<double>::max(), -std::numeric_limits<double>::max()}) {
            check(v);
        }
        EXPECT_EQ(wrong, 0);
    }
}
