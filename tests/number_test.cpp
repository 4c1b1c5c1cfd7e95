#include "number.h"

#include "padded.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

struct GrammarCase {
    const char *text;
    int end;  // where the number ends: 0 for none
    int stop; // the byte that decided it
};

const GrammarCase kGrammar[] = {
    {"1", 1, 1},    {"-12.5e+3 ", 8, 8}, {"+.5", 3, 3},       {"7.", 2, 2},    {".e1", 0, 1},
    {".", 0, 1},    {"-", 0, 1},         {"+-1", 0, 1},       {"--1", 0, 1},   {"1e", 1, 2},
    {"1e+", 1, 3},  {"1E-x", 1, 3},      {"1.5-2.5", 3, 3},   {"1e5e3", 3, 3}, {"1.2.3", 3, 3},
    {"0x10", 1, 1}, {"inf", 3, 3},       {"-Infinity", 9, 9}, {"infin", 3, 5}, {"in", 0, 2},
    {"nan", 3, 3},  {"NaN(x_1)", 8, 8},  {"nan(x", 3, 5},     {"na", 0, 2},    {"+nan", 4, 4},
    {"x", 0, 0},    {"", 0, 0},
};

double from_chars_value(const std::string &text) {
    const char *b = text.data() + (text[0] == '+' ? 1 : 0);
    double value = 0;
    std::from_chars(b, text.data() + text.size(), value);
    return value;
}

// parse_number ends where scan_number does, and its value is that of the
// number's own text: nothing after it counts, and no number is worth 0.
TEST(ScanNumber, WhereNumbersEnd) {
    for (const GrammarCase &c : kGrammar) {
        const std::vector<char> bytes = padded(c.text);
        const NumberEnd s = scan_number(bytes.data());
        EXPECT_EQ(s.end - bytes.data(), c.end) << '"' << c.text << '"';
        EXPECT_EQ(s.stop - bytes.data(), c.stop) << '"' << c.text << '"';
        double value = 1;
        const NumberEnd r = parse_number(bytes.data(), value);
        EXPECT_EQ(r.end, s.end) << '"' << c.text << "\" read";
        EXPECT_EQ(r.stop, s.stop) << '"' << c.text << "\" read";
        const double expected = c.end == 0 ? 0.0 : from_chars_value(std::string(c.text, c.end));
        EXPECT_EQ(std::memcmp(&value, &expected, sizeof value), 0)
            << '"' << c.text << "\": " << value << " against " << expected;
    }
}

// The value against from_chars to the bit: on the forms a frame writer uses,
// on mantissas of 19 and 20 digits and past 2^53, on halfway cases, at the
// ends of the range, and on the signed forms from_chars itself refuses.
TEST(ParseNumber, SameBitsAsFromChars) {
    const char *const kValues[] = {
        "0",
        "-0",
        "+5",
        "1.5",
        "-2.25E+02",
        "1.2345678901E-05",
        "9.99999999999999999E+99",
        "1234567890123456789",    // 19 digits, above 2^53
        "00000000000000000009",   // 20 digits, small mantissa
        "18446744073709551617",   // 20 digits: wraps a 64-bit mantissa to 1
        "9007199254740992",       // 2^53
        "9007199254740993",       // 2^53 + 1, not a double
        "4710595000330017192e-7", // below 2^63, above 2^53
        "1e22",
        "1e23",
        "3e-22",
        "3e-23",
        "7.0e+22",
        "7.0e+23",
        "0.1",
        "0.3",
        "4.9406564584124654e-324",
        "2.2250738585072014e-308",
        "1.7976931348623157e308",
        "123456789012345678901234567890",
        "0.000000000000000000000000000001",
        "9999999999999999999",                                     // 19 digits, all nines
        "99999999999999999999",                                    // 20 digits, all nines
        "-1844674407370955161.5",                                  // 20 digits, a fraction
        "123456789012345678e-5",                                   // 18 digits, above 2^53
        "9007199254740993e-22",                                    // above 2^53, scale -22
        "1.00000000000000011102230246251565404236316680908203125", // halfway: to even
        "1.00000000000000011102230246251565404236316680908203126", // just past halfway
        "2.2250738585072011e-308",                                 // below the least normal
        "2.4703282292062328e-324",                                 // just over half the least
        "1.7976931348623158e308",                                  // rounds down to the largest
        "-0e999",
        "-0.000e-999",
        "1e0000000000000000000000000001",
        "0.0000001e+0000000000000000000000000007",
        "+1.5e-0022",
        "-Infinity",
        "+inf",
        "-nan",
        "NaN(x_1)",
    };
    for (const char *text : kValues) {
        const std::vector<char> bytes = padded(text);
        double value = 0;
        parse_number(bytes.data(), value);
        const double expected = from_chars_value(text);
        EXPECT_EQ(std::memcmp(&value, &expected, sizeof value), 0)
            << text << ": " << value << " against " << expected;
    }
}

TEST(ParseNumber, OutOfRangeRoundsToZeroOrInfinity) {
    const std::pair<const char *, double> kCases[] = {
        {"1e999", HUGE_VAL},
        {"-1e400", -HUGE_VAL},
        {"1e-999", 0.0},
        {"-1e-400", -0.0},
        {"0.000e999", 0.0},
        {"1e999999999999999999999", HUGE_VAL},
        {"10e-325", 0.0},
        {"0.01e311", HUGE_VAL},
        {"+1e999", HUGE_VAL},
        {"+1e-999", 0.0},
        {"-2.4703282292062327e-324", -0.0},
        {"1.7976931348623159e308", HUGE_VAL},
        {"-18e307", -HUGE_VAL},
    };
    for (const auto &[text, expected] : kCases) {
        const std::vector<char> bytes = padded(text);
        double value = 1;
        parse_number(bytes.data(), value);
        EXPECT_EQ(value, expected) << text;
        EXPECT_EQ(std::signbit(value), std::signbit(expected)) << text;
    }
}

TEST(ParseCount, AsPercentD) {
    const std::pair<const char *, int> kCases[] = {
        {"12", 12},
        {"+0005", 5},
        {"-3x", -3},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
    };
    for (const auto &[text, expected] : kCases) {
        const std::vector<char> bytes = padded(text);
        std::int32_t count = 0;
        const NumberEnd s = parse_count(bytes.data(), count);
        EXPECT_NE(s.end, bytes.data()) << text;
        EXPECT_EQ(count, expected) << text;
    }
    for (const char *none : {"2147483648", "-2147483649", "+-1", "x", "", ".5"}) {
        const std::vector<char> bytes = padded(none);
        std::int32_t count = 0;
        EXPECT_EQ(parse_count(bytes.data(), count).end, bytes.data()) << none;
    }
}

} // namespace
