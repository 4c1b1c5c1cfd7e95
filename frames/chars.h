#pragma once

// The byte classes of frame text, and the 8-byte load the word-at-a-time
// code uses. Every scan takes its classes from here, so that the general
// scans, the bulk scan's tables and the argument reading agree on them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// White space as isspace in the "C" locale.
constexpr std::string_view kSpaceChars = " \t\n\v\f\r";
constexpr std::string_view kDigitChars = "0123456789";
constexpr std::string_view kSignChars = "+-";

constexpr std::array<bool, 256> kIsSpace = [] {
    std::array<bool, 256> space{};
    for (char c : kSpaceChars) {
        space[static_cast<unsigned char>(c)] = true;
    }
    return space;
}();

inline bool is_space(char c) {
    return kIsSpace[static_cast<unsigned char>(c)];
}

inline bool is_digit(char c) {
    return static_cast<unsigned char>(c - '0') < 10;
}

// A letter in lower case; other bytes change too, so compare the result
// only with a lower-case letter.
inline char lower(char c) {
    return static_cast<char>(c | 0x20);
}

// The eight bytes at `p`, the first the lowest.
inline std::uint64_t load8(const char *p) {
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the first byte must be the lowest");
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// How many of the eight bytes in `word` lead as digits. A byte is a digit
// when its high nibble is 3 and adding 6 keeps it so; a carry out of a byte
// can only spoil the bytes after the first non-digit.
inline int leading_digits(std::uint64_t word) {
    constexpr std::uint64_t kHigh = 0xF0F0F0F0F0F0F0F0;
    constexpr std::uint64_t kThrees = 0x3030303030303030;
    constexpr std::uint64_t kSixes = 0x0606060606060606;
    const std::uint64_t other = ((word & kHigh) ^ kThrees) | (((word + kSixes) & kHigh) ^ kThrees);
    return other == 0 ? 8 : __builtin_ctzll(other) >> 3;
}

// The value of eight digit bytes, the first the most significant, in three
// multiplications (each step joins neighbouring pairs).
inline std::uint64_t eight_digits(std::uint64_t word) {
    word = ((word & 0x0F0F0F0F0F0F0F0F) * 2561) >> 8;
    word = ((word & 0x00FF00FF00FF00FF) * 6553601) >> 16;
    return ((word & 0x0000FFFF0000FFFF) * 42949672960001) >> 32;
}

// A class as a table for a byte shuffle that looks up the low four bits: a
// byte is in the class when the table holds that very byte there. The
// shuffle gives 0 for bytes from 0x80, and no byte below 0x80 equals 0x80,
// the filler. It works where no two members share their low four bits, as
// in each class above; the table is repeated for every 16-byte lane of a
// 64-byte register.
using NibbleTable = std::array<char, 64>;

constexpr NibbleTable nibble_table(std::string_view members) {
    NibbleTable table{};
    for (char &c : table) {
        c = static_cast<char>(0x80);
    }
    for (char c : members) {
        for (std::size_t lane = 0; lane < 64; lane += 16) {
            table[lane + (static_cast<unsigned char>(c) & 15)] = c;
        }
    }
    return table;
}

constexpr NibbleTable kSpaceNibbles = nibble_table(kSpaceChars);
constexpr NibbleTable kDigitNibbles = nibble_table(kDigitChars);
constexpr NibbleTable kSignNibbles = nibble_table(kSignChars);

// Outside text (a path, a frame's text) as it can be shown on one line of a
// terminal: control bytes, which would break the line, as '?'.
inline std::string on_one_line(std::string text) {
    for (char &c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            c = '?';
        }
    }
    return text;
}
