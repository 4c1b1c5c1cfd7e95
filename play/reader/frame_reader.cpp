// klipro-frames: the player's reader of whole frames, by klipro's own number
// reading.
//
//   klipro-frames range [-j N] NAME FRAME...
//       reads every frame in N threads, each streaming its frames through
//       a buffer of its own (frame_range.h), and prints one line: "ok LOW HIGH",
//       the smallest and largest finite value of NAME over all frames
//       ("ok nan nan" when there is none), or "error INDEX MESSAGE" for the
//       first frame in argument order that is refused (status 1).
//   klipro-frames serve NAME
//       reads one frame path a line from standard input, streaming it as
//       range does, and answers each with a binary reply on standard output (reply.h): four int64
//       (status, P, C, K), then for status 0 P x, y, 0 triples and P values
//       as float64 and C cells of K int64 point numbers from 0; for status 1
//       the refusal's P bytes.
//
// Usage errors give one line on standard error and status 2.

#include "frame_data.h"
#include "frame_range.h"
#include "reply.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <sys/uio.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char *kUsage =
    "pouziti: klipro-frames range [-j N] PROMENNA SNIMEK... | klipro-frames serve PROMENNA";

int usage(const char *line = kUsage) {
    std::fprintf(stderr, "%s\n", line);
    return 2;
}

struct FrameRange {
    FrameResult result;
    ValueRange values;
};

std::string shortest(double v) {
    if (std::isnan(v)) {
        return "nan";
    }
    char text[64];
    const auto r = std::to_chars(text, text + sizeof text, v);
    return std::string(text, r.ptr);
}

// The widest kernel this processor has, or the one the build names; where
// that one cannot run here, the portable one reads the same.
Kernel reading_kernel() {
    Kernel kernel = Kernel::portable;
    choose_kernel("", kernel);
    return kernel;
}

// Threads take frames in argument order from one counter. Once a frame is
// refused, no later frame can be the first refused one, so the threads stop
// taking them; every earlier frame is still read to the end.
int range(unsigned threads, const std::string &name, const std::vector<std::string> &frames) {
    std::vector<FrameRange> ranges(frames.size());
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> first_refused{frames.size()};
    const Kernel kernel = reading_kernel();
    const auto work = [&] {
        for (;;) {
            const std::size_t i = next.fetch_add(1);
            if (i >= frames.size() || i > first_refused.load()) {
                return;
            }
            FrameRange &r = ranges[i];
            r.result = read_range(frames[i], name, StreamSizes{}, kernel, r.values);
            if (r.result.status != FrameStatus::ok) {
                std::size_t seen = first_refused.load();
                while (i < seen && !first_refused.compare_exchange_weak(seen, i)) {
                }
            }
        }
    };
    threads = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(frames.size())));
    // Where the system gives fewer threads than asked, those it gave do
    // the work.
    std::vector<std::thread> pool;
    try {
        for (unsigned t = 1; t < threads; ++t) {
            pool.emplace_back(work);
        }
    } catch (const std::system_error &) {
    }
    work();
    for (std::thread &t : pool) {
        t.join();
    }

    const std::size_t refused = first_refused.load();
    if (refused < frames.size()) {
        std::printf("error %zu %s\n", refused,
                    frame_message(frames[refused], ranges[refused].result).c_str());
        return 1;
    }
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    for (const FrameRange &r : ranges) {
        low = std::min(low, r.values.low);
        high = std::max(high, r.values.high);
    }
    if (low > high) {
        low = high = std::numeric_limits<double>::quiet_NaN();
    }
    std::printf("ok %s %s\n", shortest(low).c_str(), shortest(high).c_str());
    return 0;
}

