#include "plain_numbers.h"

#include "number.h"
#include "padded.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// The numbers of a text, one after another after white space, as the general
// scan finds them: (start, end) offsets, up to the first text that is none.
using Numbers = std::vector<std::pair<long, long>>;

bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The general scan's next number after white space, added to `found`;
// false when the text there is none.
bool general_number(const char *text, const char *&p, Numbers &found) {
    while (is_space(*p)) {
        ++p;
    }
    const NumberEnd s = scan_number(p);
    if (s.end == p) {
        return false;
    }
    found.emplace_back(p - text, s.end - text);
    p = s.end;
    return true;
}

Numbers general_numbers(const char *text) {
    Numbers found;
    const char *p = text;
    while (general_number(text, p, found)) {
    }
    return found;
}

// The same walk with the bulk scan first and the general scan wherever the
// bulk scan stops, as the frame scan does it: the numbers at the places of
// rows of `per_row` that `places` marks.
Numbers bulk_numbers(const char *text, Kernel kernel, int per_row = 1, std::uint32_t places = 1,
                     int *general = nullptr) {
    Numbers found;
    const char *p = text;
    PlainNumbers plain;
    const Wanted wanted = wanted_places(per_row, places);
    int place = 0;
    for (;;) {
        plain_numbers(p, kernel, wanted, place, plain);
        EXPECT_LE(plain.found, plain.count);
        for (int i = 0; i < plain.found; ++i) {
            const char *b = plain.starts[i];
            found.emplace_back(b - text, scan_number(b).end - text);
        }
        place = (place + plain.count) % per_row;
        p = plain.next;
        if (plain.stopped) {
            Numbers one;
            if (!general_number(text, p, one)) {
                return found;
            }
            if ((places >> place & 1) != 0) {
                found.push_back(one[0]);
            }
            if (general != nullptr) {
                ++*general;
            }
            place = (place + 1) % per_row;
        }
    }
}

// The general scan's numbers at the marked places.
Numbers wanted_numbers(const char *text, int per_row, std::uint32_t places) {
    const Numbers all = general_numbers(text);
    Numbers wanted;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if ((places >> (i % static_cast<std::size_t>(per_row)) & 1) != 0) {
            wanted.push_back(all[i]);
        }
    }
    return wanted;
}

// Every kind of text a number can meet, at every offset in a 64-byte window:
// each text repeated after a run of white space whose length shifts it by
// one byte each time.
TEST(PlainNumbers, SameNumbersAsTheGeneralScan) {
    const char *const kTexts[] = {
        "1 22 333 ",
        "-1.5 +2.25e-3 .5 7. 8E+08 ",
        "1.5-2.5 ",
        "1e5e3 ",
        "1.2.3 ",
        "1e ",
        "1e+ ",
        "- ",
        ". ",
        "-. ",
        "+-1 ",
        "e5 ",
        "-e5 ",
        ".e1 ",
        "5.e3 ",
        "1e-5-1 ",
        "0x10 ",
        "inf nan ",
        "1,5 ",
        "2\r\n3\t4\v5\f6 ",
        "1.2345678901234567E+00 -9.8765432109876543E-123 ",
        "123456789012345678901234567890123456789012345678901234567890123456789 ",
        "1.0000000000000000000000000000000000000000000000000000000000000001e1 ",
        "1e000000000000000000000000000000000000000000000000000000000000000000005 ",
    };
    for (Kernel kernel : available_kernels()) {
        for (const char *t : kTexts) {
            for (int shift = 0; shift < 70; ++shift) {
                const std::string text = std::string(static_cast<std::size_t>(shift), ' ') + t +
                                         "0 " + t + "3 4 5 6 7 8 9 10 11 12";
                const std::vector<char> bytes = padded(text);
                EXPECT_EQ(bulk_numbers(bytes.data(), kernel), general_numbers(bytes.data()))
                    << kernel_name(kernel) << ": \"" << text << '"';
            }
        }
    }
}

// Random texts from the bytes that matter, where numbers of every shape
// straddle the window ends.
TEST(PlainNumbers, RandomTextsAgreeWithTheGeneralScan) {
    const std::string kBytes = "0123456789.eE+- \n\t\rxi";
    std::mt19937 random(2026);
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        const std::size_t size = random() % 300;
        for (std::size_t i = 0; i < size; ++i) {
            // Digits and blanks most of the time, so that long runs of
            // numbers occur.
            const std::size_t pick = random() % 8 < 5 ? random() % 10 : random() % kBytes.size();
            text += random() % 4 == 0 ? ' ' : kBytes[pick];
        }
        const std::vector<char> bytes = padded(text);
        const Numbers expected = general_numbers(bytes.data());
        for (Kernel kernel : available_kernels()) {
            ASSERT_EQ(bulk_numbers(bytes.data(), kernel), expected)
                << kernel_name(kernel) << ": \"" << text << '"';
        }
    }
}

