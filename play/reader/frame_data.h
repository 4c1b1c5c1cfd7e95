#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One whole frame read for drawing: a Tecplot finite-element zone in point
// packing, as users' solvers write it. klipro itself only needs the first
// frame's extents (frame.h); the player needs every point and every cell.

// What a frame file holds for drawing. The caller keeps one and passes it
// again for the next frame, so that its arrays are allocated once.
struct FrameData {
    std::vector<std::string> variables; // as the VARIABLES list names them
    std::int64_t points = 0;
    std::int64_t cells = 0;
    int nodes_per_cell = 4;
    std::vector<double> x;     // one per point
    std::vector<double> y;     // one per point
    std::vector<double> value; // one per point: the variable asked for
    // nodes_per_cell per cell, point numbers from 0.
    std::vector<std::int64_t> nodes;
};

enum class FrameStatus {
    ok,
    cannot_open,
    read_failed,
    no_points,       // no ZONE, no point count, or none
    no_variable,     // `text`: the variable, x or y
    few_points,      // `count` of `expected` points complete
    few_cells,       // `count` of `expected` cells complete
    bad_node,        // cell `count` (from 1) names point `text`, as written
    layout_not_read, // `text`: the key=value that says so, as written
    several_zones,   // a second ZONE record, in the header or after the cells
    bad_coordinates  // point `count` (from 1) has an x or y that is nan or infinite
};

// What happened, in the pieces that the message is made of.
struct FrameResult {
    FrameStatus status = FrameStatus::ok;
    std::int64_t count = 0;
    std::int64_t expected = 0;
    std::string text;
};

// Room that must be readable past the zero byte after a frame's text.
constexpr std::size_t kFramePadding = 512;

// Reads the frame file at `path` into `text` (its bytes, a zero byte and
// kFramePadding more, which the caller may keep for the next frame) and
// then into `frame` as frame_from_text does.
FrameResult read_frame(const std::string &path, const std::string &variable,
                       std::vector<char> &text, FrameData &frame);

// Reads the frame in the `size` bytes at `text`, which must be followed by a
// zero byte and kFramePadding readable bytes: its header, every point's x, y
// and `variable`, and its cells. After the cells only a ZONE record is
// looked for, up to any further data; other text there is ignored. `frame`
// holds the values only when the result is ok.
FrameResult frame_from_text(const char *text, std::size_t size, const std::string &variable,
                            FrameData &frame);

// The one-line refusal that users read, naming the frame as `path`; empty
// for a frame that was read.
std::string frame_message(const std::string &path, const FrameResult &result);
