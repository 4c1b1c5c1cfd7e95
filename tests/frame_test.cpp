/*
 * Runs scan_frame on frame texts held in memory and checks the status and the four extents it
 * returns, without a tolerance. The reader hands the text out in pieces, so one table of cases
 * runs first in large blocks and then with tiny buffers and short reads, for each available
 * kernel. Separate tests cover numbers longer than a buffer, read errors, frame names and the
 * exact value of numbers at the edges of the fast path.
 */
#include "frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// As a piece size this never decides the minimum in scan_text, so a read is bounded only by the
// buffer and the rest of the text.
constexpr std::size_t kWhole = std::numeric_limits<std::size_t>::max();

// Scans `text` as the frame file, delivered in pieces of at most `piece` bytes.
ScanResult scan_text(const std::string &text, std::size_t buffer = kFrameBufferSize,
                     std::size_t piece = kWhole, Kernel kernel = best_kernel()) {
    std::size_t at = 0;
    return scan_frame(
        [&](char *into, std::size_t capacity) -> long {
            // at never passes text.size(), so the subtraction cannot wrap. Once the text is used
            // up n is 0, which means end of file to the scan. Ten bytes in pieces of 3, with room
            // for each, are read as 3, 3, 3, 1 and then 0.
            std::size_t n = std::min({capacity, piece, text.size() - at});
            std::memcpy(into, text.data() + at, n);
            at += n;
            return static_cast<long>(n);
        },
        buffer, kernel);
}

// A frame with the usual two header lines and the point count `point_count`.
std::string frame(const std::string &point_count, const std::string &points) {
    return "VARIABLES = \"x\" \"y\" \"hustota\" \"v1\" \"v2\" \"tlak\" \"mach\"\nZONE N=" +
           point_count + ", E=0, ZONETYPE=FEQUADRILATERAL\n" + points;
}

// Seven values a point, the first two being x and y: x is 1.5, 30 and -7, y is -2, 4 and 0.25,
// hence extents of -7 to 30 and -2 to 4. kCases copies this string during its own initialisation,
// so the definition has to stay above it.
const std::string kThree = "1.5 -2 0 0 0 0 0\n"
                           "3e1 4 0 0 0 0 0\n"
                           "-7 0.25 0 0 0 0 0\n";

struct Case {
    const char *name;
    std::string text;
    ScanStatus status;
    // In the order xmin, xmax, ymin, ymax; left empty in failing cases, where expect_result does
    // not look at it.
    Extents extents;
};

