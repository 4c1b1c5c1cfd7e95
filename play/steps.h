#pragma once

// The steps of a run that one machine and the ranks of an MPI job share:
// the macro read and checked, the layout on the colour range found, and the
// pictures handed to the movie.

#include "colour_range.h"
#include "decor.h"
#include "encoder.h"
#include "layout.h"
#include "macro_read.h"
#include "pipeline.h"
#include "progress.h"

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

// Frames kept from the colour range's pass for drawing, at most, so that
// they need not be read twice.
constexpr std::size_t kKeepBudget = std::size_t{192} << 20;

struct Prepared {
    Macro macro;
    MovieKind kind = MovieKind::avi; // png for one picture
    std::vector<std::string> frames; // of the movie, in order
    std::vector<std::string> inputs; // the frames and the macro, which no output may replace
    FontHandle font;
    bool show_time = false; // each picture says its frame's time (--label)
};

// The macro in `text` (from the file `macro_path`) read, and everything
// checked that can be before a frame is read. Empty when all is well, else
// the line the user reads.
std::string prepare(const std::string &macro_path, const std::string &text, bool png,
                    Prepared &prepared);

// prepare, on the macro file at `macro_path`.
std::string read_and_prepare(const std::string &macro_path, bool png, Prepared &prepared);

// Picture `number` of the movie written as the PNG `png`, drawn in
// `threads` threads, and its name said. Empty on success and when `stop`
// ended it, else the line the user reads.
std::string write_one_picture(const std::string &macro_path, long number, const std::string &png,
                              unsigned threads, bool show_time, const std::atomic<int> &stop);

// Said on a terminal before the pass over all frames, which takes a while.
void say_range_pass(std::size_t frames);

// The colour range's pass over the movie's frames on this machine, said as
// it begins.
RangePass range_pass(const Prepared &prepared, unsigned threads, const std::atomic<int> &stop);

// The colour range drawn on the frames' range `found` and the layout on
// it, into `plan` (all but its kept frames, pictures and threads) and
// `chosen`. Empty when all is well, else the line the user reads.
std::string plan_on_range(const Prepared &prepared, const ValueRange &found, DrawPlan &plan,
                          Layout &chosen);

// The conversion for the encoder that `plan`'s pictures need: the plot
// box's, and the time's band where the pictures show it.
std::function<void(Picture &)> encodable_finish(const Prepared &prepared, const DrawPlan &plan);

// The movie's pictures, each handed to the encoder and counted.
struct MovieSink {
    Encoder &encoder;
    Progress progress;
};
bool deliver_to_movie(MovieSink &sink, Picture &picture);
