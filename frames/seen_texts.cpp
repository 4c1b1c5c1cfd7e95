#include "seen_texts.h"

namespace {

// Marks, in each byte of `word`, the white space after a plain number: its
// bytes are all above 0x20 and below 0x80, the white space not. A carry out
// of a byte can only spoil the bytes after the first one marked.
std::uint64_t blanks(std::uint64_t word) {
    return ~(word + 0x5F5F5F5F5F5F5F5F) & 0x8080808080808080;
}

// The bytes up to and with the lowest one marked; all when none is.
std::uint64_t through_first(std::uint64_t marks) {
    return ((marks & (~marks + 1)) << 1) - 1;
}

} // namespace

bool seen_before_slow(SeenTexts &seen, const Words &w) {
    const Known *first = seen.round.data();
    if (seen.expected != nullptr) {
        // Out of step, a new round may begin here, or this one value differ.
        const bool again = first->matches(w);
        step(seen, again ? first : seen.expected);
        if (again) {
            return true;
        }
    }
    if (seen.last.matches(w)) {
        return true;
    }
    if (seen.expected == nullptr && !seen.round.empty() && first->matches(w)) {
        seen.end = first + seen.round.size();
        step(seen, first);
        return true;
    }
    const std::uint64_t m0 = blanks(w.w0);
    const std::uint64_t m1 = blanks(w.w1);
    const std::uint64_t m2 = blanks(w.w2);
    if ((m0 | m1 | m2) == 0) {
        return false; // too long to keep
    }
    Known known;
    known.mask = {through_first(m0), m0 != 0 ? 0 : through_first(m1),
                  (m0 | m1) != 0 ? 0 : through_first(m2)};
    known.text = {w.w0 & known.mask.w0, w.w1 & known.mask.w1, w.w2 & known.mask.w2};
    seen.last = known;
    if (seen.expected == nullptr && seen.round.size() < SeenTexts::kLongestRound) {
        seen.round.push_back(known);
    }
    return false;
}

void pass_over(SeenTexts &seen) {
    if (seen.expected != nullptr) {
        step(seen, seen.expected);
    } else if (seen.round.size() < SeenTexts::kLongestRound) {
        seen.round.push_back(Known{});
    }
}