// Writes all of `pieces`, however the pipe takes them; false once the reader
// has gone away (or the write fails otherwise).
bool write_all(std::vector<iovec> pieces) {
    std::size_t first = 0;
    while (first < pieces.size()) {
        const int count = static_cast<int>(std::min<std::size_t>(pieces.size() - first, IOV_MAX));
        const ssize_t n = ::writev(STDOUT_FILENO, pieces.data() + first, count);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        auto left = static_cast<std::size_t>(n);
        while (first < pieces.size() && left >= pieces[first].iov_len) {
            left -= pieces[first].iov_len;
            ++first;
        }
        if (left > 0) {
            pieces[first].iov_base = static_cast<char *>(pieces[first].iov_base) + left;
            pieces[first].iov_len -= left;
        }
        while (first < pieces.size() && pieces[first].iov_len == 0) {
            ++first;
        }
    }
    return true;
}

template <typename T> iovec bytes_of(const T *data, std::size_t count) {
    return {const_cast<T *>(data), count * sizeof(T)};
}

// One reply for the frame at `path`, streamed from the file into the
// arrays that the reply is written from; false when nobody reads the
// replies any more.
bool serve_one(const std::string &path, const std::string &name, Kernel kernel,
               FrameArrays &frame) {
    ValueRange range;
    const FrameResult result = read_streamed(path, name, StreamSizes{}, kernel, range, &frame);
    if (result.status != FrameStatus::ok) {
        const std::string line = frame_message(path, result);
        const ReplyHeader header{kReplyRefusal, static_cast<std::int64_t>(line.size()), 0, 0};
        return write_all({bytes_of(&header, 1), bytes_of(line.data(), line.size())});
    }
    const auto cells = frame.nodes.size() / static_cast<std::size_t>(frame.nodes_per_cell);
    const ReplyHeader header{kReplyFrame, static_cast<std::int64_t>(frame.values.size()),
                             static_cast<std::int64_t>(cells), frame.nodes_per_cell};
    return write_all({bytes_of(&header, 1),
                      bytes_of(frame.coordinates.data(), frame.coordinates.size()),
                      bytes_of(frame.values.data(), frame.values.size()),
                      bytes_of(frame.nodes.data(), frame.nodes.size())});
}

// A path is a whole line of standard input; a last line without its line
// feed counts too. Lines are answered as they come, so the player can send
// one path and wait for its reply.
int serve(const std::string &name) {
    std::signal(SIGPIPE, SIG_IGN);
    const Kernel kernel = reading_kernel();
    FrameArrays frame;
    std::string pending; // input from `start` on is not answered yet
    std::size_t start = 0;
    char chunk[64 * 1024];
    bool input_ended = false;
    for (;;) {
        const std::size_t line_end = pending.find('\n', start);
        if (line_end == std::string::npos && !input_ended) {
            pending.erase(0, start);
            start = 0;
            const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                input_ended = true;
            } else {
                pending.append(chunk, static_cast<std::size_t>(n));
            }
            continue;
        }
        if (line_end == std::string::npos && start == pending.size()) {
            return 0;
        }
        const std::size_t stop = line_end == std::string::npos ? pending.size() : line_end;
        const std::string path = pending.substr(start, stop - start);
        start = std::min(pending.size(), stop + 1);
        if (!serve_one(path, name, kernel, frame)) {
            return 0;
        }
    }
}

bool parse_threads(const char *text, unsigned &threads) {
    const char *end = text + std::strlen(text);
    const auto r = std::from_chars(text, end, threads);
    return r.ec == std::errc() && r.ptr == end && threads > 0;
}

} // namespace

int main(int argc, char **argv) {
    const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    if (args.size() == 2 && args[0] == "serve") {
        return serve(args[1]);
    }
    if (args.empty() || args[0] != "range") {
        return usage();
    }
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::size_t i = 1;
    if (i < args.size() && args[i].rfind("-j", 0) == 0) {
        const std::string count = args[i].size() > 2    ? args[i].substr(2)
                                  : i + 1 < args.size() ? args[++i]
                                                        : std::string();
        if (!parse_threads(count.c_str(), threads)) {
            return usage("klipro-frames: -j chce kladny pocet vlaken");
        }
        ++i;
    }
    if (args.size() < i + 2) {
        return usage();
    }
    return range(threads, args[i], std::vector<std::string>(args.begin() + i + 1, args.end()));
}
