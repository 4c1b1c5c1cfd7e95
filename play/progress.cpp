/*
 * Writes progress and messages to standard error, unbuffered. start_progress stamps the start
 * time, and each picture_made call adds a stamp, estimates the time left from the stamps kept, and
 * writes one line. The caller holds the Progress between calls.
 */
#include "progress.h"

#include <cerrno>
#include <cmath>
#include <optional>
#include <unistd.h>

namespace {

constexpr std::size_t kRecent = 10; // pictures the rate is taken over
constexpr int kBar = 20;

// A short write goes on from where it stopped, and one interrupted by a signal is tried again; on
// another error the rest of the text is dropped silently.
void write_all(const std::string &text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

// Averages the gaps between the stamps: 11 stamps over 5 s give 0.5 s a picture, so 7 left make
// 3.5, rounded up to 4. No estimate before the third picture or after the last.
std::optional<long> seconds_left(const Progress &p) {
    if (p.done < 3 || p.done >= p.total || p.times.size() < 2) {
        return std::nullopt;
    }
    const std::chrono::duration<double> span = p.times.back() - p.times.front();
    const double each = span.count() / static_cast<double>(p.times.size() - 1);
    return static_cast<long>(std::ceil(each * (p.total - p.done)));
}

} // namespace

bool on_terminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

void say(const std::string &line) {
    write_all((on_terminal() ? "\r\033[K" : "") + line + "\n");
}

void say_first(const std::string &line) {
    write_all(line + "\n");
}

Progress start_progress(int total) {
    Progress p;
    p.total = total;
    p.terminal = on_terminal();
    p.times.push_back(std::chrono::steady_clock::now());
    return p;
}

void picture_made(Progress &p) {
    ++p.done;
    p.times.push_back(std::chrono::steady_clock::now());
    // Ten gaps need eleven stamps.
    if (p.times.size() > kRecent + 1) {
        p.times.pop_front();
    }
    const std::optional<long> left = seconds_left(p);
    std::string line = "snimek " + std::to_string(p.done) + " z " + std::to_string(p.total);
    if (p.terminal) {
        // Integer division rounds down: 7 of 30 fills 4 cells.
        const int filled = kBar * p.done / p.total;
        line += " [" + std::string(static_cast<std::size_t>(filled), '#') +
                std::string(static_cast<std::size_t>(kBar - filled), '-') + "]";
        if (left) {
            line += " zbyva asi " + std::to_string(*left) + " s";
        }
        // A line without its end must show now: straight to the descriptor.
        write_all("\r\033[K" + line + (p.done == p.total ? "\n" : ""));
    } else {
        if (left) {
            line += " (zbyva asi " + std::to_string(*left) + " s)";
        }
        write_all(line + "\n");
    }
}
