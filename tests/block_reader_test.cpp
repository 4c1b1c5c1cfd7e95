#include "block_reader.h"

#include "number.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// A source that hands out `text` in pieces of at most `piece` bytes, and
// then fails when `fails`, or ends.
struct Pieces {
    std::string text;
    std::size_t piece;
    bool fails = false;
    std::size_t at = 0;

    ByteSource source() {
        return [this](char *into, std::size_t capacity) -> long {
            const std::size_t n = std::min({capacity, piece, text.size() - at});
            if (n == 0 && fails) {
                return -1;
            }
            std::memcpy(into, text.data() + at, n);
            at += n;
            return static_cast<long>(n);
        };
    }
};

// All that is left from the position on, block after block.
std::string rest(BlockReader &r) {
    std::string left;
    do {
        left.append(r.pos, r.end);
        r.pos = r.end;
    } while (refill(r));
    return left;
}

const std::size_t kPieces[] = {1, 2, 3, 1000};

TEST(BlockReader, SkipsWhateverTheBlockEnds) {
    struct Case {
        const char *name;
        std::string text;
        char delim;   // 0: skip white space
        bool skipped; // the skip found its end before the data ended
        const char *left;
    };
    const Case cases[] = {
        {"past a line feed", "title line\nN=5\n", '\n', true, "N=5\n"},
        {"a zero byte counts as the delimiter", std::string("ti\0tle\nx", 8), '\n', true, "tle\nx"},
        {"no delimiter", "no line feed", '\n', false, ""},
        {"white space", " \t\r\n\v\f 12 ", 0, true, "12 "},
        {"only white space", "   \n  ", 0, false, ""},
        {"nothing", "", '=', false, ""},
    };
    for (const Case &c : cases) {
        for (std::size_t block = 1; block <= 16; ++block) {
            for (std::size_t piece : kPieces) {
                Pieces pieces{c.text, piece};
                const ByteSource source = pieces.source();
                BlockReader r = block_reader(source, block);
                const bool skipped = c.delim != 0 ? skip_to(r, c.delim) : skip_space(r);
                EXPECT_EQ(skipped, c.skipped)
                    << c.name << ", block " << block << ", piece " << piece;
                EXPECT_EQ(rest(r), c.left) << c.name << ", block " << block << ", piece " << piece;
                EXPECT_FALSE(r.failed);
            }
        }
    }
}

// A number that reaches the block end is scanned again, whole, once more
// has come; the buffer grows for one longer than a block.
TEST(BlockReader, ScansANumberAgainUntilItsEndIsSeen) {
    const std::string number = "-1234.5678e+12";
    for (std::size_t block = 1; block <= 20; ++block) {
        for (std::size_t piece : kPieces) {
            Pieces pieces{"  " + number + " 7", piece};
            const ByteSource source = pieces.source();
            BlockReader r = block_reader(source, block);
            ASSERT_TRUE(skip_space(r));
            NumberEnd end;
            do {
                end = scan_number(r.pos);
            } while (scan_again(r, end.stop));
            EXPECT_EQ(std::string(r.pos, end.end), number)
                << "block " << block << ", piece " << piece;
        }
    }
}

// A read error is no end of the file: the reader says it failed.
TEST(BlockReader, ReadErrorIsKept) {
    for (std::size_t block : {std::size_t{1}, std::size_t{4}, std::size_t{64}}) {
        Pieces pieces{"title", 2, true};
        const ByteSource source = pieces.source();
        BlockReader r = block_reader(source, block);
        EXPECT_FALSE(skip_to(r, '\n')) << block;
        EXPECT_TRUE(r.failed) << block;
        EXPECT_FALSE(r.eof) << block;
        EXPECT_FALSE(scan_again(r, r.end)) << block;
    }
}

} // namespace
