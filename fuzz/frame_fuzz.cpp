// Fuzz target: the frame scan against the simple reference reading. The
// first two input bytes choose the block size and how many bytes each read
// delivers, so that block ends fall anywhere in the text; the rest is the
// frame file. Every kernel this processor has reads it, each in small blocks
// and in one block. Any difference in status or extents (to the bit) aborts.

#include "frame.h"
#include "reference.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

ScanResult scan_in_pieces(std::string_view text, std::size_t buffer, std::size_t piece,
                          Kernel kernel) {
    std::size_t at = 0;
    return scan_frame(
        [&](char *into, std::size_t capacity) -> long {
            const std::size_t n = std::min({capacity, piece, text.size() - at});
            std::memcpy(into, text.data() + at, n);
            at += n;
            return static_cast<long>(n);
        },
        buffer, kernel);
}

bool same_bits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool same(const ScanResult &a, const ScanResult &b) {
    if (a.status != b.status) {
        return false;
    }
    return a.status != ScanStatus::ok ||
           (same_bits(a.extents.xmin, b.extents.xmin) &&
            same_bits(a.extents.xmax, b.extents.xmax) &&
            same_bits(a.extents.ymin, b.extents.ymin) && same_bits(a.extents.ymax, b.extents.ymax));
}

void report(const char *what, const ScanResult &r) {
    std::fprintf(stderr, "%s: status %d, x %.17g .. %.17g, y %.17g .. %.17g\n", what,
                 static_cast<int>(r.status), r.extents.xmin, r.extents.xmax, r.extents.ymin,
                 r.extents.ymax);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::size_t buffer = 1 + data[0] % 64;
    const std::size_t piece = 1 + data[1];
    const std::string_view text(reinterpret_cast<const char *>(data) + 2, size - 2);

    const ScanResult expected = reference_scan(text);
    static const std::vector<Kernel> kernels = available_kernels();
    for (Kernel kernel : kernels) {
        const ScanResult small = scan_in_pieces(text, buffer, piece, kernel);
        const ScanResult whole = scan_in_pieces(text, text.size() + 1, text.size() + 1, kernel);
        if (!same(small, expected) || !same(whole, expected)) {
            std::fprintf(stderr, "kernel %s\n", kernel_name(kernel));
            report("reference", expected);
            report("small blocks", small);
            report("one block", whole);
            std::abort();
        }
    }
    return 0;
}
