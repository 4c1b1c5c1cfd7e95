#pragma once

#include "plain_numbers.h"

#include <string>
#include <vector>

// The text as the scans see it: a 0 after it, then room for 64-byte loads
// (filled with digits, which the 0 must keep out of every number).
inline std::vector<char> padded(const std::string &text) {
    std::vector<char> bytes(text.begin(), text.end());
    bytes.push_back(0);
    bytes.insert(bytes.end(), kBulkPadding, '7');
    return bytes;
}
