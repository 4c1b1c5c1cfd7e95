#include "seen_texts.h"

#include "chars.h"
#include "padded.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// The words at a plain number's text, as the frame scan loads them: the
// text, its blank, then whatever follows (here the padding's digits).
Words words_of(const std::string &text) {
    const std::vector<char> bytes = padded(text);
    return {load8(bytes.data()), load8(bytes.data() + 8), load8(bytes.data() + 16)};
}

// One value of a sequence: a text with its blank, or "" for a value that
// the general scan read.
bool seen(SeenTexts &memo, const std::string &text) {
    if (text.empty()) {
        pass_over(memo);
        return false;
    }
    return seen_before(memo, words_of(text));
}

// What a run of values shows: "c" for a text converted, "s" for one seen
// before, "g" for a value of the general scan.
std::string shown(const std::vector<std::string> &values) {
    SeenTexts memo;
    std::string marks;
    for (const std::string &text : values) {
        const bool before = seen(memo, text);
        marks += text.empty() ? 'g' : before ? 's' : 'c';
    }
    return marks;
}

const std::string kLong = "1.2345678901234567890123 "; // no blank in 24 bytes

TEST(SeenTexts, RoundsAndRows) {
    struct Case {
        const char *name;
        std::vector<std::string> values;
        const char *marks;
    };
    const std::vector<Case> cases = {
        {"x of rows: the round closes where the first comes again",
         {"1 ", "2 ", "3 ", "1 ", "2 ", "3 ", "1 ", "2 ", "3 "},
         "cccssssss"},
        {"y along rows: the last one, and a round when the first comes again",
         {"0 ", "0 ", "0 ", "5 ", "5 ", "5 ", "0 "},
         "csscsss"},
        {"a value out of step is converted, the round goes on",
         {"1 ", "2 ", "3 ", "1 ", "9 ", "3 ", "1 ", "2 ", "3 "},
         "cccscssss"},
        {"a round that begins again early",
         {"1 ", "2 ", "3 ", "1 ", "2 ", "1 ", "2 ", "3 "},
         "cccsssss"},
        {"a text that starts like another is another",
         {"1.5 ", "1.55 ", "1.5e1 ", "1.5 ", "1.55 ", "1.5e1 "},
         "cccsss"},
        {"a general-scan value keeps its place in the round",
         {"1 ", "", "3 ", "1 ", "", "3 ", "1 ", "2 ", "3 "},
         "cgcsgsscs"},
        {"texts too long to keep are converted every time",
         {kLong, kLong, "1 ", kLong, "1 "},
         "ccccs"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(shown(c.values), c.marks) << c.name;
    }
}

// Whatever the order of the values, a text is only ever seen before when
// it was converted before: the value in the range is then its own.
TEST(SeenTexts, SeenOnlyWhatWasConverted) {
    const std::vector<std::string> kTexts = {"1 ",  "2 ", "3 ",  "1.0 ",   "10 ",
                                             "-1 ", "",   kLong, "0.5e1 ", "12 "};
    std::mt19937 random(17);
    for (int round = 0; round < 2000; ++round) {
        SeenTexts memo;
        std::set<std::string> converted;
        std::vector<std::string> values;
        // Grid-like runs mostly, so that rounds close and go out of step.
        const std::size_t period = 1 + random() % 5;
        for (int i = 0; i < 60; ++i) {
            values.push_back(random() % 4 == 0 ? kTexts[random() % kTexts.size()]
                                               : kTexts[static_cast<std::size_t>(i) % period]);
        }
        for (const std::string &text : values) {
            if (seen(memo, text)) {
                ASSERT_EQ(converted.count(text), 1u) << text << " in round " << round;
            } else if (!text.empty()) {
                converted.insert(text);
            }
        }
    }
}

// A grid of 40 x 25 points, stored row by row: x converts one row, y one
// value a row.
TEST(SeenTexts, GridConvertsOneRowAndOneColumn) {
    SeenTexts x_memo, y_memo;
    int x_converted = 0;
    int y_converted = 0;
    for (int row = 0; row < 25; ++row) {
        for (int column = 0; column < 40; ++column) {
            x_converted += seen(x_memo, std::to_string(column * 0.25) + " ") ? 0 : 1;
            y_converted += seen(y_memo, std::to_string(row * 0.5) + " ") ? 0 : 1;
        }
    }
    EXPECT_EQ(x_converted, 40);
    EXPECT_EQ(y_converted, 25);
}

} // namespace
