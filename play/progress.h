#pragma once

// What the user reads while a movie is made: picture k of n with the time
// left from the recent rate. On a terminal one line rewritten in place,
// with a bar; else a line a picture, for scripts and logs.

#include <chrono>
#include <deque>
#include <string>

// Whether the user reads standard error on a terminal.
bool on_terminal();

// One line to the user on standard error. On a terminal an unfinished
// progress line is cleared first, so that the line stands on its own.
void say(const std::string &line);

// The first line of a run, which has nothing before it to clear.
void say_first(const std::string &line);

struct Progress {
    int total = 0;
    int done = 0;
    bool terminal = false;
    std::deque<std::chrono::steady_clock::time_point> times; // of the recent pictures
};

Progress start_progress(int total);

// Picture `progress.done + 1` is made.
void picture_made(Progress &progress);
