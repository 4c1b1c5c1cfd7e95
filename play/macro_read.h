#pragma once

// klipro.mcr read back as data: every line is checked against the shape
// klipro gives it, values aside. Nothing in it is run, and the quoted frame
// names are only opened as files.

#include "layout.h"

#include <string>
#include <vector>

struct Macro {
    std::vector<std::string> frames; // as listed; zone k is frames[k - 1]
    std::string variable;            // the contour variable's name
    AxisRange x;
    AxisRange y;
    int width = 0;
    int speed = 0;
    std::string movie;
    int start = 0; // the zones animated
    int end = 0;
};

// The frames the movie shows, in order.
std::vector<std::string> movie_frames(const Macro &macro);

// The macro in `text`, read from the file named `path` (as the user reads
// it): checked line by line and then for values that cannot be played.
// Empty on success, else the line the user reads.
std::string parse_macro(const std::string &text, const std::string &path, Macro &macro);

// The text of the macro file at `path`: empty on success, else the line
// the user reads.
std::string read_macro_text(const std::string &path, std::string &text);

// The frames listed in the macro file at `path`, its lines checked against
// their shapes and nothing else: what Tecplot, too, must have before it
// plays the macro.
std::string read_macro_frames(const std::string &path, std::vector<std::string> &frames);

// The macro in the file at `path`.
std::string read_macro(const std::string &path, Macro &macro);
