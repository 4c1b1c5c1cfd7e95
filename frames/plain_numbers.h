#pragma once

// The bulk scan: plain numbers, "[sign]digits[.digits][(e|E)[sign]digits]"
// with a digit on at least one side of the point, each followed by white
// space. They are most of any frame, and a kernel for the processor's
// instruction set finds them 64 bytes at a time; the general scan in
// number.h reads all the rest.

#include <cstdint>
#include <string_view>
#include <vector>

enum class Kernel { portable, sse2, avx2, avx512 };

const char *kernel_name(Kernel kernel);

// Whether this processor can run `kernel`.
bool kernel_available(Kernel kernel);

// The kernels this processor can run, the portable one first.
std::vector<Kernel> available_kernels();

// The one the build names (KLIPRO_KERNEL in CMake), else the widest this
// processor has: AVX-512 checks eight blocks at once.
Kernel best_kernel();

enum class KernelFault {
    none,
    unavailable, // this processor cannot run it
};

// The run's kernel, best_kernel(), if this processor can run it (a build
// may name one it has not). `kernel` is set only when the result is `none`.
KernelFault choose_kernel(Kernel &kernel);

// Room that the bulk scan may read past the zero byte after the text.
constexpr int kBulkPadding = 512;

// The plain numbers in the text at `p`, up to the first text that is not a
// plain number: `count` of them, of which `found` are wanted, beginning at
// starts[0] to starts[found - 1]. `next` is where to look next. `stopped`
// says that the text there is no plain number, or is not known to be one,
// and the general scan has to read it; else the bulk scan can go on at
// `next`.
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

// The bulk scan at `p`, whose first number has place `place` in its row.
// The text at `p` is taken to follow white space. The portable kernel takes
// nothing and always stops.
void plain_numbers(const char *p, Kernel kernel, const Wanted &wanted, int place,
                   PlainNumbers &out);