// After the line on which the first point's y stands, line ends no longer count and seven numbers
// make a point. So fourteen numbers on one line give (2, 3) and (-1, -2), which with (1, 1) makes
// -1 to 2 and -2 to 3. A point cut short counts as far as it was read: 0x10 yields x = 0, reading
// ends at the letter, and y stays at 1.
const Case kCases[] = {
    {"three points", frame("3", kThree), ScanStatus::ok, {-7, 30, -2, 4}},
    {"count 1 reads the first point only",
     frame("1", "5 6 0 0 0 0 0\n-100 -100 0 0 0 0 0\n"),
     ScanStatus::ok,
     {5, 5, 6, 6}},
    {"count 0", frame("0", "5 6\n-100 -100 0 0 0 0 0\n"), ScanStatus::ok, {5, 5, 6, 6}},
    {"negative count", frame("-5", "5 6\n-100 -100 0 0 0 0 0\n"), ScanStatus::ok, {5, 5, 6, 6}},
    {"count with plus sign and leading zeros",
     frame("+0002", "1 1\n2 2 0 0 0 0 0\n9 9 0 0 0 0 0\n"),
     ScanStatus::ok,
     {1, 2, 1, 2}},
    {"values one per line", frame("2", "1 1\n2\n3\n0\n0\n0\n0\n0\n"), ScanStatus::ok, {1, 2, 1, 3}},
    {"all later values on one line",
     frame("3", "1 1\n2 3 0 0 0 0 0 -1 -2 0 0 0 0 0"),
     ScanStatus::ok,
     {-1, 2, -2, 3}},
    {"tabs and carriage returns",
     frame("2", "1\t1\r\n\t2\r\n3 0\t0 0 0 0\r\n"),
     ScanStatus::ok,
     {1, 2, 1, 3}},
    {"exponent and sign forms",
     frame("4", "1e-3 -2.5E+02\n+.5 7. 0 0 0 0 0\n-1E2 .5e1 0 0 0 0 0\n"
                "1.e1 -0 0 0 0 0 0\n"),
     ScanStatus::ok,
     {-100, 10, -250, 7}},
    {"y of the first point on the next line", frame("1", "1\n2\n"), ScanStatus::ok, {1, 1, 2, 2}},
    {"rest of the first point's line is skipped",
     frame("2", "1 1 x y z\n2 2 0 0 0 0 0\n"),
     ScanStatus::ok,
     {1, 2, 1, 2}},
    {"equal sign in line 1 is not taken", "N=5\nZONE N=1\n1 2\n", ScanStatus::ok, {1, 1, 2, 2}},
    {"white space and line feeds before the count",
     "t\nN=\n \n 1 x\n1 2\n",
     ScanStatus::ok,
     {1, 1, 2, 2}},
    {"zero byte ends line 1", std::string("ti\0N=1\n5 6\n", 11), ScanStatus::ok, {5, 5, 6, 6}},
    {"zero byte stands for the equal sign",
     std::string("t\nN\0 1\n5 6\n", 11),
     ScanStatus::ok,
     {5, 5, 6, 6}},
    {"byte 255 in skipped text", "t\xff\nN\xff=1 \xff\n5 6 \xff\n", ScanStatus::ok, {5, 5, 6, 6}},
    {"CRLF lines",
     "VARIABLES = x y\r\nZONE N=2\r\n1 2 0 0 0 0 0\r\n3 4 0 0 0 0 0\r\n",
     ScanStatus::ok,
     {1, 3, 2, 4}},
    {"short file keeps what was read",
     frame("2000000000", kThree),
     ScanStatus::ok,
     {-7, 30, -2, 4}},
    {"the first text that is no number ends the reading",
     frame("4", "1 1\n2 2 0 0 x 0 0\n100 100 0 0 0 0 0\n"),
     ScanStatus::ok,
     {1, 2, 1, 2}},
    {"an incomplete exponent is not part of the number",
     frame("3", "1 1\n2 2 0 0 0 0 1e\n100 100 0 0 0 0 0\n"),
     ScanStatus::ok,
     {1, 2, 1, 2}},
    {"hex is not read as hex",
     frame("3", "1 1\n0x10 2 0 0 0 0 0\n100 100 0 0 0 0 0\n"),
     ScanStatus::ok,
     {0, 1, 1, 1}},
    {"a lone sign ends the reading",
     frame("3", "1 1\n2 2 0 0 0 0 -\n100 100 0 0 0 0 0\n"),
     ScanStatus::ok,
     {1, 2, 1, 2}},
    {"infinities and NaN never set an extent",
     frame("5", "nan inf\n2 -inf 0 0 0 0 0\nInfinity 3 0 0 0 0 0\n-NaN(x_1) NAN 0 0 0 0 0\n"
                "+inf -5 0 0 0 0 0\n"),
     ScanStatus::ok,
     {2, 2, -5, 3}},
    {"NaN and infinity as the five unused values",
     frame("2", "1 1\n2 2 nan inf -infinity nan(1) INF\n"),
     ScanStatus::ok,
     {1, 2, 1, 2}},
    {"too large reads as infinity and reading goes on",
     frame("3", "1 1\n1e999 -1e400 0 0 0 0 0\n5 6 0 0 0 0 0\n"),
     ScanStatus::ok,
     {1, 5, 1, 6}},
    {"too small reads as zero",
     frame("2", "1 1\n1e-999 -1e-400 1e999999999999999999999 0 0 0 0\n"),
     ScanStatus::ok,
     {0, 1, -0.0, 1}},
    {"digits past the double range",
     frame("2", "1 1\n" + std::string(400, '9') + " 0." + std::string(400, '0') + "1 0 0 0 0 0\n"),
     ScanStatus::ok,
     {1, 1, 0, 1}},
    {"subnormal",
     frame("1", "4e-324 1\n"),
     ScanStatus::ok,
     {4.9406564584124654e-324, 4.9406564584124654e-324, 1, 1}},
    {"a value whose text starts like the one before",
     frame("6", "0 1.5\n0 1.5 0 0 0 0 0\n0 1.55 0 0 0 0 0\n0 1.5e1 0 0 0 0 0\n"
                "1.5 1.5 0 0 0 0 0\n1.50 -1.5 0 0 0 0 0\n"),
     ScanStatus::ok,
     {0, 1.5, -1.5, 15}},
    {"rows that repeat x, with values out of step and texts too long to keep",
     frame("13", "1 0\n"
                 "2 0 0 0 0 0 0\n3 0 0 0 0 0 0\n1 1 0 0 0 0 0\n"
                 "2\t1 0 0 0 0 0\n3 1 0 0 0 0 0\n1 2 0 0 0 0 0\n"
                 "9 2 0 0 0 0 0\n3 2 0 0 0 0 0\n2 -4 0 0 0 0 0\n"
                 "-3 -4 0 0 0 0 0\n1.234567890123456789012 -4 0 0 0 0 0\n"
                 "12.0000000000000000000000000000 -4 0 0 0 0 0\n"
                 "1.234567890123456789012 -4 0 0 0 0 0\n"),
     ScanStatus::ok,
     {-3, 12, -4, 2}},
    {"empty file", "", ScanStatus::unexpected_end, {}},
    {"one line only", "VARIABLES = x y\n", ScanStatus::unexpected_end, {}},
    {"line 1 not ended", "VARIABLES = x y", ScanStatus::unexpected_end, {}},
    {"no equal sign after line 1", "VARIABLES = x y\nZONE\n1 2\n", ScanStatus::unexpected_end, {}},
    {"count line not ended", "t\nN=3", ScanStatus::unexpected_end, {}},
    {"first point's line not ended", "t\nN=1\n1 2", ScanStatus::unexpected_end, {}},
    {"no integer after the equal sign", "t\nN=x\n1 2\n", ScanStatus::bad_data, {}},
    {"nothing after the equal sign", "t\nN=", ScanStatus::bad_data, {}},
    {"count above the 32-bit range", frame("2147483648", kThree), ScanStatus::bad_data, {}},
    {"count below the 32-bit range", frame("-2147483649", kThree), ScanStatus::bad_data, {}},
    {"first point with one number", frame("1", "1 abc\n"), ScanStatus::bad_data, {}},
    {"first point with no number", frame("1", "abc\n"), ScanStatus::bad_data, {}},
    {"first point cut after x", frame("1", "1"), ScanStatus::bad_data, {}},
    {"no finite x", frame("2", "nan 1\ninf 2 0 0 0 0 0\n"), ScanStatus::bad_data, {}},
    {"no finite y", frame("2", "1 nan\n2 -inf 0 0 0 0 0\n"), ScanStatus::bad_data, {}},
};

