#pragma once

// The frame file in blocks, in a buffer whose byte after the data is always
// 0. No number or white space run takes that byte, so the scans need no
// bounds test; behind it lies room for the bulk scan's 64-byte loads, whose
// bytes past the 0 never matter.

#include "number.h"

#include <cstddef>
#include <functional>
#include <vector>

// Puts up to `capacity` bytes at `into` and returns their count; 0 at the end
// of the file, a negative count on a read error.
using ByteSource = std::function<long(char *into, std::size_t capacity)>;

struct BlockReader {
    const ByteSource &source;
    std::vector<char> buffer; // data, the 0, the padding
    const char *pos;          // the next byte to look at
    const char *end;          // just past the data: the 0
    bool eof = false;
    bool failed = false;
};

// A reader with nothing read yet, whose blocks hold `block_size` bytes.
BlockReader block_reader(const ByteSource &source, std::size_t block_size);

// Keeps the bytes from `pos` on, moved to the front, and reads more behind
// them until the block is full or the file ends. False when nothing more
// came.
bool refill(BlockReader &r);

// For a scan from `pos` that stopped at `stop`: true when it must be made
// again, because it stopped on the 0 at the block end while the file may go
// on, and so has not seen the byte that ends it. More data has then been
// read behind `pos`, which a number is read from whole.
bool scan_again(BlockReader &r, const char *stop);

// Skips past the next `delim`, or past a zero byte, which counts as one;
// false when the data ends first.
bool skip_to(BlockReader &r, char delim);

// Skips white space; false when the data ends first.
bool skip_space(BlockReader &r);

// The number after white space, the one reading of every number that the
// bulk scan leaves to the general one, in klipro's first frame and in the
// player's frames alike: read whole across block ends, into `*value` unless
// that is null. `pos` is left at its start, for the caller to judge what
// follows it; the result's `end` is `pos` when there is none.
NumberEnd number_ahead(BlockReader &r, double *value);
