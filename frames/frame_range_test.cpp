// The streamed reading against the reference reading of whole frames
// (fuzz/reference.h). Each frame of the
// tables is read both ways and must come out the same: the same result,
// word for word, the same extremes and, where the streamed reading keeps
// them, the same points and cells, bit for bit. The pass reads at every buffer
// size from 1 byte to past the frame's length, so that each number, line
// feed and CRLF of the frame falls across a buffer's end at some size, and
// through every kernel this processor has.

#include "frame_range.h"
#include "reference.h"

#include "frame_cases.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using frame_cases::grid_frame;
using frame_cases::with_last;
using frame_cases::with_middle;

namespace {

struct Reading {
    FrameResult result;
    ValueRange range;
    bool kept = false; // whether `arrays` holds the frame
    FrameArrays arrays;
};

// The whole reading's frame as the streamed reading keeps it.
void keep_whole(const FrameData &frame, Reading &w) {
    w.range = finite_range(frame.value);
    w.kept = true;
    for (std::size_t i = 0; i < frame.x.size(); ++i) {
        w.arrays.coordinates.insert(w.arrays.coordinates.end(), {frame.x[i], frame.y[i], 0.0});
    }
    w.arrays.values = frame.value;
    w.arrays.nodes = frame.nodes;
    w.arrays.nodes_per_cell = frame.nodes_per_cell;
}

Reading whole_text(const std::string &text, const std::string &variable) {
    // Past the zero byte, digits: a scan that reads on into them would take
    // them for the number's own.
    std::vector<char> padded(text.size() + 1 + kFramePadding, '7');
    std::memcpy(padded.data(), text.data(), text.size());
    padded[text.size()] = 0;
    FrameData frame;
    Reading w;
    w.result = frame_from_text(padded.data(), text.size(), variable, frame);
    if (w.result.status == FrameStatus::ok) {
        keep_whole(frame, w);
    }
    return w;
}

Reading whole_file(const std::string &path, const std::string &variable) {
    std::vector<char> text;
    FrameData frame;
    Reading w;
    w.result = read_frame(path, variable, text, frame);
    if (w.result.status == FrameStatus::ok) {
        keep_whole(frame, w);
    }
    return w;
}

// `text` in reads of at most `piece` bytes, as a pipe may hand it over; a
// read from `fails_at` on fails.
struct TextSource {
    const std::string &text;
    std::size_t piece = std::string::npos;
    std::size_t fails_at = std::string::npos;
    std::size_t at = 0;
};

// `keep`: the points and cells too, into arrays that held another frame.
Reading streamed(TextSource source, const std::string &variable, const StreamSizes &sizes,
                 Kernel kernel, bool keep = false) {
    const ByteSource read = [&source](char *into, std::size_t capacity) -> long {
        if (source.at >= source.fails_at) {
            return -1;
        }
        const std::size_t n = std::min(
            {capacity, source.piece, source.text.size() - source.at, source.fails_at - source.at});
        std::memcpy(into, source.text.data() + source.at, n);
        source.at += n;
        return static_cast<long>(n);
    };
    Reading s;
    s.range.low = s.range.high = 42; // to be set on ok, left alone otherwise
    s.arrays.coordinates.assign(6, 42.0);
    s.arrays.values.assign(2, 42.0);
    s.arrays.nodes.assign(5, 42);
    s.result = stream_frame(read, variable, sizes, kernel, s.range, keep ? &s.arrays : nullptr,
                            keep ? source.text.size() : 0);
    if (s.result.status != FrameStatus::ok) {
        s.range = ValueRange{};
    }
    s.kept = keep && s.result.status == FrameStatus::ok;
    return s;
}

bool same_bits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

template <typename T> bool same_bits(const std::vector<T> &a, const std::vector<T> &b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

// Where a streamed reading kept the frame, what it kept.
bool same_arrays(const Reading &whole, const Reading &stream) {
    if (!stream.kept) {
        return true;
    }
    const FrameArrays &a = whole.arrays;
    const FrameArrays &b = stream.arrays;
    return same_bits(a.coordinates, b.coordinates) && same_bits(a.values, b.values) &&
           a.nodes == b.nodes && a.nodes_per_cell == b.nodes_per_cell;
}

std::string shown(const Reading &r) {
    return "\"" + frame_message("F", r.result) + "\" status " +
           std::to_string(static_cast<int>(r.result.status)) + " low " +
           std::to_string(r.range.low) + " high " + std::to_string(r.range.high);
}

::testing::AssertionResult same_reading(const Reading &whole, const Reading &stream) {
    const FrameResult &a = whole.result;
    const FrameResult &b = stream.result;
    if (a.status == b.status && a.count == b.count && a.expected == b.expected &&
        a.text == b.text && same_bits(whole.range.low, stream.range.low) &&
        same_bits(whole.range.high, stream.range.high) && same_arrays(whole, stream)) {
        return ::testing::AssertionSuccess();
    }
    if (!same_arrays(whole, stream)) {
        return ::testing::AssertionFailure()
               << "points or cells differ: whole " << whole.arrays.values.size() << " points, "
               << whole.arrays.nodes.size() << " point numbers, streamed "
               << stream.arrays.values.size() << ", " << stream.arrays.nodes.size();
    }
    return ::testing::AssertionFailure()
           << "whole " << shown(whole) << ", streamed " << shown(stream);
}

// Each size from 1 byte to past the frame's length, and the program's own.
std::vector<std::size_t> every_block(std::size_t length) {
    std::vector<std::size_t> blocks;
    for (std::size_t b = 1; b <= length + 2; ++b) {
        blocks.push_back(b);
    }
    blocks.push_back(StreamSizes{}.block);
    return blocks;
}

// Compares the two readings of `text` at every buffer size and kernel, for the range alone and
// keeping the frame; false after the first difference.
bool reads_alike(const std::string &name, const std::string &text, const std::string &variable,
                 const std::vector<std::size_t> &blocks) {
    const Reading whole = whole_text(text, variable);
    for (const bool keep : {false, true}) {
        for (const Kernel kernel : available_kernels()) {
            for (const std::size_t block : blocks) {
                const Reading stream = streamed({text}, variable, {block}, kernel, keep);
                const ::testing::AssertionResult same = same_reading(whole, stream);
                if (!same) {
                    ADD_FAILURE() << name << ": block " << block << ", kernel "
                                  << kernel_name(kernel) << (keep ? ", kept" : "") << ": "
                                  << same.message();
                    return false;
                }
            }
        }
    }
    return true;
}

std::string crlf(const std::string &text) {
    std::string out;
    for (const char c : text) {
        out += c == '\n' ? "\r\n" : std::string(1, c);
    }
    return out;
}

class FrameRange : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "frame_range_test.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

// Every case of the reference reading's own test, read from its file both
// ways.
TEST_F(FrameRange, CasesOfTheWholeFrameReader) {
    const std::string file = (dir / "frame").string();
    for (const frame_cases::Case &c : frame_cases::kCases) {
        write_file(file, c.text);
        const Reading whole = whole_file(file, c.variable);
        EXPECT_EQ(frame_message("F", whole.result), c.refusal) << c.name;
        for (const Kernel kernel : available_kernels()) {
            for (const std::size_t block : every_block(c.text.size())) {
                Reading stream;
                stream.result = read_range(file, c.variable, {block}, kernel, stream.range);
                ASSERT_TRUE(same_reading(whole, stream))
                    << c.name << ": block " << block << ", kernel " << kernel_name(kernel);
                Reading kept;
                kept.result =
                    read_streamed(file, c.variable, {block}, kernel, kept.range, &kept.arrays);
                kept.kept = kept.result.status == FrameStatus::ok;
                ASSERT_TRUE(same_reading(whole, kept))
                    << c.name << ": kept, block " << block << ", kernel " << kernel_name(kernel);
            }
        }
    }
}

// The same cases written with CRLF, without their last line feed, and cut
// short at every length.
TEST(FrameRangeStream, CasesChanged) {
    for (const frame_cases::Case &c : frame_cases::kCases) {
        ASSERT_TRUE(reads_alike(std::string(c.name) + ", CRLF", crlf(c.text), c.variable,
                                every_block(2 * c.text.size())));
        std::string unended = c.text;
        while (!unended.empty() && (unended.back() == '\n' || unended.back() == '\r')) {
            unended.pop_back();
        }
        ASSERT_TRUE(reads_alike(std::string(c.name) + ", no line feed at the end", unended,
                                c.variable, every_block(unended.size())));
        for (std::size_t length = 0; length < c.text.size(); ++length) {
            ASSERT_TRUE(reads_alike(std::string(c.name) + ", cut to " + std::to_string(length),
                                    c.text.substr(0, length), c.variable, {1, 2, 3, 7, 64}));
        }
    }
}

struct StreamCase {
    const char *name;
    std::string text;
    std::string variable = "tlak";
};

// Frames whose numbers, line feeds and CRLF the buffer's ends fall across,
// read at every buffer size.
TEST(FrameRangeStream, AcrossBufferEnds) {
    const std::string small = grid_frame(4, 3, 17);
    const std::string names3 = "VARIABLES = x, y, p\n";
    std::string many_names = "VARIABLES = x y";
    std::string many_values;
    for (int v = 0; v < 38; ++v) {
        many_names += " q" + std::to_string(v);
        many_values += " " + std::to_string(v) + ".25";
    }
    const StreamCase cases[] = {
        {"17 decimals", small},
        {"17 decimals, CRLF", grid_frame(4, 3, 17, "\r\n")},
        {"a nan put in, an exponent in small letters",
         with_middle(with_middle(small, "E+00 ", "E+00 nan "), "E", "e")},
        {"long numbers",
         names3 + "ZONE N=3, E=1, ET=TRIANGLE\n" +
             "0.000000000000000000000000000000000001 1 123456789012345678901234\n"
             "1.0000000000000000000000000000000001e0 0 -0.5e-0000000000000001\n"
             "+0 +1.000000000000000000000000000000000e+00000000000 .5\n1 2 3\n",
         "p"},
        {"nan, inf and overflow as values",
         names3 + "ZONE N=4, E=1\n0 0 nan\n1 0 -inf\n0 1 1e999\n1 1 nan(x1)\n1 2 4 3\n", "p"},
        {"a first point that begins with nan, x later",
         "VARIABLES = p x y\nZONE N=2, E=0\nnan(abc) 0 0\n-Infinity 1 1\n", "p"},
        {"a refusal in the last cell", with_last(small, "\n", " 13\n") + "7.5 x\n"},
        {"a point past N in the last cell", with_last(with_last(small, " ", " 99 "), "\n", "")},
        {"a text among the points", with_middle(small, " ", " 1.5x ")},
        {"a zero byte among the points", with_middle(small, " ", std::string(" \0 ", 3))},
        {"a zero byte among the cells", with_last(small, " ", std::string("\0", 1))},
        {"an x of infinity in the last point",
         with_last(small, "1.00000000000000000E+01 5.00000000000000000E+00",
                   "1e400 5.00000000000000000E+00")},
        {"a second zone on the line of the last cell",
         with_last(small, "\n", " ZONE T=\"b\"\n") + "1 2 3\n"},
        {"a second zone after a long line of text",
         small + "TEXT X=5, T=\"" + std::string(300, 'a') + "\"\n\tzone\n"},
        {"no zone after long lines, then more data",
         small + "# " + std::string(200, 'z') + "\nTITLE = \"ZONE\"\n5 6 7\nZONE\n"},
        {"a second zone in a comment only", small + "# ZONE\n"},
        {"many variables, more than a bulk row",
         many_names + "\nZONE N=2, E=0\n0 0" + many_values + "\n1 1" + many_values + "\n", "q37"},
        {"x as the variable", small, "x"},
        // VARIABLES = x y, one point: the cells the reference reads are
        // cut to what the bytes after the header could hold.
        {"cells cut to what the data hold, a point 0 after them",
         "VARIABLES = x y\nZONE N=1, E=9\n0 0 1 1 1 1 0", "x"},
        {"cells cut to what the data hold, a point 0 after them, a line feed",
         "VARIABLES = x y\nZONE N=1, E=9\n0 0 1 1 1 1 0\n", "x"},
        {"cells cut, two cells", "VARIABLES = x y\nZONE N=1, E=9\n0 0 1 1 1 1 1 1 1 1 5", "y"},
        {"points cut to what the data hold", names3 + "ZONE N=99, E=0\n0 0 1 1 1 1 1 1", "p"},
        {"a header line longer than the buffer",
         "TITLE = \"" + std::string(500, 't') + "\"\n" + small},
        {"header lines that begin like inf or nan",
         "INFINITE = 1\nnano = 2\n+\n" + small.substr(small.find("VARIABLES"))},
        {"blank lines and blanks before the data", with_last(small, "T=\"t=0\"\n", "\n\n \t\n")},
    };
    for (const StreamCase &c : cases) {
        ASSERT_TRUE(reads_alike(c.name, c.text, c.variable, every_block(c.text.size()))) << c.name;
    }
}

// Frames larger than the bulk scan takes at once and than the buffer: read
// at the program's buffer size and at small and odd ones.
TEST(FrameRangeStream, LargeFrames) {
    const std::string large = grid_frame(60, 50, 10);
    const std::string header(1536 * 1024, '#');
    const StreamCase cases[] = {
        {"a grid", large},
        {"a grid, CRLF", grid_frame(50, 40, 8, "\r\n")},
        {"a grid whose cells do not end with a line feed", with_last(large, "\n", "")},
        {"a nan among the values", with_middle(large, " ", " nan ")},
        {"an x of infinity", with_middle(large, "\n", "\n1e999 ")},
        {"a text among the points", with_middle(large, " ", " 1.5e ")},
        {"a point past N in the last cell", with_last(large, " ", " 3001 ")},
        {"cut in the middle", large.substr(0, large.size() / 2)},
        {"cut in the cells", large.substr(0, large.size() - 1000)},
        {"a second zone after the cells", large + "ZONE N=4\n"},
        {"a header of 1.5 MiB", "#" + header + "\n" + large},
    };
    for (const StreamCase &c : cases) {
        ASSERT_TRUE(reads_alike(c.name, c.text, c.variable,
                                {61, 64, 1000, 4099, 65536, StreamSizes{}.block}))
            << c.name;
    }
}

// Text handed over in small pieces, as from a pipe, reads the same.
TEST(FrameRangeStream, SmallReads) {
    const std::string large = grid_frame(30, 20, 12, "\r\n");
    for (const std::size_t piece : {1, 3, 64, 1000}) {
        for (const frame_cases::Case &c : frame_cases::kCases) {
            const Reading whole = whole_text(c.text, c.variable);
            TextSource source{c.text, piece};
            EXPECT_TRUE(same_reading(whole, streamed(source, c.variable, {64}, best_kernel())))
                << c.name << ": reads of " << piece;
        }
        TextSource source{large, piece};
        EXPECT_TRUE(same_reading(whole_text(large, "mach"),
                                 streamed(source, "mach", {4096}, best_kernel())))
            << "a grid: reads of " << piece;
    }
}

// A read that fails refuses the frame, wherever it comes: the whole-frame
// reader has read all before it looks.
TEST(FrameRangeStream, ReadErrors) {
    for (const frame_cases::Case &c : frame_cases::kCases) {
        for (std::size_t at = 0; at <= c.text.size(); ++at) {
            for (const std::size_t block : {1, 16, 1024}) {
                TextSource source{c.text, std::string::npos, at};
                const Reading r = streamed(source, c.variable, {block}, best_kernel());
                ASSERT_EQ(r.result.status, FrameStatus::read_failed)
                    << c.name << ": fails at " << at << ", block " << block;
            }
        }
    }
}

TEST_F(FrameRange, FilesThatCannotBeRead) {
    ValueRange r;
    const std::string missing = (dir / "go7").string();
    EXPECT_EQ(read_range(missing, "p", {}, best_kernel(), r).status, FrameStatus::cannot_open);
    EXPECT_EQ(read_range(dir.string(), "p", {}, best_kernel(), r).status, FrameStatus::read_failed);
}

} // namespace