// A failed ASSERT leaves only this helper, not the calling test, so a wrong status skips the
// extents of one case and the caller's loop goes on.
void expect_result(const ScanResult &got, const Case &c, const std::string &how) {
    ASSERT_EQ(got.status, c.status) << c.name << how;
    if (c.status == ScanStatus::ok) {
        EXPECT_EQ(got.extents.xmin, c.extents.xmin) << c.name << how;
        EXPECT_EQ(got.extents.xmax, c.extents.xmax) << c.name << how;
        EXPECT_EQ(got.extents.ymin, c.extents.ymin) << c.name << how;
        EXPECT_EQ(got.extents.ymax, c.extents.ymax) << c.name << how;
        // 0.0 and -0.0 compare equal, so the sign needs its own check: the case with -1e-400
        // expects a ymin of -0.0.
        EXPECT_EQ(std::signbit(got.extents.ymin), std::signbit(c.extents.ymin)) << c.name << how;
    }
}

TEST(ScanFrame, Cases) {
    for (Kernel kernel : available_kernels()) {
        for (const Case &c : kCases) {
            expect_result(scan_text(c.text, kFrameBufferSize, kWhole, kernel), c,
                          std::string(" (") + kernel_name(kernel) + ")");
        }
    }
}

// Every case again with blocks so small that numbers, words and white space
// runs straddle the block ends, and with reads that return fewer bytes than
// asked for.
TEST(ScanFrame, BlockEndsNeverSplitANumber) {
    for (Kernel kernel : available_kernels()) {
        for (const Case &c : kCases) {
            // With a buffer of 1 even 3e1 is longer than the buffer, and each further size moves
            // the block ends to other places in the text.
            for (std::size_t buffer = 1; buffer <= 48; ++buffer) {
                // Reads of 1 or 3 bytes can leave the buffer partly filled, which must not be
                // taken for the end of the file.
                for (std::size_t piece : {std::size_t{1}, std::size_t{3}, kWhole}) {
                    expect_result(scan_text(c.text, buffer, piece, kernel), c,
                                  std::string(" (") + kernel_name(kernel) + ", buffer " +
                                      std::to_string(buffer) + ", piece " + std::to_string(piece) +
                                      ")");
                }
            }
        }
    }
}

