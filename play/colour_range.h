#pragma once

// The pass over every frame before anything is drawn: each frame read
// whole and checked, the movie's colour range found, and as many frames
// kept for drawing as a memory budget allows.

#include "frame_range.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A frame's points and cells. Most series keep their mesh from frame to
// frame: frames whose mesh is the same, to the bit, share one.
struct Mesh {
    std::vector<double> coordinates; // x, y, 0 a point
    std::vector<std::int64_t> nodes; // nodes_per_cell point numbers from 0 a cell
    int nodes_per_cell = 4;
};

// A frame kept from the pass, ready to draw.
struct KeptFrame {
    std::shared_ptr<const Mesh> mesh;
    std::vector<double> values;
    std::string time_label;
};

struct RangePass {
    ValueRange found;        // over every frame's finite values
    std::string refusal;     // of the first frame in order that cannot be drawn
    std::size_t refused = 0; // its index
    // One a frame: null where the frame was not kept.
    std::vector<std::shared_ptr<const KeptFrame>> kept;
};

// Reads a frame through a fixed buffer into `arrays`, and refuses what
// cannot be drawn, as the line the user reads (empty when it can). Gives
// up, refused, once `stop` is set.
std::string read_frame_arrays(const std::string &path, const std::string &variable, Kernel kernel,
                              FrameArrays &arrays, ValueRange &range, const std::atomic<int> &stop);

// Reads `frames` in `threads` threads, keeping frames while their arrays
// fit in `budget` bytes. Once a frame is refused no later one is started,
// since none can be the first refused. Nor is one from `unneeded_from` on,
// where given: the ranks of an MPI job lower it while the pass runs, when
// another rank refuses a frame before those.
RangePass colour_range(const std::vector<std::string> &frames, const std::string &variable,
                       unsigned threads, std::size_t budget, const std::atomic<int> &stop,
                       const std::atomic<std::size_t> *unneeded_from = nullptr);

// The kernel the frames are read with: the widest this processor has.
Kernel reading_kernel();
