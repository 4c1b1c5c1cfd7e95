// The player's frames read whole by the reference reading: each text written
// to a file and read back, its values compared exactly, or its refusal word
// for word.

#include "reference.h"

#include "frame_cases.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace frame_cases;

namespace {

// These tests drive read_frame with files they write into a temporary directory and look at both
// outcomes: the message made from a refusal, or the arrays left in FrameData. Each test passes one
// text buffer and one FrameData through its reads in turn, so what an earlier frame leaves behind
// would turn up in a later comparison. Doubles match only exactly, except that a NaN matches any
// NaN; 0 and -0 differ by their sign bit.
bool same(const std::vector<double> &a, const std::vector<double> &b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const bool equal = std::isnan(a[i])
                               ? std::isnan(b[i])
                               : a[i] == b[i] && std::signbit(a[i]) == std::signbit(b[i]);
        if (!equal) {
            return false;
        }
    }
    return true;
}

// An expected message carries a lone F where the path belongs, and the first one is replaced. A
// message without it, such as the empty refusal of an accepted case, comes back unchanged.
std::string with_file(std::string message, const std::string &file) {
    const std::size_t f = message.find(" F ");
    return f == std::string::npos ? message : message.replace(f + 1, 1, file);
}

class ReferenceFrame : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so it needs a string it may change.
        std::string pattern = (fs::temp_directory_path() / "reference_test.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(ReferenceFrame, Cases) {
    std::vector<char> text;
    FrameData frame; // one for all cases, as the player keeps it
    for (const Case &c : kCases) {
        const std::string file = (dir / "frame").string();
        write_file(file, c.text);
        const FrameResult r = read_frame(file, c.variable, text, frame);
        EXPECT_EQ(frame_message(file, r), with_file(c.refusal, file)) << c.name;
        // The arrays mean something only after an ok result; a frame refused against expectation
        // has already failed the comparison above.
        if (!c.refusal.empty() || r.status != FrameStatus::ok) {
            continue;
        }
        const Drawn &d = c.drawn;
        EXPECT_EQ(frame.points, static_cast<std::int64_t>(d.x.size())) << c.name;
        EXPECT_EQ(frame.cells, d.cells) << c.name;
        EXPECT_EQ(frame.nodes_per_cell, d.nodes_per_cell) << c.name;
        EXPECT_TRUE(same(frame.x, d.x)) << c.name;
        EXPECT_TRUE(same(frame.y, d.y)) << c.name;
        EXPECT_TRUE(same(frame.value, d.value)) << c.name;
        EXPECT_EQ(frame.nodes, d.nodes) << c.name;
    }
}

TEST_F(ReferenceFrame, FilesThatCannotBeRead) {
    std::vector<char> text;
    FrameData frame;
    const std::string missing = (dir / "go7").string();
    EXPECT_EQ(frame_message(missing, read_frame(missing, "p", text, frame)),
              "soubor " + missing + " se nepodarilo otevrit");
    // A directory opens but cannot be read, which leads to read_failed rather than cannot_open.
    const std::string folder = dir.string();
    EXPECT_EQ(frame_message(folder, read_frame(folder, "p", text, frame)),
              "soubor " + folder + " se nepodarilo precist");
}

// A frame larger than the buffer the last one left, read after it, and a
// small one after that: nothing of the larger one shows through.
TEST_F(ReferenceFrame, BufferKeptFromFrameToFrame) {
    std::string many = kNames + "ZONE N=3000, E=0\n";
    for (int i = 0; i < 3000; ++i) {
        many += std::to_string(i) + " 1.5 " + std::to_string(-i) + "\n";
    }
    std::vector<char> text;
    FrameData frame;
    const std::string small = (dir / "small").string();
    const std::string large = (dir / "large").string();
    write_file(small, grid("ZONE N=4, E=1"));
    write_file(large, many);
    ASSERT_EQ(read_frame(small, "p", text, frame).status, FrameStatus::ok);
    // About 42 KB of text, more than the small file left room for even with the spare 4096 bytes,
    // so this read must enlarge the buffer.
    ASSERT_EQ(read_frame(large, "p", text, frame).status, FrameStatus::ok);
    EXPECT_EQ(frame.points, 3000);
    EXPECT_EQ(frame.value.back(), -2999);
    EXPECT_TRUE(frame.nodes.empty());
    // The last number ends with the file: only the zero byte put after it parts it from the large
    // frame's bytes still in the buffer. Nodes 1 2 4 3 become 0 1 3 2, counted from 0.
    write_file(small, kNames + "ZONE N=4, E=1\n" + kPoints + "1 2 4 3");
    ASSERT_EQ(read_frame(small, "p", text, frame).status, FrameStatus::ok);
    EXPECT_EQ(frame.variables, (std::vector<std::string>{"x", "y", "p"}));
    EXPECT_TRUE(same(frame.value, {10, 11, 12, 13}));
    EXPECT_EQ(frame.nodes, (std::vector<std::int64_t>{0, 1, 3, 2}));
}

} // namespace
