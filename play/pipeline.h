#pragma once

// The pictures of a movie drawn in a pool of threads, one whole picture a
// thread, and handed on in order.

#include "colour_map.h"
#include "colour_range.h"
#include "picture.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct DrawPlan {
    std::vector<std::string> frames; // of the movie, in order
    std::string variable;
    PlotView view;
    JetTable colours;  // made once a movie, read by every drawing thread
    Picture decorated; // everything but the cells
    // One a frame, null where the frame must be read again.
    std::vector<std::shared_ptr<const KeptFrame>> kept;
    std::vector<std::size_t> pictures; // which frames to draw, in order
    unsigned threads = 1;
    // Done to each picture by the thread that drew it, before its turn to
    // be delivered (the encoder's conversion); may be empty.
    std::function<void(Picture &)> finish;
    // Writes a frame's time into its picture, after the cells; empty when
    // the pictures show no time.
    std::function<void(Picture &, const std::string &time)> label;
};

// Takes picture `index` (into plan.frames); may swap the picture's buffer
// for another of the same size and decoration. False to stop the drawing.
using Deliver = std::function<bool(std::size_t index, Picture &picture)>;

// Draws plan.pictures and delivers each in order, one at a time. Empty
// when all were delivered, or when `deliver` or `stop` stopped it; else the
// refusal of the first frame in order that could not be drawn.
std::string draw_pictures(const DrawPlan &plan, const Deliver &deliver,
                          const std::atomic<int> &stop);
