/*
 * Picks the kernel for a run and sends each bulk scan to it. choose_kernel() settles the kernel
 * once it is known to run here, wanted_places() prepares the tables for the row layout, and
 * plain_numbers() then takes both on each call. It trusts the kernel it is given, so one that
 * fails kernel_available() must not reach it.
 */
#include "plain_numbers.h"

#include "kernels.h"

namespace {

constexpr Kernel kKernels[] = {Kernel::portable, Kernel::sse2, Kernel::avx2, Kernel::avx512};

// The kernel the build names: empty for the widest the processor has.
// CMake checks the name.
constexpr std::string_view kBuildKernel = KLIPRO_BUILD_KERNEL;

// An unknown name leaves `kernel` as it was.
bool kernel_named(std::string_view name, Kernel &kernel) {
    for (Kernel k : kKernels) {
        if (name == kernel_name(k)) {
            kernel = k;
            return true;
        }
    }
    return false;
}

// The portable kernel's call: all is left to the general scan.
void take_none(const char *p, PlainNumbers &out) {
    out.count = 0;
    out.found = 0;
    // With `next` still at `p` and `stopped` set, the caller reads on with the general scan from
    // the same byte.
    out.next = p;
    out.stopped = true;
}

} // namespace

const char *kernel_name(Kernel kernel) {
    switch (kernel) {
    case Kernel::portable:
        return "portable";
    case Kernel::sse2:
        return "sse2";
    case Kernel::avx2:
        return "avx2";
    case Kernel::avx512:
        return "avx512";
    }
    return "?";
}

// The kernel files are built only on x86-64: this is the one place that
// knows it.
#if defined(__x86_64__)

bool kernel_available(Kernel kernel) {
    // The AVX2 and AVX-512 kernels select with pdep and count with popcnt.
    const bool bits = __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
                      __builtin_cpu_supports("popcnt");
    switch (kernel) {
    case Kernel::portable:
    case Kernel::sse2:
        return true;
    case Kernel::avx2:
        return bits && __builtin_cpu_supports("avx2");
    case Kernel::avx512:
        // These tests must cover the whole target set named at the top of kernel_avx512.cpp.
        return bits && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    }
    return false;
}

void plain_numbers(const char *p, Kernel kernel, const Wanted &wanted, int place,
                   PlainNumbers &out) {
    switch (kernel) {
    case Kernel::sse2:
        plain_sse2(p, wanted, place, out);
        return;
    case Kernel::avx2:
        plain_avx2(p, wanted, place, out);
        return;
    case Kernel::avx512:
        plain_avx512(p, wanted, place, out);
        return;
    case Kernel::portable:
        break;
    }
    take_none(p, out);
}

#else

bool kernel_available(Kernel kernel) {
    return kernel == Kernel::portable;
}

void plain_numbers(const char *p, Kernel, const Wanted &, int, PlainNumbers &out) {
    take_none(p, out);
}

#endif

std::vector<Kernel> available_kernels() {
    std::vector<Kernel> kernels;
    for (Kernel k : kKernels) {
        if (kernel_available(k)) {
            kernels.push_back(k);
        }
    }
    return kernels;
}

Kernel best_kernel() {
    Kernel kernel = Kernel::portable;
    // A named kernel is returned without asking whether the processor has it; choose_kernel() does
    // that.
    if (kernel_named(kBuildKernel, kernel)) {
        return kernel;
    }
    for (Kernel k : {Kernel::avx512, Kernel::avx2, Kernel::sse2}) {
        if (kernel_available(k)) {
            return k;
        }
    }
    return Kernel::portable;
}

KernelFault choose_kernel(Kernel &kernel) {
    const Kernel named = best_kernel();
    if (!kernel_available(named)) {
        return KernelFault::unavailable;
    }
    kernel = named;
    return KernelFault::none;
}

// `per_row` must not be 0, as it divides. With 3 per row and places 0b101, ahead[1] starts at
// place 1 and has bits 1, 2, 4, 5 and so on set.
Wanted wanted_places(int per_row, std::uint32_t places) {
    Wanted wanted{};
    for (int c = 0; c < per_row; ++c) {
        for (int i = 0; i < 64; ++i) {
            if ((places >> ((c + i) % per_row) & 1) != 0) {
                wanted.ahead[c] |= std::uint64_t{1} << i;
            }
        }
    }
    // Entries are single bytes, so sizeof is their number. The index is the first place plus the
    // count so far: with 3 per row, place 2 and 5 numbers taken, later[7] is 1. The remainder
    // stays below `per_row`, so the unfilled entries of `ahead` are never looked up.
    for (std::size_t n = 0; n < sizeof wanted.later; ++n) {
        wanted.later[n] = static_cast<std::uint8_t>(n % static_cast<std::size_t>(per_row));
    }
    return wanted;
}
