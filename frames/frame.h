#pragma once

// Walking the first frame's layout to the extents of x and y.

#include "block_reader.h"
#include "plain_numbers.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Smallest and largest x and y of the first frame.
struct Extents {
    double xmin = 0;
    double xmax = 0;
    double ymin = 0;
    double ymax = 0;
};

enum class ScanStatus {
    ok,
    unexpected_end, // the file ended before a line feed or "="
    read_failed,    // the system could not read the file
    bad_data,       // no point count, no first point, or no finite x or y
};

struct ScanResult {
    ScanStatus status = ScanStatus::ok;
    Extents extents;
};

// Large enough that the system calls cost nothing next to the scan, small
// enough that memory stays flat whatever the size of the frame.
constexpr std::size_t kFrameBufferSize = 256 * 1024;

// The name of frame `n`: the prefix followed directly by the decimal number.
std::string frame_name(std::string_view cesta, std::int64_t n);

// Reads a frame: skips line 1, reads the point count after the next "=",
// then the first point's x and y from the next line and every later point's
// seven values, and returns the extents of x and y over the finite values.
// The reading stops at the first text that is no number. `buffer_size` only
// sets where the blocks end, and `kernel` how plain numbers are found; the
// result never depends on either.
ScanResult scan_frame(const ByteSource &source, std::size_t buffer_size = kFrameBufferSize,
                      Kernel kernel = best_kernel());

// scan_frame over an open file descriptor.
ScanResult scan_frame_file(int fd, std::size_t buffer_size = kFrameBufferSize,
                           Kernel kernel = best_kernel());
