#pragma once

// The check before a movie is played, by Tecplot or by the player: every
// frame the macro lists must be a file that can be read, since a frame found
// missing only when it is reached wastes the whole run.

#include <string>
#include <vector>

// Empty when every one of `frames` is a regular file that opens for
// reading; else the line the user reads, naming the first that is not and
// how many are not.
std::string unreadable_frames(const std::vector<std::string> &frames);