// The digits stand for 10^5000, far above the largest double, so they must be taken together with
// the exponent: times 10^-5001 they give 0.1, and the negative one times 10^-4990 gives -1e10.
// Neither 16 nor 4096 bytes hold the 5001 digits. The point breaks off after y, yet its x and y
// count.
TEST(ScanFrame, NumberLongerThanTheBuffer) {
    const std::string digits = "1" + std::string(5000, '0');
    const std::string text = frame("2", "1 1\n" + digits + "e-5001 -" + digits + "e-4990\n");
    for (std::size_t buffer : {std::size_t{16}, std::size_t{4096}, kFrameBufferSize}) {
        ScanResult got = scan_text(text, buffer);
        ASSERT_EQ(got.status, ScanStatus::ok) << buffer;
        EXPECT_EQ(got.extents.xmin, 0.1);
        EXPECT_EQ(got.extents.xmax, 1);
        EXPECT_EQ(got.extents.ymin, -1e10);
    }
}

TEST(ScanFrame, ReadErrorIsNotAnEndOfFile) {
    const std::string text = frame("3", kThree);
    // Fail after every possible number of good bytes: the header, the count,
    // the first point and the later points all meet the error.
    for (std::size_t good = 0; good < text.size(); ++good) {
        bool delivered = false;
        ScanResult got = scan_frame(
            [&](char *into, std::size_t) -> long {
                // With no good bytes the first call has to fail, because a return of 0 would mean
                // an empty file and give unexpected_end.
                if (delivered || good == 0) {
                    return -1;
                }
                delivered = true;
                std::memcpy(into, text.data(), good);
                return static_cast<long>(good);
            },
            kFrameBufferSize);
        // The error counts even after the first point is complete, whereas a file that merely ends
        // there keeps its extents and reports ok.
        EXPECT_EQ(got.status, ScanStatus::read_failed) << good << " good bytes";
    }
}

TEST(FrameName, PrefixAndDecimalNumber) {
    EXPECT_EQ(frame_name("/data/run/go", 7), "/data/run/go7");
    EXPECT_EQ(frame_name("/data/run/go", -2), "/data/run/go-2");
    EXPECT_EQ(frame_name("/data/run/go", 2147483647), "/data/run/go2147483647");
    EXPECT_EQ(frame_name("", 0), "0");
}

} // namespace

namespace {

// from_chars accepts no leading plus sign and leaves the value untouched when it fails, so the
// texts passed here must be unsigned or negative and within range.
double from_chars_value(const std::string &text) {
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

} // namespace

// The exact fast path at the edges of where it may be taken: 19 digits and
// 20, mantissas 2^53 and 2^53 + 1, decimal scales +-22 and +-23. Each value
// as x of the first and of a later point, against from_chars to the bit.
TEST(ScanFrame, FastPathEdgesMatchFromChars) {
    // These must be above 0 and carry no sign: a later point shows up in xmax and ymax only if it
    // exceeds the first point's 0, and the loop adds the minus sign itself.
    const char *const kValues[] = {
        "1234567890123456789",    // 19 digits, above 2^53
        "0000000000000000009",    // 19 digits, small mantissa
        "00000000000000000009",   // 20 digits, small mantissa
        "18446744073709551617",   // 20 digits: wraps a 64-bit mantissa to 1
        "9007199254740992",       // 2^53
        "9007199254740993",       // 2^53 + 1, not a double
        "9007199254740993e-7",    //
        "4710595000330017192e-7", // below 2^63, above 2^53
        "1e22",
        "1e23",
        "3e-22",
        "3e-23",
        "123456789e13", // scale 13 after the digits
        "1.234567890123456789e22",
        "0.0000000000000000000000123",
        "7.0e+22",
        "7.0e+23",
        "9007199254740991.5e-1",
    };
    for (const char *value : kValues) {
        const double expected = from_chars_value(value);
        const std::string v = value;
        const ScanResult first = scan_text(frame("1", v + " " + v + "\n"));
        ASSERT_EQ(first.status, ScanStatus::ok) << value;
        EXPECT_EQ(first.extents.xmax, expected) << value << " as the first point";
        EXPECT_EQ(first.extents.ymax, expected) << value << " as the first point";
        // Seven values make up the later row: v as x, as y and as one unused value, then four
        // zeros.
        const ScanResult later =
            scan_text(frame("2", "0 0\n" + v + " " + v + " " + v + " 0 0 0 0\n"));
        ASSERT_EQ(later.status, ScanStatus::ok) << value;
        EXPECT_EQ(later.extents.xmax, expected) << value << " as a later point";
        EXPECT_EQ(later.extents.ymax, expected) << value << " as a later point";
        // A negative value takes the same path with the sign.
        const std::string negative = "-" + v;
        const ScanResult minus = scan_text(frame("2", "0 0\n" + negative + " 0 0 0 0 0 0\n"));
        EXPECT_EQ(minus.extents.xmin, -expected) << negative;
    }
}
