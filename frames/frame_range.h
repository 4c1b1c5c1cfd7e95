#pragma once

// The player's reading of a frame, streamed through a buffer of fixed size
// whatever the frame's size and checked whole on the way: it refuses what a
// reading of the whole file would refuse, with the same result (fuzzing
// holds it to the simple reading in fuzz/reference.h): for the
// extremes of one variable (the range pass), and for drawing, with the
// frame's points and cells kept as arrays.

#include "block_reader.h"
#include "frame_rules.h"
#include "plain_numbers.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

// The smallest and largest finite value seen; low > high while there is none.
struct ValueRange {
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
};

// Takes `v` into `range` when it is finite, as the values of a frame come:
// the same calls in the same order give the same bits, signed zeros too.
inline void widen(ValueRange &range, double v) {
    if (std::isfinite(v)) {
        range.low = std::min(range.low, v);
        range.high = std::max(range.high, v);
    }
}

// The finite extremes of `values`, as the range of a frame read whole.
ValueRange finite_range(const std::vector<double> &values);

struct StreamSizes {
    // The buffer the data pass through. A single number (or a line after the
    // cells) longer than it makes it grow to hold that.
    std::size_t block = 256 * 1024;
};

// A frame's points and cells as they are drawn: x, y, 0 for each point, the
// variable's value at each, and nodes_per_cell point numbers from 0 for
// each cell. The caller keeps one from frame to frame, so that its arrays
// are allocated once.
struct FrameArrays {
    std::vector<double> coordinates;
    std::vector<double> values;
    std::vector<std::int64_t> nodes;
    int nodes_per_cell = 4;
    // The frame's time as its zone line gives it: "t = " and SOLUTIONTIME,
    // else the zone's T text, else empty; shown as one line.
    std::string time_label;
};

// Reads the frame that `source` gives, and on
// ok sets `range` to the finite extremes of `variable` over its points and,
// unless `arrays` is null, `arrays` to its points and cells. `bytes`, the
// frame's length where it is known (else 0), only sizes the arrays ahead.
// Neither the sizes nor the kernel change the result.
FrameResult stream_frame(const ByteSource &source, const std::string &variable,
                         const StreamSizes &sizes, Kernel kernel, ValueRange &range,
                         FrameArrays *arrays, std::size_t bytes = 0);

// stream_frame over the file at `path`. Where `stop` is given, the reading
// gives up, as a read that failed, once it is set.
FrameResult read_streamed(const std::string &path, const std::string &variable,
                          const StreamSizes &sizes, Kernel kernel, ValueRange &range,
                          FrameArrays *arrays, const std::atomic<int> *stop = nullptr);

// The range alone: stream_frame keeping no arrays.
FrameResult range_from_source(const ByteSource &source, const std::string &variable,
                              const StreamSizes &sizes, Kernel kernel, ValueRange &range);
FrameResult read_range(const std::string &path, const std::string &variable,
                       const StreamSizes &sizes, Kernel kernel, ValueRange &range);
