/*
 * Pins down how the seven command-line words become the settings of a run, and which fault is
 * named when several words are wrong. Number reading is tested by itself because the parser's
 * cases build on it: unreadable and out-of-range text both read as 0, and a 0 is then the fault of
 * its position. Working directories are passed in as plain text, so the path cases need no real
 * files.
 */
#include "args.h"

#include <gtest/gtest.h>

namespace {

TEST(ReadLenient, ReadsLikeTheCLibraryAndRefusesOutOfRange) {
    struct Case {
        const char *text;
        std::int32_t value;
    };
    // An expected 0 stands for a real zero as well as for refused text. The lowest value is
    // written as a subtraction because 2147483648 does not fit a 32-bit int before the minus
    // applies.
    const Case cases[] = {
        {"12", 12},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"-4", -4},
        {" +5", 5},
        {"\t\n\v\f\r 7", 7},
        {"0", 0},
        {"-0", 0},
        {"+", 0},
        {"-", 0},
        {"+-5", 0},
        {"-+5", 0},
        {"- 5", 0},
        {"5x", 5},
        {"007", 7},
        {"3.9", 3},
        {"1e3", 1},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", 0},
        {"-2147483649", 0},
        {"99999999999999999999", 0},
        {"0000000000000000000042", 42},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(read_lenient(c.text), c.value) << "'" << c.text << "'";
    }
}

// The usage example with one word swapped, so that a fault can come only from that word;
// `position` must be below 7, as nothing checks it.
std::vector<std::string_view> with(std::size_t position, std::string_view value) {
    std::vector<std::string_view> args = {"go", "1", "30", "video.avi", "3", "10", "650"};
    args[position] = value;
    return args;
}

TEST(ParseArguments, AcceptsTheUsageExample) {
    Arguments run;
    ASSERT_EQ(parse_arguments(with(0, "go"), "/data/run", run), ArgumentFault::none);
    EXPECT_EQ(run.cesta, "/data/run/go");
    EXPECT_EQ(run.start, 1);
    EXPECT_EQ(run.end, 30);
    EXPECT_EQ(run.cesvidea, "/data/run/video.avi");
    EXPECT_EQ(run.prom, 3);
    EXPECT_EQ(run.rychlost, 10);
    EXPECT_EQ(run.sirka, 650);
}

TEST(ParseArguments, NamesTheFirstFailedTest) {
    struct Case {
        std::vector<std::string_view> args;
        ArgumentFault fault;
    };
    // Rows with several bad words fix the order of the tests: an end of 0 is named before a bad
    // movie path, and a bad width before a start of 3 past an end of 2. 4294967297 is 2^32 + 1,
    // which would pass as 1 if it were cut to 32 bits.
    const Case cases[] = {
        {{}, ArgumentFault::count},
        {{"go", "1", "30", "video.avi", "3", "10"}, ArgumentFault::count},
        {{"go", "1", "30", "video.avi", "3", "10", "650", "x"}, ArgumentFault::count},
        {with(1, "0"), ArgumentFault::start},
        {with(1, "abc"), ArgumentFault::start},
        {with(1, "-3"), ArgumentFault::none},
        {with(1, "4294967297"), ArgumentFault::start},
        {with(2, "x"), ArgumentFault::end},
        {with(2, "2147483647"), ArgumentFault::none},
        {{"go", "0", "0", "video.avi", "9", "0", "0"}, ArgumentFault::start},
        {{"go", "1", "30", "video.avi", "9", "0", "0"}, ArgumentFault::prom},
        {with(4, "6"), ArgumentFault::prom},
        {with(4, "0"), ArgumentFault::prom},
        {with(4, "-1"), ArgumentFault::prom},
        {with(4, "5x"), ArgumentFault::none},
        {with(4, "1"), ArgumentFault::none},
        {with(5, "0"), ArgumentFault::rychlost},
        {with(5, "-10"), ArgumentFault::none},
        {with(6, "zero"), ArgumentFault::sirka},
        {with(6, "-650"), ArgumentFault::none},
        {with(6, "3000000000"), ArgumentFault::sirka},
        {with(2, "-7"), ArgumentFault::order},
        {{"go", "3", "2", "video.avi", "3", "10", "zero"}, ArgumentFault::sirka},
        // Paths are tested right after completion, before the next number.
        {{"g'o", "0", "0", "video.avi", "0", "0", "0"}, ArgumentFault::unsafe_prefix},
        {with(0, "g\"o"), ArgumentFault::unsafe_prefix},
        {with(0, "g\no"), ArgumentFault::unsafe_prefix},
        {{"go", "1", "30", "vi'deo.avi", "0", "0", "0"}, ArgumentFault::unsafe_movie},
        {{"go", "1", "0", "vi'deo.avi", "3", "10", "650"}, ArgumentFault::end},
        {with(3, "video\x7f.avi"), ArgumentFault::unsafe_movie},
        {with(3, "my video.avi"), ArgumentFault::none},
    };
    for (const Case &c : cases) {
        // A fresh object for each case keeps values parsed by an earlier one from leaking in.
        Arguments run;
        std::string shown;
        for (std::string_view a : c.args) {
            shown += "[" + std::string(a) + "]";
        }
        EXPECT_EQ(parse_arguments(c.args, "/data/run", run), c.fault) << shown;
    }
}

TEST(ParseArguments, RefusesAWorkingDirectoryThatWouldBreakTheQuotes) {
    Arguments run;
    EXPECT_EQ(parse_arguments(with(0, "go"), "/data/o'run", run), ArgumentFault::unsafe_prefix);
    // An absolute prefix no longer takes in the directory's apostrophe, but the relative
    // "video.avi" still does, so the fault moves to the movie.
    EXPECT_EQ(parse_arguments(with(0, "/abs/go"), "/data/o'run", run), ArgumentFault::unsafe_movie);
    EXPECT_EQ(parse_arguments(with(0, "/abs/go"), "/data/run", run), ArgumentFault::none);
}

} // namespace
