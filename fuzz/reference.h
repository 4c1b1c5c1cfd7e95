#pragma once

#include "args.h"
#include "frame.h"
#include "frame_rules.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include <string>
#include <string_view>

// Deliberately simple readings that the fuzz targets and the tests hold the
// tool's fast code against: whole texts in memory, one character or one
// number at a time, the C library where it reads the same thing.

// The frame scan on the whole file text.
ScanResult reference_scan(std::string_view text);

// The argument tests and path completion.
ArgumentFault reference_arguments(const std::vector<std::string> &args,
                                  const std::string &working_directory, Arguments &out);

// The player's frame read whole, in the simplest way: the whole file in
// memory, one number at a time. The streamed reading (frame_range.h) must
// give what this gives, for every text.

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
