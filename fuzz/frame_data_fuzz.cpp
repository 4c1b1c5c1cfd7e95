// Fuzz target: a whole frame as the player reads it, header and zone line
// included. The first input byte chooses the variable drawn; the rest is the
// frame file, read whole by the reference reading first. A frame that is read must
// hold what its counts say, name only its own points and have finite x and
// y; a refused one gets a one-line message. Each frame is read twice, into
// an empty FrameData and into one left full by an earlier frame, and both
// must come out the same. The range pass then streams the same bytes
// through buffers of 64, 61 and 13 bytes (in reads of 7 bytes or whole, by
// the bulk scan and by the portable one) and must give the same result and the same extremes as the
// whole reading; where it keeps the points and cells for drawing (as serve does), the same arrays
// too. Anything else aborts.

#include "frame_range.h"
#include "reference.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// The variable drawn, by the first byte: the seeds begin with '0' for
// hustota to '5' for the empty name.
const char *const kVariables[] = {"hustota", "p", "mach", "x", "v2", ""};

void fail(const char *what, const FrameResult &r) {
    std::fprintf(stderr, "%s: status %d, count %lld, expected %lld, text \"%s\"\n", what,
                 static_cast<int>(r.status), static_cast<long long>(r.count),
                 static_cast<long long>(r.expected), r.text.c_str());
    std::abort();
}

bool same_bits(const std::vector<double> &a, const std::vector<double> &b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

void check_read(const FrameData &f, const FrameResult &r, const std::string &variable) {
    const auto points = static_cast<std::size_t>(f.points);
    if (f.points <= 0 || f.cells < 0 || (f.nodes_per_cell != 3 && f.nodes_per_cell != 4)) {
        fail("counts out of range", r);
    }
    if (f.x.size() != points || f.y.size() != points || f.value.size() != points ||
        f.nodes.size() != static_cast<std::size_t>(f.cells) * f.nodes_per_cell) {
        fail("arrays not as long as the counts", r);
    }
    for (const std::int64_t node : f.nodes) {
        if (node < 0 || node >= f.points) {
            fail("a cell names no point", r);
        }
    }
    for (std::size_t i = 0; i < points; ++i) {
        if (!std::isfinite(f.x[i]) || !std::isfinite(f.y[i])) {
            fail("a point without finite x and y", r);
        }
    }
    for (const std::string &name : {std::string("x"), std::string("y"), variable}) {
        bool named = false;
        for (const std::string &v : f.variables) {
            named = named || v == name;
        }
        if (!named) {
            fail("read a variable the frame does not name", r);
        }
    }
}

bool same_result(const FrameResult &a, const FrameResult &b) {
    return a.status == b.status && a.count == b.count && a.expected == b.expected &&
           a.text == b.text;
}

bool same_frame(const FrameData &a, const FrameData &b) {
    return a.variables == b.variables && a.points == b.points && a.cells == b.cells &&
           a.nodes_per_cell == b.nodes_per_cell && same_bits(a.x, b.x) && same_bits(a.y, b.y) &&
           same_bits(a.value, b.value) && a.nodes == b.nodes;
}

bool same_bits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// One way of streaming: the buffer, the reads of at most `piece` bytes and
// the kernel.
struct Stream {
    StreamSizes sizes;
    std::size_t piece;
    bool portable;
};

const Stream kStreams[] = {
    {{64}, 4096, false},
    {{61}, 7, true},
    {{13}, 4096, false},
};

// The whole reading's frame as the streamed reading keeps it.
bool same_arrays(const FrameData &whole, const FrameArrays &kept) {
    if (kept.coordinates.size() != 3 * whole.x.size() ||
        kept.nodes_per_cell != whole.nodes_per_cell) {
        return false;
    }
    for (std::size_t i = 0; i < whole.x.size(); ++i) {
        const double point[3] = {whole.x[i], whole.y[i], 0.0};
        if (std::memcmp(point, kept.coordinates.data() + 3 * i, sizeof point) != 0) {
            return false;
        }
    }
    return same_bits(whole.value, kept.values) && whole.nodes == kept.nodes;
}

// The streamed reading of `text` as `stream` reads it, the points and cells
// kept or not, against the whole reading.
void check_stream(const char *text, std::size_t length, const std::string &variable,
                  const Stream &stream, const FrameResult &whole, const FrameData &frame,
                  bool keep) {
    const ValueRange range =
        whole.status == FrameStatus::ok ? finite_range(frame.value) : ValueRange{};
    std::size_t at = 0;
    const ByteSource source = [&](char *into, std::size_t capacity) -> long {
        const std::size_t n = std::min({capacity, stream.piece, length - at});
        std::memcpy(into, text + at, n);
        at += n;
        return static_cast<long>(n);
    };
    ValueRange streamed;
    FrameArrays arrays;
    arrays.values.assign(3, 42.0);
    const Kernel kernel = stream.portable ? Kernel::portable : best_kernel();
    const FrameResult r = stream_frame(source, variable, stream.sizes, kernel, streamed,
                                       keep ? &arrays : nullptr, keep ? length : 0);
    if (!same_result(whole, r)) {
        std::fprintf(stderr, "whole: %s\n", frame_message("F", whole).c_str());
        fail("the range pass parts from the whole reading", r);
    }
    if (r.status == FrameStatus::ok &&
        (!same_bits(range.low, streamed.low) || !same_bits(range.high, streamed.high))) {
        std::fprintf(stderr, "whole %.17g %.17g, streamed %.17g %.17g\n", range.low, range.high,
                     streamed.low, streamed.high);
        fail("the range pass finds other extremes", r);
    }
    if (keep && r.status == FrameStatus::ok && !same_arrays(frame, arrays)) {
        fail("the streamed reading keeps other points or cells", r);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::string variable = kVariables[data[0] % (sizeof kVariables / sizeof *kVariables)];
    const std::size_t length = size - 1;
    // Past the zero byte, digits: a scan that reads on into them would take
    // them for the number's own.
    std::vector<char> text(length + 1 + kFramePadding, '7');
    std::memcpy(text.data(), data + 1, length);
    text[length] = 0;

    FrameData fresh;
    const FrameResult r = frame_from_text(text.data(), length, variable, fresh);
    if (r.status == FrameStatus::ok) {
        check_read(fresh, r, variable);
    } else {
        const std::string message = frame_message("F", r);
        if (message.empty() || message.find('\n') != std::string::npos) {
            fail("a refusal that is not one line", r);
        }
    }

    FrameData used;
    used.variables = {"x", "y", variable, "q"};
    used.points = 5;
    used.cells = 3;
    used.nodes_per_cell = 3;
    used.x.assign(7, std::numeric_limits<double>::quiet_NaN());
    used.y.assign(2, 1.5);
    used.value.assign(9, -1);
    used.nodes.assign(11, 99);
    const FrameResult again = frame_from_text(text.data(), length, variable, used);
    if (!same_result(r, again) || (r.status == FrameStatus::ok && !same_frame(fresh, used))) {
        fail("another outcome into a FrameData used before", again);
    }

    for (const Stream &stream : kStreams) {
        check_stream(text.data(), length, variable, stream, r, fresh, &stream != kStreams);
    }
    return 0;
}
