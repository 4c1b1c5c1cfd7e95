#include "raster.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

// Points are snapped to 1/256 of a pixel, and every inside test is made in
// integers on the snapped points, so that two cells evaluate the edge they
// share to the same numbers and the top-left rule gives each pixel on it
// to exactly one of them. Only cells with a corner beyond a few million
// pixels take the general path, which replaces such an edge by a stretch
// of its line near the box, the same stretch from both its cells; there a
// sliver thinner than a double can tell from a line may be left out.
// Colours come from a JetTable: jet_colour's bytes, exactly.

namespace {

constexpr int kSubBits = 8;
constexpr std::int64_t kUnit = std::int64_t{1} << kSubBits; // a pixel, snapped
constexpr std::int64_t kHalfUnit = kUnit / 2;

// A point within this many pixels of the tile's corner is snapped; its
// snapped coordinates stay within 2^29, which with a tile of at most
// 2^16 pixels keeps every edge function below 2^62.
constexpr double kNear = 1 << 21;
constexpr int kMaxTile = 1 << 16;
// A line further than this from the tile's centre leaves all the tile on
// one side; a nearer one crosses the square of near points in a chord of
// more than 3 million pixels, long enough to snap two of its points.
constexpr double kReach = 1 << 20;

constexpr std::int32_t kFar = INT32_MIN; // in Snapped::x: not snapped

struct Snapped {
    std::int32_t x, y;
};

// A piece of the plot box drawn with one origin: (x, y) is its corner in box
// pixels, `origin` the bytes of its first pixel.
struct Tile {
    int x, y, width, height;
    std::uint8_t *origin;
    std::size_t stride; // bytes a picture row
};

// A point's place in the tile's pixels (y down); huge or infinite far off.
struct TilePoint {
    double x, y;
};

TilePoint to_tile(double x, double y, const PlotView &view, const Tile &tile) {
    return {(x - view.x_low) * view.scale - tile.x,
            (view.height - (y - view.y_low) * view.scale) - tile.y};
}

// Rounds to the nearest snapped unit; |v| is within kNear.
std::int32_t snap(double v) {
    const double u = v * kUnit;
    return static_cast<std::int32_t>(u < 0 ? u - 0.5 : u + 0.5);
}

Snapped snap_point(const TilePoint &p) {
    if (std::fabs(p.x) <= kNear && std::fabs(p.y) <= kNear) {
        return {snap(p.x), snap(p.y)};
    }
    return {kFar, 0};
}

void put(std::uint8_t *pixel, const Rgb &c) {
    pixel[0] = c[0];
    pixel[1] = c[1];
    pixel[2] = c[2];
}

// E(P) = a * Px + b * Py + c, the edge from u to v crossed with P - u:
// positive on the inside once a triangle is turned so. A pixel on the edge
// (E = 0) belongs to it on a top or left edge: `k` is 0 there and 1
// elsewhere, and P is inside when E - k >= 0.
struct Edge {
    std::int64_t a, b, c, k;
};

Edge make_edge(std::int64_t ux, std::int64_t uy, std::int64_t vx, std::int64_t vy) {
    Edge e;
    e.a = uy - vy;
    e.b = vx - ux;
    e.c = -(e.a * ux + e.b * uy);
    // Rows grow downwards: a top edge runs to the right, a left one upwards.
    const bool top_left = e.a > 0 || (e.a == 0 && e.b > 0);
    e.k = top_left ? 0 : 1;
    return e;
}

// The edge function of u to v at (x, y), as make_edge's a x + b y + c.
std::int64_t edge_at(Snapped u, Snapped v, std::int64_t x, std::int64_t y) {
    return (std::int64_t{v.x} - u.x) * (y - u.y) - (std::int64_t{v.y} - u.y) * (x - u.x);
}

// make_edge's k for the edge from u to v.
std::int64_t edge_k(Snapped u, Snapped v) {
    const std::int32_t a = u.y - v.y;
    return a > 0 || (a == 0 && v.x > u.x) ? 0 : 1;
}

// The pixel rows and columns of the tile whose centres lie in [lo, hi]
// (snapped), empty when last < first.
struct Span {
    int first, last;
};

Span centres_within(std::int64_t lo, std::int64_t hi, int size) {
    // Centres are at kUnit * n + kHalfUnit; lo and hi lie within 2^30.
    const std::int64_t first = std::max<std::int64_t>(lo - kHalfUnit + kUnit - 1, 0) >> kSubBits;
    const std::int64_t last =
        hi < kHalfUnit ? -1 : std::min<std::int64_t>((hi - kHalfUnit) >> kSubBits, size - 1);
    return {static_cast<int>(first), static_cast<int>(last)};
}

// Writes the pixels of the tile whose centres the three edges hold, each
// in the colour `shade` gives from the three unbiased edge values there
// and the pixel's column and row.
template <class Shade>
void scan(const Tile &tile, const Edge (&e)[3], Span cols, Span rows, Shade shade) {
    const std::int64_t x0 = cols.first * kUnit + kHalfUnit;
    for (int j = rows.first; j <= rows.last; ++j) {
        const std::int64_t y = j * kUnit + kHalfUnit;
        std::int64_t e0 = e[0].a * x0 + e[0].b * y + e[0].c;
        std::int64_t e1 = e[1].a * x0 + e[1].b * y + e[1].c;
        std::int64_t e2 = e[2].a * x0 + e[2].b * y + e[2].c;
        std::uint8_t *pixel = tile.origin + j * tile.stride + cols.first * std::size_t{3};
        for (int i = cols.first; i <= cols.last; ++i) {
            if (((e0 - e[0].k) | (e1 - e[1].k) | (e2 - e[2].k)) >= 0) {
                put(pixel, shade(e0, e1, e2, i, j));
            }
            e0 += e[0].a * kUnit;
            e1 += e[1].a * kUnit;
            e2 += e[2].a * kUnit;
            pixel += 3;
        }
    }
}

// The value at a centre: each corner's weight is the value there of the
// edge it faces, over the triangle's (twice) area.
double interpolate(double v0, double v1, double v2, std::int64_t e0, std::int64_t e1,
                   std::int64_t e2, double per_area) {
    return (static_cast<double>(e0) * v0 + static_cast<double>(e1) * v1 +
            static_cast<double>(e2) * v2) *
           per_area;
}

// The common triangle: all three corners snapped. `v` null draws it grey.
void fill_snapped(const Tile &tile, Snapped p0, Snapped p1, Snapped p2, const double *v,
                  const JetTable &colours) {
    std::int64_t turn = edge_at(p0, p1, p2.x, p2.y);
    if (turn == 0) {
        return;
    }
    double v0 = v ? v[0] : 0, v1 = v ? v[1] : 0, v2 = v ? v[2] : 0;
    if (turn < 0) { // the other winding: the same triangle turned
        std::swap(p1, p2);
        std::swap(v1, v2);
        turn = -turn;
    }
    const double area = static_cast<double>(turn);
    const Span cols =
        centres_within(std::min({p0.x, p1.x, p2.x}), std::max({p0.x, p1.x, p2.x}), tile.width);
    const Span rows =
        centres_within(std::min({p0.y, p1.y, p2.y}), std::max({p0.y, p1.y, p2.y}), tile.height);
    if (cols.last < cols.first || rows.last < rows.first) {
        return;
    }
    if (cols.first == cols.last && rows.first == rows.last) {
        // Most triangles of a fine mesh hold one candidate centre at most:
        // the edge functions there straight, the same integers as scan's.
        const std::int64_t x = cols.first * kUnit + kHalfUnit;
        const std::int64_t y = rows.first * kUnit + kHalfUnit;
        const std::int64_t e0 = edge_at(p1, p2, x, y), e1 = edge_at(p2, p0, x, y),
                           e2 = edge_at(p0, p1, x, y);
        if (((e0 - edge_k(p1, p2)) | (e1 - edge_k(p2, p0)) | (e2 - edge_k(p0, p1))) >= 0) {
            put(tile.origin + rows.first * tile.stride + cols.first * std::size_t{3},
                v ? table_colour(colours, interpolate(v0, v1, v2, e0, e1, e2, 1.0 / area))
                  : kMissingColour);
        }
        return;
    }
    // Edge i faces corner i: its value there is that corner's weight.
    const Edge e[3] = {make_edge(p1.x, p1.y, p2.x, p2.y), make_edge(p2.x, p2.y, p0.x, p0.y),
                       make_edge(p0.x, p0.y, p1.x, p1.y)};
    if (!v) {
        scan(tile, e, cols, rows,
             [](std::int64_t, std::int64_t, std::int64_t, int, int) { return kMissingColour; });
        return;
    }
    const double per_area = 1.0 / area;
    scan(tile, e, cols, rows, [&](std::int64_t e0, std::int64_t e1, std::int64_t e2, int, int) {
        return table_colour(colours, interpolate(v0, v1, v2, e0, e1, e2, per_area));
    });
}

// ---- The general path: a corner far off, beyond the snapped square. ----

struct Corner {
    double wx, wy; // the frame's x, y
    TilePoint p;   // in the tile's pixels
    bool near;     // snapped: s holds it
    std::int64_t sx, sy;
};

// An edge as the tile sees it: a line through two snapped points, in the
// edge's direction, or, for a line far from the tile, the side of it the
// whole tile lies on (1: where E > 0, -1: where E < 0).
struct EdgeLine {
    bool line = false;
    bool degenerate = false;
    std::int64_t ux = 0, uy = 0, vx = 0, vy = 0;
    int side = 0;
};

EdgeLine reversed(EdgeLine e) {
    std::swap(e.ux, e.vx);
    std::swap(e.uy, e.vy);
    e.side = -e.side;
    return e;
}

EdgeLine degenerate_line() {
    EdgeLine e;
    e.degenerate = true;
    return e;
}

EdgeLine whole_side(double cross) {
    EdgeLine e;
    e.side = cross > 0 ? 1 : -1;
    return e;
}

// A point of a line on the edge of the square of near points, snapped as
// the corners are.
std::int64_t snap_clamped(double v) {
    return snap(std::clamp(v, -kNear, kNear));
}

// Scales (dx, dy) so that its larger component is 1 in size; false for 0.
bool normalise(double &dx, double &dy) {
    const double m = std::max(std::fabs(dx), std::fabs(dy));
    if (!(m > 0) || !std::isfinite(m)) {
        return false;
    }
    dx /= m;
    dy /= m;
    return true;
}

// Where the line from (x, y) along (dx, dy) leaves the square of near
// points, forwards (hi >= 0) and backwards (lo <= 0); (x, y) lies in it.
void chord(double x, double y, double dx, double dy, double &lo, double &hi) {
    lo = -HUGE_VAL;
    hi = HUGE_VAL;
    const double from[2] = {x, y};
    const double along[2] = {dx, dy};
    for (int axis = 0; axis < 2; ++axis) {
        if (along[axis] != 0) {
            const double a = (kNear - from[axis]) / along[axis];
            const double b = (-kNear - from[axis]) / along[axis];
            hi = std::min(hi, std::max(a, b));
            lo = std::max(lo, std::min(a, b));
        }
    }
}

// The line of an edge from the snapped corner n to the far corner f,
// n to f.
EdgeLine line_from_near(const Corner &n, const Corner &f, const Tile &tile) {
    const double ux = static_cast<double>(n.sx) / kUnit;
    const double uy = static_cast<double>(n.sy) / kUnit;
    double dx, dy;
    if (std::isfinite(f.p.x) && std::isfinite(f.p.y)) {
        dx = f.p.x - ux;
        dy = f.p.y - uy;
    } else { // beyond a double in pixels: the frame's own directions
        dx = f.wx / 2 - n.wx / 2;
        dy = -(f.wy / 2 - n.wy / 2);
    }
    if (!normalise(dx, dy)) {
        return degenerate_line();
    }
    const double cross = dx * (tile.height / 2.0 - uy) - dy * (tile.width / 2.0 - ux);
    if (std::fabs(cross) > kReach) {
        return whole_side(cross);
    }
    double lo, hi;
    chord(ux, uy, dx, dy, lo, hi);
    EdgeLine e;
    e.line = true;
    // The longer way from n, so that snapping the far end turns the line least.
    if (hi >= -lo) {
        e.ux = n.sx;
        e.uy = n.sy;
        e.vx = snap_clamped(ux + hi * dx);
        e.vy = snap_clamped(uy + hi * dy);
    } else {
        e.ux = snap_clamped(ux + lo * dx);
        e.uy = snap_clamped(uy + lo * dy);
        e.vx = n.sx;
        e.vy = n.sy;
    }
    return e;
}

// The line of an edge between two far corners, a to b. Its place comes
// from the frame's numbers to about 1e-16 of the corners' distance: exact
// enough for any cell that a double describes well.
EdgeLine line_between_far(const Corner &a, const Corner &b, const PlotView &view,
                          const Tile &tile) {
    // In halves of the frame's x and y, which no difference overflows.
    double dx = b.wx / 2 - a.wx / 2;
    double dy = b.wy / 2 - a.wy / 2;
    if (!normalise(dx, dy)) {
        return degenerate_line();
    }
    const double tx = view.x_low + (tile.x + tile.width / 2.0) / view.scale;
    const double ty = view.y_low + (view.height - tile.y - tile.height / 2.0) / view.scale;
    const auto distance = [&](const Corner &c) {
        return std::max(std::fabs(tx / 2 - c.wx / 2), std::fabs(ty / 2 - c.wy / 2));
    };
    const Corner &base = distance(b) < distance(a) ? b : a;
    // The line's direction crossed with the tile's centre from it, in the
    // tile's pixels: the frame's y is up, the tile's down.
    const double half_cross = dx * (ty / 2 - base.wy / 2) - dy * (tx / 2 - base.wx / 2);
    const double cross = -2 * view.scale * half_cross;
    const double length2 = dx * dx + dy * dy;
    if (!(std::fabs(cross) <= kReach)) {
        return whole_side(cross);
    }
    // The foot of the tile's centre on the line, and along it in the tile's
    // pixels, (dx, -dy).
    const double along = cross / length2;
    const double fx = tile.width / 2.0 - along * dy;
    const double fy = tile.height / 2.0 - along * dx;
    double lo, hi;
    chord(fx, fy, dx, -dy, lo, hi);
    EdgeLine e;
    e.line = true;
    e.ux = snap_clamped(fx + lo * dx);
    e.uy = snap_clamped(fy - lo * dy);
    e.vx = snap_clamped(fx + hi * dx);
    e.vy = snap_clamped(fy - hi * dy);
    return e;
}

// The edge p to q, computed from the two corners whatever their order, so
// that both its cells see the same line.
EdgeLine edge_line(const Corner &p, const Corner &q, const PlotView &view, const Tile &tile) {
    if (p.near && q.near) {
        EdgeLine e;
        e.line = true;
        e.ux = p.sx;
        e.uy = p.sy;
        e.vx = q.sx;
        e.vy = q.sy;
        return e;
    }
    if (p.near) {
        return line_from_near(p, q, tile);
    }
    if (q.near) {
        return reversed(line_from_near(q, p, tile));
    }
    const bool swap = q.wx < p.wx || (q.wx == p.wx && q.wy < p.wy);
    return swap ? reversed(line_between_far(q, p, view, tile)) : line_between_far(p, q, view, tile);
}

Corner make_corner(const FrameView &frame, std::int64_t node, const Snapped *snapped,
                   const PlotView &view, const Tile &tile) {
    Corner c;
    c.wx = frame.coordinates[3 * node];
    c.wy = frame.coordinates[3 * node + 1];
    c.p = to_tile(c.wx, c.wy, view, tile);
    const Snapped s = snapped[node];
    c.near = s.x != kFar;
    c.sx = s.x;
    c.sy = s.y;
    return c;
}

// The sign of the turn a, b, c in the tile's pixels (y down), from the
// frame's coordinates scaled by a power of two, so that nothing overflows.
// The value's slope in the tile's pixels comes out of the same numbers.
struct Plane {
    int turn = 0;
    double gx = 0, gy = 0; // the value's change a pixel
    double at_centre = 0;  // the value at the tile's centre
};

Plane make_plane(const Corner (&c)[3], const double *v, const PlotView &view, const Tile &tile) {
    Plane plane;
    double d1x = c[1].wx / 2 - c[0].wx / 2, d1y = c[1].wy / 2 - c[0].wy / 2;
    double d2x = c[2].wx / 2 - c[0].wx / 2, d2y = c[2].wy / 2 - c[0].wy / 2;
    const double m = std::max({std::fabs(d1x), std::fabs(d1y), std::fabs(d2x), std::fabs(d2y)});
    if (!(m > 0)) {
        return plane;
    }
    const int e = std::ilogb(m);
    d1x = std::ldexp(d1x, -e);
    d1y = std::ldexp(d1y, -e);
    d2x = std::ldexp(d2x, -e);
    d2y = std::ldexp(d2y, -e);
    const double det = d1x * d2y - d1y * d2x;
    plane.turn = det > 0 ? -1 : det < 0 ? 1 : 0;
    if (plane.turn == 0 || !v) {
        return plane;
    }
    // The slope over the scaled differences, then back in the frame's units
    // (the differences were halves, scaled by 2^-e) and in pixels.
    const double dv1 = v[1] - v[0], dv2 = v[2] - v[0];
    const double hx = (dv1 * d2y - dv2 * d1y) / det;
    const double hy = (dv2 * d1x - dv1 * d2x) / det;
    const double gx = std::ldexp(hx, -e - 1);
    const double gy = std::ldexp(hy, -e - 1);
    const double tx = view.x_low + (tile.x + tile.width / 2.0) / view.scale;
    const double ty = view.y_low + (view.height - tile.y - tile.height / 2.0) / view.scale;
    // From the corner nearest the centre, for the fewest digits lost.
    int r = 0;
    double best = HUGE_VAL;
    for (int i = 0; i < 3; ++i) {
        const double d = std::max(std::fabs(tx / 2 - c[i].wx / 2), std::fabs(ty / 2 - c[i].wy / 2));
        if (d < best) {
            best = d;
            r = i;
        }
    }
    plane.at_centre = v[r] + 2 * gx * (tx / 2 - c[r].wx / 2) + 2 * gy * (ty / 2 - c[r].wy / 2);
    plane.gx = gx / view.scale;
    plane.gy = -gy / view.scale;
    return plane;
}

// A triangle with a far corner, clipped to the tile by its edges' lines.
void fill_general(const Tile &tile, const Corner (&c)[3], const double *v, const PlotView &view,
                  const JetTable &colours) {
    for (const Corner &k : c) {
        if (!std::isfinite(k.wx) || !std::isfinite(k.wy)) {
            return;
        }
    }
    const Plane plane = make_plane(c, v, view, tile);
    if (plane.turn == 0) {
        return;
    }
    EdgeLine lines[3] = {edge_line(c[1], c[2], view, tile), edge_line(c[2], c[0], view, tile),
                         edge_line(c[0], c[1], view, tile)};
    Edge e[3];
    for (int i = 0; i < 3; ++i) {
        EdgeLine &l = lines[i];
        if (plane.turn < 0) {
            l = reversed(l);
        }
        if (l.degenerate || (!l.line && l.side < 0)) {
            return;
        }
        // A line the whole tile is inside of: an edge that holds every pixel.
        e[i] = l.line ? make_edge(l.ux, l.uy, l.vx, l.vy) : Edge{0, 0, 1, 0};
        if (l.line && e[i].a == 0 && e[i].b == 0) {
            return;
        }
    }
    // The corners' box, a pixel wider for the snapping.
    double lo_x = HUGE_VAL, hi_x = -HUGE_VAL, lo_y = HUGE_VAL, hi_y = -HUGE_VAL;
    for (const Corner &k : c) {
        lo_x = std::min(lo_x, k.p.x);
        hi_x = std::max(hi_x, k.p.x);
        lo_y = std::min(lo_y, k.p.y);
        hi_y = std::max(hi_y, k.p.y);
    }
    const auto limit = [](double v, int size) {
        return static_cast<std::int64_t>(std::clamp(v, -2.0, size + 2.0) * kUnit);
    };
    const Span cols =
        centres_within(limit(lo_x - 1, tile.width), limit(hi_x + 1, tile.width), tile.width);
    const Span rows =
        centres_within(limit(lo_y - 1, tile.height), limit(hi_y + 1, tile.height), tile.height);
    if (!v) {
        scan(tile, e, cols, rows,
             [](std::int64_t, std::int64_t, std::int64_t, int, int) { return kMissingColour; });
        return;
    }
    // The edges' values say nothing of a far corner's weight: the value
    // comes from the plane.
    const double cx = tile.width / 2.0 - 0.5, cy = tile.height / 2.0 - 0.5;
    scan(tile, e, cols, rows, [&](std::int64_t, std::int64_t, std::int64_t, int i, int j) {
        return table_colour(colours, plane.at_centre + plane.gx * (i - cx) + plane.gy * (j - cy));
    });
}

void draw_tile(const FrameView &frame, const PlotView &view, const JetTable &colours,
               const Tile &tile) {
    static_assert(kWhite[0] == kWhite[1] && kWhite[1] == kWhite[2], "white fills bytes");
    for (int j = 0; j < tile.height; ++j) {
        std::fill_n(tile.origin + j * tile.stride, std::size_t{3} * tile.width, kWhite[0]);
    }
    const int per_cell = frame.nodes_per_cell;
    const std::size_t points = frame.coordinates.size() / 3;
    const bool placed = view.scale > 0 && std::isfinite(view.scale) && std::isfinite(view.x_low) &&
                        std::isfinite(view.y_low);
    if (per_cell < 3 || points == 0 || !placed) {
        return;
    }
    // Snapped once a point, for the six or so triangles that share it.
    const std::unique_ptr<Snapped[]> snapped(new Snapped[points]);
    for (std::size_t i = 0; i < points; ++i) {
        snapped[i] =
            snap_point(to_tile(frame.coordinates[3 * i], frame.coordinates[3 * i + 1], view, tile));
    }
    const std::size_t cells = frame.nodes.size() / per_cell;
    const double *values = frame.values.data();
    for (std::size_t cell = 0; cell < cells; ++cell) {
        const std::int64_t *nodes = &frame.nodes[cell * per_cell];
        bool missing = false;
        for (int k = 0; k < per_cell; ++k) {
            missing = missing || !std::isfinite(values[nodes[k]]);
        }
        // A fan from the first corner: a quadrilateral cut along a to c.
        // Cells are drawn in order: where a mesh overlaps itself, the later
        // cell's pixels stay.
        for (int k = 1; k + 1 < per_cell; ++k) {
            const std::int64_t n[3] = {nodes[0], nodes[k], nodes[k + 1]};
            const double v[3] = {values[n[0]], values[n[1]], values[n[2]]};
            const Snapped p0 = snapped[n[0]], p1 = snapped[n[1]], p2 = snapped[n[2]];
            if (p0.x != kFar && p1.x != kFar && p2.x != kFar) {
                fill_snapped(tile, p0, p1, p2, missing ? nullptr : v, colours);
            } else {
                const Corner c[3] = {make_corner(frame, n[0], snapped.get(), view, tile),
                                     make_corner(frame, n[1], snapped.get(), view, tile),
                                     make_corner(frame, n[2], snapped.get(), view, tile)};
                fill_general(tile, c, missing ? nullptr : v, view, colours);
            }
        }
    }
}

} // namespace

void draw_frame(const FrameView &frame, const PlotView &view, const ColourRange &range,
                Picture &picture) {
    draw_frame(frame, view, make_jet_table(range), picture);
}

void draw_frame(const FrameView &frame, const PlotView &view, const JetTable &colours,
                Picture &picture) {
    if (picture.rgb.size() < std::size_t{3} * picture.width * picture.height) {
        return;
    }
    // The box as far as the picture holds it.
    const int x0 = std::max(view.left, 0);
    const int y0 = std::max(view.top, 0);
    const int x1 = std::min(view.left + view.width, picture.width);
    const int y1 = std::min(view.top + view.height, picture.height);
    const std::size_t stride = std::size_t{3} * picture.width;
    for (int y = y0; y < y1; y += kMaxTile) {
        for (int x = x0; x < x1; x += kMaxTile) {
            Tile tile;
            tile.x = x - view.left;
            tile.y = y - view.top;
            tile.width = std::min(kMaxTile, x1 - x);
            tile.height = std::min(kMaxTile, y1 - y);
            tile.origin = picture.rgb.data() + y * stride + std::size_t{3} * x;
            tile.stride = stride;
            draw_tile(frame, view, colours, tile);
        }
    }
}
