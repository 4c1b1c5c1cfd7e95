#pragma once

// Writing a file safely in place of another.

#include <cstdio>
#include <functional>
#include <string>

enum class ReplaceStatus {
    ok,
    open_failed,  // the file may not be written, or no temporary file could be created
    write_failed, // writing, closing or renaming failed; nothing was replaced
};

// Writes the file `name` (in the working directory) by `write`, which says
// whether all its writes succeeded, into a new temporary file beside it
// (beside the final target where `name` is a symbolic link), and renames
// that over it only once all of it is safely written: an existing file is
// either replaced whole or left exactly as it was. A file that a plain open
// for writing would refuse is left alone. SIGINT, SIGTERM and SIGHUP while
// the temporary file exists remove it before they end the process.
ReplaceStatus replace_file(const std::string &name, const std::function<bool(std::FILE *)> &write);
