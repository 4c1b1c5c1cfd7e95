#include "chars.h"

#include <gtest/gtest.h>

#include <cctype>

namespace {

// Every byte against the C library in the "C" locale, which this process
// never leaves; and the shuffle tables hold each class as the general
// tests do. The lookup is done here as the kernels' byte shuffle does it:
// the table's entry at the low four bits, 0 for a byte from 0x80.
TEST(Chars, ClassesOfEveryByte) {
    auto in_table = [](const NibbleTable &table, int byte) {
        const char looked_up = byte >= 0x80 ? 0 : table[static_cast<std::size_t>(byte & 15)];
        return looked_up == static_cast<char>(byte);
    };
    for (int byte = 0; byte < 256; ++byte) {
        const char c = static_cast<char>(byte);
        const bool space = std::isspace(byte) != 0;
        const bool digit = std::isdigit(byte) != 0;
        EXPECT_EQ(is_space(c), space) << byte;
        EXPECT_EQ(is_digit(c), digit) << byte;
        EXPECT_EQ(in_table(kSpaceNibbles, byte), space) << byte;
        EXPECT_EQ(in_table(kDigitNibbles, byte), digit) << byte;
        EXPECT_EQ(in_table(kSignNibbles, byte), c == '+' || c == '-') << byte;
        if (std::isalpha(byte) != 0) {
            EXPECT_EQ(lower(c), std::tolower(byte)) << byte;
        }
    }
    // Each 16-byte lane of a table is the same.
    for (std::size_t i = 16; i < 64; ++i) {
        EXPECT_EQ(kSpaceNibbles[i], kSpaceNibbles[i % 16]) << i;
    }
}

TEST(Chars, Load8TakesTheFirstByteAsTheLowest) {
    const char text[] = "\x01\x02\x03\x04\x05\x06\x07\x08\x09";
    EXPECT_EQ(load8(text), 0x0807060504030201u);
    EXPECT_EQ(load8(text + 1), 0x0908070605040302u);
}

} // namespace
