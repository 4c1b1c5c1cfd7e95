// The pass over all frames in a pool of threads: the same refusal and the
// same extremes as reading the frames one by one, in order, whatever the
// threads; and the frames it keeps, sharing one mesh where they may.

#include "colour_range.h"

#include "frame_cases.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using frame_cases::grid_frame;
using frame_cases::with_last;
using frame_cases::with_middle;

namespace {

// Holds colour_range against a plain loop over the same files. in_pool and one_by_one each boil
// their outcome down to one string, the refusal or the two extremes, so that a test can compare
// them directly. The remaining tests look at what that comparison does not show: which of two
// unreadable frames is reported, a zone without cells, and the arrays and mesh pointers of kept
// frames under a large budget and under none.
class ColourRange : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "klipro-colour-range-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    // Gives back the full path, ready for a list of frames; a name used again in the same test
    // would replace the earlier file.
    std::string frame(const std::string &name, const std::string &text) {
        write_file(dir / name, text);
        return (dir / name).string();
    }

    fs::path dir;
};

// What reading the frames one by one gives: the first refusal in order,
// else the extremes over all of them.
std::string one_by_one(const std::vector<std::string> &frames, const std::string &variable) {
    // Reading stops at the first refusal, so the extremes gathered up to there are dropped, as
    // colour_range leaves its own unset. std::to_string writes six decimals: -7250 becomes
    // -7250.000000.
    ValueRange all;
    for (const std::string &f : frames) {
        ValueRange r;
        const FrameResult result = read_range(f, variable, {}, Kernel::portable, r);
        if (result.status != FrameStatus::ok) {
            return frame_message(f, result);
        }
        all.low = std::min(all.low, r.low);
        all.high = std::max(all.high, r.high);
    }
    return std::to_string(all.low) + " " + std::to_string(all.high);
}

std::string in_pool(const std::vector<std::string> &frames, const std::string &variable,
                    unsigned threads, std::size_t budget = 1 << 30) {
    // Stays 0 throughout, so no frame is given up halfway and the result depends on the files
    // alone.
    const std::atomic<int> stop{0};
    const RangePass pass = colour_range(frames, variable, threads, budget, stop);
    if (!pass.refusal.empty()) {
        // The index and the text are set separately in the pass; this ties them to the same frame.
        EXPECT_NE(pass.refusal.find(frames[pass.refused]), std::string::npos) << "names its frame";
        return pass.refusal;
    }
    return std::to_string(pass.found.low) + " " + std::to_string(pass.found.high);
}

TEST_F(ColourRange, AsTheFramesReadOneByOne) {
    const std::string grid = grid_frame(300, 300, 10);
    const std::vector<std::string> large = {
        frame("a", grid), frame("b", grid_frame(200, 150, 12, "\r\n")),
        frame("c", with_middle(grid, " ", " -7.25e+03 ")), frame("d", with_last(grid, " ", " 0 "))};
    for (const unsigned threads : {1u, 4u}) {
        // The lists are a b c, then b c d, then d c b a: with the order turned round, another
        // frame may be the first refused.
        for (const std::vector<std::string> &frames :
             {std::vector<std::string>(large.begin(), large.begin() + 3),
              std::vector<std::string>(large.begin() + 1, large.end()),
              std::vector<std::string>(large.rbegin(), large.rend())}) {
            EXPECT_EQ(in_pool(frames, "tlak", threads), one_by_one(frames, "tlak"))
                << threads << " threads";
        }
    }
    // Each case of the reader between two good frames.
    const std::string good =
        frame("good", with_last(grid_frame(100, 100, 10), "\"tlak\"", "\"p\""));
    int n = 0;
    for (const frame_cases::Case &c : frame_cases::kCases) {
        // The case stands at index 1, so with two threads it can be read alongside a good
        // neighbour, and its values or its refusal must still come through.
        const std::vector<std::string> frames = {good, frame("case" + std::to_string(n++), c.text),
                                                 good};
        EXPECT_EQ(in_pool(frames, c.variable, 2), one_by_one(frames, c.variable)) << c.name;
    }
}

TEST_F(ColourRange, FirstRefusedInOrderWhateverTheThreads) {
    const std::string good = frame("good", grid_frame(50, 50, 6));
    const std::string bad = frame("bad", with_last(grid_frame(50, 50, 6), "\n", " x\n"));
    std::vector<std::string> frames(12, good);
    // Should frame 9 be refused first, first_refused falls from 12 to 9 and then to 5 when this
    // frame fails. In the other order 9 is not below 5 and changes nothing.
    frames[5] = (dir / "missing").string();
    frames[9] = bad;
    for (const unsigned threads : {1u, 3u, 12u}) {
        EXPECT_EQ(in_pool(frames, "tlak", threads),
                  "soubor " + (dir / "missing").string() + " se nepodarilo otevrit");
    }
}

TEST_F(ColourRange, FrameWithoutCellsIsRefused) {
    // The reader accepts two points and no cells; the refusal comes afterwards, from
    // read_frame_arrays finding the node array empty.
    const std::string points =
        frame("points", "VARIABLES = \"x\" \"y\" \"p\"\nZONE N=2, E=0\n0 0 1\n1 1 2\n");
    EXPECT_EQ(in_pool({points}, "p", 1),
              "soubor " + points + " neobsahuje zadne prvky; neni co kreslit");
}

TEST_F(ColourRange, KeptFramesShareTheirMeshWithinTheBudget) {
    const std::string grid = grid_frame(40, 30, 8);
    const std::vector<std::string> frames = {
        frame("a", grid), frame("b", with_last(grid, "E+00 ", "E+01 ")), frame("c", grid)};
    const std::atomic<int> stop{0};
    // One thread, because each frame is compared only with the mesh kept last: two threads ending
    // together could each keep a copy of the same mesh, and the pointers below would differ.
    const RangePass all = colour_range(frames, "tlak", 1, std::size_t{1} << 30, stop);
    ASSERT_EQ(all.refusal, "");
    for (const auto &kept : all.kept) {
        ASSERT_NE(kept, nullptr);
        // Pointers are compared, not contents, so an equal second copy fails here. It also
        // requires the change made in b to leave its coordinates and nodes as they were.
        EXPECT_EQ(kept->mesh, all.kept[0]->mesh) << "the same mesh, kept once";
        EXPECT_EQ(kept->values.size(), 40u * 30u);
    }
    // A separate reading of b shows that the arrays moved out of the pass are whole, and that the
    // mesh taken over from a is also b's own.
    FrameArrays read;
    ValueRange r;
    ASSERT_EQ(read_streamed(frames[1], "tlak", {}, Kernel::portable, r, &read).status,
              FrameStatus::ok);
    EXPECT_EQ(all.kept[1]->values, read.values);
    EXPECT_EQ(all.kept[1]->mesh->coordinates, read.coordinates);
    EXPECT_EQ(all.kept[1]->mesh->nodes, read.nodes);

    // The 1200 values of a frame take 9600 bytes, more than the 0 left, so keep returns null for
    // each. As no mesh is shared, two threads do no harm here.
    const RangePass none = colour_range(frames, "tlak", 2, 0, stop);
    ASSERT_EQ(none.refusal, "");
    for (const auto &kept : none.kept) {
        EXPECT_EQ(kept, nullptr) << "nothing fits a budget of nothing";
    }
    // The extremes come from the reading, not from the kept frames, so the budget must not change
    // them.
    EXPECT_EQ(none.found.low, all.found.low);
    EXPECT_EQ(none.found.high, all.found.high);
}

} // namespace
