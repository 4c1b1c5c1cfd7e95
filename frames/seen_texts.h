#pragma once

// The texts of the plain numbers already converted for x or for y, as far
// as they repeat in step. A grid stored row by row takes the same x values
// in the same order in every row, and keeps one y along each row (or the
// other way round, stored column by column). The same text has the same
// value, which is in the range already; any other text is converted.

#include <cstddef>
#include <cstdint>
#include <vector>

// The 24 bytes at a plain number, as three words.
struct Words {
    std::uint64_t w0, w1, w2;
};

// A number's text with the blank after it: the bytes of three words that
// count, and their values there. The first one is never all ones masked,
// so the default is no text.
struct Known {
    Words mask{0, 0, 0};
    Words text{~std::uint64_t{0}, 0, 0};

    bool matches(const Words &w) const {
        return (w.w0 & mask.w0) == text.w0 && (w.w1 & mask.w1) == text.w1 &&
               (w.w2 & mask.w2) == text.w2;
    }
};

struct SeenTexts {
    Known last; // the last one converted: y along a row
    // The texts converted from the first on, in order, until the first comes
    // again: then they are one round. A round longer than the longest kept
    // is never closed.
    static constexpr std::size_t kLongestRound = 4096;
    std::vector<Known> round;
    // In a closed round: the text expected next, and the end of the round,
    // where it begins again. None while the round is open.
    const Known *expected = nullptr;
    const Known *end = nullptr;
};

// Moves a closed round on by one value.
inline void step(SeenTexts &seen, const Known *at) {
    seen.expected = at + 1 == seen.end ? seen.round.data() : at + 1;
}

// seen_before for a text that is not the one expected next, nor, while the
// round is open, the last one.
bool seen_before_slow(SeenTexts &seen, const Words &w);

// Whether the plain number at `w` has a text converted before, as far as
// `seen` can tell; if not, it is noted as one that is now converted. Every
// value moves a closed round on by one. The two common cases are inline:
// this runs for every x and y.
inline bool seen_before(SeenTexts &seen, const Words &w) {
    if (seen.expected != nullptr) {
        if (seen.expected->matches(w)) {
            step(seen, seen.expected);
            return true;
        }
    } else if (seen.last.matches(w)) {
        return true;
    }
    return seen_before_slow(seen, w);
}

// Keeps `seen` in step over a value that the general scan read: it takes
// its place in the round, with no text that matches.
void pass_over(SeenTexts &seen);
