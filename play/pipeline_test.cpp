// The pool of drawing threads: pictures delivered in order whatever the
// threads, the same bytes from kept frames as from frames read again, and
// a frame that cannot be drawn ending the drawing at its place.

#include "pipeline.h"

#include "frame_cases.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class Pipeline : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "klipro-pipeline-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        for (int k = 0; k < 9; ++k) {
            const std::string name = (dir / ("f" + std::to_string(k))).string();
            // Each frame its own values, so that pictures out of order show:
            // those of a power of ten a frame times ten.
            std::string text = frame_cases::grid_frame(30, 20, 6);
            const std::string scaled = "E+0" + std::to_string(k % 3) + " ";
            for (std::size_t at = 0; (at = text.find("E+00 ", at)) != std::string::npos;) {
                text.replace(at, 5, scaled);
                at += 5;
            }
            write_file(name, text);
            plan.frames.push_back(name);
            plan.pictures.push_back(static_cast<std::size_t>(k));
        }
        plan.variable = "tlak";
        plan.view = {2, 3, 60, 40, 0.0, -5.0, 6.0};
        plan.colours = make_jet_table({-100, 100});
        plan.decorated = {70, 50, std::vector<std::uint8_t>(70 * 50 * 3, 7), {}};
        plan.kept.resize(plan.frames.size());
    }
    void TearDown() override { fs::remove_all(dir); }

    // Each picture delivered, with its index, in the order delivered.
    std::string drawn(unsigned threads, std::vector<std::size_t> &order,
                      std::vector<std::vector<std::uint8_t>> &pictures) {
        plan.threads = threads;
        const std::atomic<int> stop{0};
        return draw_pictures(
            plan,
            [&](std::size_t index, Picture &p) {
                order.push_back(index);
                pictures.push_back(p.rgb);
                return true;
            },
            stop);
    }

    fs::path dir;
    DrawPlan plan;
};

TEST_F(Pipeline, InOrderAndTheSameWhateverTheThreads) {
    std::vector<std::size_t> one_order, many_order;
    std::vector<std::vector<std::uint8_t>> one, many;
    ASSERT_EQ(drawn(1, one_order, one), "");
    ASSERT_EQ(drawn(4, many_order, many), "");
    EXPECT_EQ(one_order, plan.pictures);
    EXPECT_EQ(many_order, plan.pictures);
    EXPECT_EQ(many, one);
    EXPECT_NE(one[0], one[1]) << "frames of their own values";

    // Frames kept from the colour range's pass draw as frames read again.
    const std::atomic<int> stop{0};
    plan.kept = colour_range(plan.frames, plan.variable, 2, std::size_t{1} << 30, stop).kept;
    std::vector<std::size_t> kept_order;
    std::vector<std::vector<std::uint8_t>> kept;
    ASSERT_EQ(drawn(3, kept_order, kept), "");
    EXPECT_EQ(kept, one);
}

TEST_F(Pipeline, AFrameThatCannotBeDrawnEndsItInItsPlace) {
    fs::remove(plan.frames[5]);
    for (const unsigned threads : {1u, 4u}) {
        std::vector<std::size_t> order;
        std::vector<std::vector<std::uint8_t>> pictures;
        EXPECT_EQ(drawn(threads, order, pictures),
                  "soubor " + plan.frames[5] + " se nepodarilo otevrit");
        EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4})) << threads << " threads";
    }
}

TEST_F(Pipeline, DeliveryThatFailsEndsIt) {
    plan.threads = 3;
    const std::atomic<int> stop{0};
    int delivered = 0;
    EXPECT_EQ(draw_pictures(
                  plan, [&](std::size_t, Picture &) { return ++delivered < 4; }, stop),
              "");
    EXPECT_EQ(delivered, 4);
}

} // namespace
