/*
 * Checks the number format of fixed6 and the macro text that write_macro produces. For the macro,
 * run_of builds the arguments, macro_text writes to a temporary file and reads it back as a
 * string, and the test compares the lines that depend on the run.
 */
#include "macro.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(Fixed6, WritesLikePercentLfInTheCLocale) {
    struct Case {
        double value;
        const char *text;
    };
    // There is no exponent form, so 1e22 has all its 23 digits, and a negative value that rounds
    // to zero keeps its sign.
    const Case cases[] = {
        {0.5, "0.500000"},
        {-12, "-12.000000"},
        {2.5e-7, "0.000000"},
        {6e-7, "0.000001"}, // nearest, not truncated
        {0.0000015, "0.000002"},
        {-0.0, "-0.000000"},
        {-1e-9, "-0.000000"},
        {1234567.25, "1234567.250000"},
        {1e22, "10000000000000000000000.000000"},
        {0.1, "0.100000"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(fixed6(c.value), c.text) << c.text;
    }
    // This process never sets a locale, so printf is the C locale's "%lf".
    for (double v : {std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                     std::numeric_limits<double>::denorm_min(), 0.0000005, 0.0000025, 1.0 / 3,
                     -2.0 / 3, 123456789.1234565, 9.9999995, 4503599627370497.5}) {
        // The longest text, for the lowest double, takes 318 bytes: a minus sign, 309 digits, the
        // point, 6 decimals and the final 0.
        char expected[400];
        std::snprintf(expected, sizeof expected, "%lf", v);
        EXPECT_EQ(fixed6(v), expected) << expected;
    }
}

std::string macro_text(const Arguments &run, const Extents &extents) {
    std::FILE *out = std::tmpfile();
    EXPECT_NE(out, nullptr);
    EXPECT_TRUE(write_macro(out, run, extents));
    // The position after writing is the macro's length, so it is taken before the rewind, which C
    // in turn requires between writing to a stream and reading from it.
    std::string text(static_cast<std::size_t>(std::ftell(out)), '\0');
    std::rewind(out);
    EXPECT_EQ(std::fread(text.data(), 1, text.size(), out), text.size());
    std::fclose(out);
    return text;
}

Arguments run_of(std::int32_t start, std::int32_t end) {
    Arguments run;
    run.cesta = "/d/go";
    run.start = start;
    run.end = end;
    run.cesvidea = "/d/v.avi";
    run.prom = 1;
    run.rychlost = -10;
    run.sirka = 650;
    return run;
}

// Lines 2, 13 and 36 to 37 of the macro: the data set, the contour
// variable and the zone range.
TEST(WriteMacro, FrameListAndZones) {
    struct Case {
        std::int32_t start;
        std::int32_t end;
        const char *list;
    };
    // The last range ends at the largest 32-bit number, where a 32-bit counter stepped past the
    // end would overflow.
    const Case cases[] = {
        {1, 1, "$!READDATASET  '\"/d/go1\" '"},
        {5, 8, "$!READDATASET  '\"/d/go5\" \"/d/go6\" \"/d/go7\" \"/d/go8\" '"},
        {-2, 0, "$!READDATASET  '\"/d/go-2\" \"/d/go-1\" \"/d/go0\" '"},
        {2147483646, 2147483647, "$!READDATASET  '\"/d/go2147483646\" \"/d/go2147483647\" '"},
    };
    for (const Case &c : cases) {
        const std::string text = macro_text(run_of(c.start, c.end), {});
        // Zones 1 to the frames listed, whatever the frames' numbers.
        const std::string zones = "$!ANIMATEZONES \n  START = 1\n  END = " +
                                  std::to_string(std::int64_t{c.end} - c.start + 1) + "\n";
        EXPECT_EQ(text.substr(0, text.find('\n', 11) + 1),
                  "#!MC 1000\n" + std::string(c.list) + "\n");
        EXPECT_NE(text.find(zones), std::string::npos) << c.list;
        EXPECT_NE(text.find("$!GLOBALCONTOUR 1  VAR = 3\n"), std::string::npos);
        EXPECT_NE(text.find("ANIMATIONSPEED = -10\n"), std::string::npos);
        // The macro ends without a line feed after its last command.
        EXPECT_EQ(text.substr(text.size() - 7), "\n$!Quit");
    }
}

} // namespace
