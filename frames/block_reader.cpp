#include "block_reader.h"

#include "chars.h"
#include "number.h"
#include "plain_numbers.h"

#include <cstring>

namespace {

std::size_t capacity(const BlockReader &r) {
    return r.buffer.size() - 1 - kBulkPadding;
}

} // namespace

BlockReader block_reader(const ByteSource &source, std::size_t block_size) {
    BlockReader r{source, std::vector<char>(block_size + 1 + kBulkPadding, 0), nullptr, nullptr};
    r.pos = r.end = r.buffer.data();
    return r;
}

// A number that arrives in small pieces (from a pipe) is scanned again once
// per block, not once per piece.
bool refill(BlockReader &r) {
    if (r.eof || r.failed) {
        return false;
    }
    const std::size_t kept = static_cast<std::size_t>(r.end - r.pos);
    std::memmove(r.buffer.data(), r.pos, kept);
    // Only a single number longer than the whole buffer gets here.
    if (kept == capacity(r)) {
        r.buffer.resize(2 * kept + 1 + kBulkPadding);
    }
    std::size_t size = kept;
    while (size < capacity(r)) {
        const long n = r.source(r.buffer.data() + size, capacity(r) - size);
        if (n <= 0) {
            (n == 0 ? r.eof : r.failed) = true;
            break;
        }
        size += static_cast<std::size_t>(n);
    }
    r.buffer[size] = 0;
    r.pos = r.buffer.data();
    r.end = r.pos + size;
    return size > kept;
}

bool scan_again(BlockReader &r, const char *stop) {
    if (stop != r.end || r.eof || r.failed) {
        return false;
    }
    refill(r);
    return true;
}

// White space and skipped text stay passed over: a skip goes on from where
// it stopped.
bool skip_to(BlockReader &r, char delim) {
    for (;;) {
        while (*r.pos != delim && *r.pos != 0) {
            ++r.pos;
        }
        if (!scan_again(r, r.pos)) {
            break;
        }
    }
    if (r.pos == r.end) {
        return false;
    }
    ++r.pos;
    return true;
}

bool skip_space(BlockReader &r) {
    do {
        while (is_space(*r.pos)) {
            ++r.pos;
        }
    } while (scan_again(r, r.pos));
    return r.pos != r.end;
}

NumberEnd number_ahead(BlockReader &r, double *value) {
    skip_space(r);
    NumberEnd number;
    do {
        number = value != nullptr ? parse_number(r.pos, *value) : scan_number(r.pos);
    } while (scan_again(r, number.stop));
    return number;
}