std::string repeat(const std::string &piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

// Texts long enough to cross many block ends, and the ends of the groups
// of blocks that a kernel checks at once, and of its calls: each piece
// repeated to some kilobytes. Where the text is all plain numbers, the bulk
// scan takes every one; elsewhere it agrees with the general scan, also
// after runs of digits longer than a block.
TEST(PlainNumbers, LongTextsAgreeWithTheGeneralScan) {
    struct Piece {
        std::string text;
        bool plain;
    };
    const Piece kPieces[] = {
        {"1.5 -2.25E+01 3e-5 ", true},
        {"0." + std::string(150, '1') + " 5 ", true},
        {"1e" + std::string(140, '0') + "1 6 ", true},
        {std::string(200, '9') + " ", true},
        {std::string(600, ' ') + "8 ", true},
        {"0." + std::string(150, '1') + ".5 ", false},
        {"1e" + std::string(140, '0') + "1e5 ", false},
        {"1.5" + std::string(140, '0') + "-1 ", false},
        // Runs that begin in one group of eight blocks and end in the next.
        {repeat("1 ", 200) + "0." + std::string(150, '1') + ".5 ", false},
        {repeat("1 ", 200) + "1e" + std::string(140, '0') + "1e5 ", false},
        {"1.5-2.5 7 ", false},
        {"1e ", false},
        {"inf 2 ", false},
    };
    for (Kernel kernel : available_kernels()) {
        for (const Piece &piece : kPieces) {
            for (int shift = 0; shift < 70; shift += 3) {
                std::string text(static_cast<std::size_t>(shift), ' ');
                while (text.size() < 5000) {
                    text += piece.text;
                }
                const std::vector<char> bytes = padded(text);
                int general = 0;
                ASSERT_EQ(bulk_numbers(bytes.data(), kernel, 1, 1, &general),
                          general_numbers(bytes.data()))
                    << kernel_name(kernel) << ": " << piece.text << " at " << shift;
                if (piece.plain && kernel != Kernel::portable) {
                    EXPECT_EQ(general, 0) << kernel_name(kernel) << ": " << piece.text;
                }
            }
        }
    }
}

// Only the numbers at the wanted places of each row come back, whatever
// place the first one has and wherever a call ends.
TEST(PlainNumbers, HandsBackTheWantedPlaces) {
    struct Rows {
        int per_row;
        std::uint32_t places;
    };
    const Rows kRows[] = {{7, 0b11}, {7, 0b1000000}, {3, 0b101}, {1, 1}, {32, 0x80000001}};
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        std::string text;
        const std::size_t size = random() % 6000;
        while (text.size() < size) {
            // Mostly plain numbers, now and then text that is none.
            const unsigned pick = random() % 20;
            text += pick == 0   ? "x "
                    : pick == 1 ? "1.5-2 "
                                : std::to_string(random() % 100000) + " ";
        }
        const std::vector<char> bytes = padded(text);
        for (const Rows &rows : kRows) {
            const Numbers expected = wanted_numbers(bytes.data(), rows.per_row, rows.places);
            for (Kernel kernel : available_kernels()) {
                ASSERT_EQ(bulk_numbers(bytes.data(), kernel, rows.per_row, rows.places), expected)
                    << kernel_name(kernel) << ": rows of " << rows.per_row << ", \"" << text << '"';
            }
        }
    }
}

TEST(PlainNumbers, PortableKernelLeavesEverythingToTheGeneralScan) {
    const std::vector<char> bytes = padded("1 2 3 ");
    PlainNumbers plain;
    plain_numbers(bytes.data(), Kernel::portable, wanted_places(1, 1), 0, plain);
    EXPECT_EQ(plain.count, 0);
    EXPECT_EQ(plain.next, bytes.data());
    EXPECT_TRUE(plain.stopped);
}

// A build that asks for a kernel gets it, and only where the processor has
// it; every x86-64 processor has SSE2.
TEST(Kernels, TheChosenOneIsAvailable) {
    const std::vector<Kernel> kernels = available_kernels();
    EXPECT_EQ(kernels.front(), Kernel::portable);
    EXPECT_NE(std::find(kernels.begin(), kernels.end(), best_kernel()), kernels.end())
        << kernel_name(best_kernel());
#if defined(__x86_64__)
    EXPECT_NE(std::find(kernels.begin(), kernels.end(), Kernel::sse2), kernels.end());
#endif
    for (Kernel k : kernels) {
        std::printf("kernel %s\n", kernel_name(k));
    }
}

// The run's kernel is the build's choice, and one this processor can run.
TEST(Kernels, RunsTheBestAvailable) {
    Kernel chosen = Kernel::portable;
    EXPECT_EQ(choose_kernel(chosen), KernelFault::none);
    EXPECT_EQ(chosen, best_kernel());
    EXPECT_TRUE(kernel_available(chosen)) << kernel_name(chosen);
}

} // namespace
