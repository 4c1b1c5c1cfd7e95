#pragma once

#include <cstdint>
#include <vector>

// What a number in frame text looks like and what it is worth.
//
// Every function here reads past the number up to the byte that decides
// where it ends, and never further; a zero byte ends every number, so text
// that ends in one can be scanned with no bounds to test.

// Where a number ends (`end`, equal to its start when there is none) and the
// byte that decided it (`stop`): the first byte the scan looked at and
// refused. A caller whose text goes on past `stop` must scan again once it
// has more.
struct Span {
    const char *end;
    const char *stop;
};

// The number at `p` exactly as from_chars (general format) reads it, and also
// with a leading plus sign, as the C library reads numbers: "inf",
// "infinity" and "nan" with an optional "(chars)" in any case included.
Span scan_number(const char *p);

// scan_number, and the number's value in `value` (0 when there is none).
// The plain form below is converted directly where that is exact.
Span read_number(const char *p, double &value);

// A decimal integer with an optional sign, as "%d" reads it, into `count`;
// one outside the signed 32-bit range counts as no number.
Span read_count(const char *p, std::int32_t &count);

// The value of [b, e), a number as scan_number found it. from_chars leaves
// a value alone when it would round to zero or infinity; this gives the
// signed zero or infinity instead.
double number_value(const char *b, const char *e);

// Plain numbers: "[sign]digits[.digits][(e|E)[sign]digits]" with a digit on
// at least one side of the point, each followed by white space. They are
// most of any frame, and the bulk scan finds them 64 bytes at a time.
enum class Kernel { portable, sse2, avx2, avx512 };

// The kernels this processor can run, the portable one first.
std::vector<Kernel> available_kernels();

// The one a run takes (or the one the build asked for): chosen once per run.
Kernel best_kernel();

const char *kernel_name(Kernel kernel);

// Room that the bulk scan may read past the zero byte after the text.
constexpr int kBulkPadding = 512;

// The plain numbers in the text at `p`, up to the first text that is not a
// plain number: `count` of them, of which `found` are wanted, beginning at
// starts[0] to starts[found - 1]. The first number at `p` has place `place`.
// `next` is where to look next. `stopped` says that the text there is no
// plain number, or is not known to be one, and the general scan has to read
// it; else the bulk scan can go on at `next`. The text at `p` is taken to
// follow white space. The portable kernel takes nothing and always stops.
struct PlainNumbers {
    // 64-byte blocks per call; a number needs white space before it, so a
    // block holds at most 32 starts.
    static constexpr int kBlocks = 128;
    static constexpr int kMax = 32 * kBlocks;
    int count = 0;
    int found = 0;
    const char *starts[kMax];
    const char *next = nullptr;
    bool stopped = false;
};

// Which of the plain numbers the bulk scan hands back. The numbers stand in
// rows of `per_row` (1 to 32), and `places` marks the wanted places in a row
// (bit k for place k).
struct Wanted {
    // For a run of numbers whose first has place c: the wanted ones among
    // the next 64 (bit i for the i-th).
    std::uint64_t ahead[32];
    // later[c + n]: the place of the number n after one at place c, for as
    // many as one call of the bulk scan takes.
    std::uint8_t later[32 + PlainNumbers::kMax];
};
Wanted wanted_places(int per_row, std::uint32_t places);

void plain_numbers(const char *p, Kernel kernel, const Wanted &wanted, int place,
                   PlainNumbers &out);
