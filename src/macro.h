#pragma once

// The macro's text, and writing it in place of the last one.

#include "args.h"
#include "frame.h"
#include "replace_file.h"

#include <cstdio>
#include <string>

constexpr const char *kMacroName = "klipro.mcr";

// Writes the whole macro text: the header, the quoted names of frames
// `start` to `end`, and the tail with the contour variable, the axis ranges
// and the movie settings. False when a write failed.
bool write_macro(std::FILE *out, const Arguments &run, const Extents &extents);

// Writes the macro into klipro.mcr in the working directory, by
// replace_file: an existing klipro.mcr is replaced whole or not at all.
ReplaceStatus save_macro(const Arguments &run, const Extents &extents);

// A value the way "%lf" writes it in the C locale: fixed point, six decimals.
std::string fixed6(double value);
