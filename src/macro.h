#pragma once

#include "args.h"
#include "frame.h"

#include <cstdio>
#include <string>

constexpr const char *kMacroName = "klipro.mcr";

// Writes the whole macro text: the header, the quoted names of frames
// `start` to `end`, and the tail with the contour variable, the axis ranges
// and the movie settings. False when a write failed.
bool write_macro(std::FILE *fw, const Arguments &run, const Extents &extents);

enum class SaveStatus {
    ok,
    open_failed,  // klipro.mcr may not be written, or no temporary file could be created
    write_failed, // writing, closing or renaming failed; nothing was replaced
};

// Writes the macro into a new temporary file beside klipro.mcr (beside the
// final target where klipro.mcr is a symbolic link) and renames it over that
// only once all of it is safely written, so an existing klipro.mcr is either
// replaced whole or left exactly as it was. A klipro.mcr that a plain open
// for writing would refuse is left alone. SIGINT, SIGTERM and SIGHUP while
// the temporary file exists remove it before they end the process.
SaveStatus save_macro(const Arguments &run, const Extents &extents);

// A value the way "%lf" writes it in the C locale: fixed point, six decimals.
std::string fixed6(double value);
