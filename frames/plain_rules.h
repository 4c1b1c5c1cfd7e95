#pragma once

// The rules of the bulk scan, written once for every lane width. Each
// kernel_<set>.cpp includes this inside its target region, after every other
// header, and passes its lanes to plain_groups(); the anonymous namespace
// gives each kernel its own copy, built for its instruction set.
//
// The rules take a group of 64-byte blocks at once: the masks of a class
// for the group fill one register, a 64-bit lane for each block, and the
// lane before each lane is the block before (one lane in a 64-bit word with
// SSE2, four with AVX2, eight with AVX-512). Carries of the additions pass
// from lane to lane as they would in one addition of the whole register.
// The logic is written with operators, which the compiler turns into the
// register's instructions. The lanes `L` bring the rest:
//   V, kLanes                  the register, and how many blocks it holds
//   classify(p)                the Classes of the 64 bytes at p
//   load(masks, v), store      kLanes masks into a register and back
//   before1(m, before, v)      m one byte later: each lane shifted up by one
//                              bit, the lane before (before's last lane for
//                              the first) filling the bottom
//   add(a, b, carry, sum)      a + b + carry over the lanes as one number,
//                              and the carry out
//   nonzero(v)                 the lanes not zero, bit k for lane k
//   select(ranks, starts)      the bits of `starts` whose rank among them is
//                              marked in `ranks`
// Vectors go in and out by reference: passed by value, a 256- or 512-bit
// vector's calling convention depends on the target.

#include "plain_numbers.h"

#include <cstdint>

namespace {

// One bit per byte of a block, the first byte the lowest bit: which bytes
// are white space, digits, the point, e or E, and signs.
struct Classes {
    std::uint64_t space;
    std::uint64_t digit;
    std::uint64_t point;
    std::uint64_t exp;
    std::uint64_t sign;
};

// The lanes into which a carry comes, in adding two registers as one
// number, and the carry out of the last lane. A lane takes a carry from the
// lane below when that lane overflows, or passes one on while all ones: one
// small addition resolves the chain.
inline unsigned carries_into(unsigned overflows, unsigned all_ones, unsigned &carry, int lanes) {
    const unsigned into = (((overflows << 1) | carry) + all_ones) ^ all_ones;
    carry = into >> lanes & 1;
    return into;
}

// The numbers taken so far in a call: all counted, the wanted ones' starts
// kept in the output.
struct Taken {
    int count = 0;
    int found = 0;
    int place;        // of the first number
    const char *last; // where the last number taken begins
};

// The ranks of the wanted numbers among the next ones. The place comes
// from the count so far, not from the block before: no chain of table
// lookups from block to block.
inline std::uint64_t wanted_ranks(const Wanted &wanted, const Taken &t) {
    return wanted.ahead[wanted.later[t.place + t.count]];
}

// Counts the numbers that begin in a block at `starts`, and keeps the starts
// of the wanted ones, `selected`.
__attribute__((always_inline)) inline void
take(const char *block, std::uint64_t starts, std::uint64_t selected, Taken &t, PlainNumbers &out) {
    for (; selected != 0; selected &= selected - 1) {
        out.starts[t.found++] = block + __builtin_ctzll(selected);
    }
    t.count += __builtin_popcountll(starts);
}

// Notes where the last number begun in blocks[0] to blocks[n - 1] begins,
// if one does.
inline void note_last(const char *block, const std::uint64_t *starts, int n, Taken &t) {
    for (int k = n - 1; k >= 0; --k) {
        if (starts[k] != 0) {
            t.last = block + 64 * k + 63 - __builtin_clzll(starts[k]);
            return;
        }
    }
}

// Ends a call at `end`. The last number taken is given back when it is
// broken (`stopped`) or runs on past `end` (`running`): the general scan or
// the next call reads it. A call that took none and stopped nowhere leaves
// its text to the general scan too: one number fills all its blocks.
inline void finish(const char *p, const char *end, bool stopped, bool running, const Taken &t,
                   PlainNumbers &out) {
    out.count = t.count;
    out.found = t.found;
    out.next = end;
    if (stopped || running) {
        out.count -= 1;
        out.found -= t.found > 0 && out.starts[t.found - 1] == t.last ? 1 : 0;
        out.next = t.last;
    }
    out.stopped = stopped || out.next == p;
}

// Group after group of blocks from `p`, until a number that the general
// scan must read or until `out` is full. Inlined into each kernel, so that
// the classifier's constants stay in registers.
//
// A run of bytes that are not white space is a plain number when it breaks
// none of these rules; each mask marks the bytes that break one:
//   stray_byte     only the five classes occur;
//   stray_sign     a sign comes first or right after the e;
//   loose_e_or_end the e, and the end, follow a digit, or a digit and the
//                  point;
//   bad_fraction   after the point come only digits, then the e or the end;
//   bad_exponent   after the e (and its sign) come only digits, then the
//                  end, which follows a digit.
// The last two add the byte after each point (or e) to the digit mask: the
// carry runs through the digits that follow, into the next block if need
// be, and lands on the first byte that is no digit, which must then be
// allowed there. Runs after different points are apart, so the carries
// never meet before the first broken byte.
//
// Every broken rule marks a byte of its number or the white space that ends
// it, so the numbers that end before the first marked byte are all plain,
// and the number that begins last at or before that byte holds it.
template <class L>
__attribute__((always_inline)) inline void plain_groups(const char *p, const Wanted &wanted,
                                                        int place, PlainNumbers &out) {
    using V = typename L::V;
    constexpr int kGroup = L::kLanes;
    static_assert(PlainNumbers::kBlocks % kGroup == 0, "whole groups of blocks");
    alignas(64) std::uint64_t space_masks[kGroup], digit_masks[kGroup], point_masks[kGroup],
        exp_masks[kGroup], sign_masks[kGroup], starts[kGroup], broken[kGroup];
    // The lanes before the first group: white space.
    V space_before = ~V{};
    V digit_before{};
    V point_before{};
    V exp_before{};
    V mantissa_before{};
    unsigned fraction_carry = 0;
    unsigned exponent_carry = 0;
    Taken t{0, 0, place, p};
    const char *group = p;
    for (int g = 0; g < PlainNumbers::kBlocks / kGroup; ++g, group += 64 * kGroup) {
        for (int k = 0; k < kGroup; ++k) {
            const Classes m = L::classify(group + 64 * k);
            space_masks[k] = m.space;
            digit_masks[k] = m.digit;
            point_masks[k] = m.point;
            exp_masks[k] = m.exp;
            sign_masks[k] = m.sign;
        }
        V space, digit, point, exp, sign;
        L::load(space_masks, space);
        L::load(digit_masks, digit);
        L::load(point_masks, point);
        L::load(exp_masks, exp);
        L::load(sign_masks, sign);

        V after_space, after_exp, after_digit, after_point, after_mantissa, fraction_sum,
            exponent_sum;
        L::before1(space, space_before, after_space);
        L::before1(exp, exp_before, after_exp);
        L::before1(digit, digit_before, after_digit);
        L::before1(point, point_before, after_point);
        const V mantissa = digit | (point & after_digit);
        L::before1(mantissa, mantissa_before, after_mantissa);
        const V exponent_digits = digit | (sign & after_exp);
        L::add(digit, after_point, fraction_carry, fraction_sum);
        L::add(exponent_digits, after_exp, exponent_carry, exponent_sum);
        const V ends = space & ~after_space;
        const V after_fraction = fraction_sum & ~digit;
        const V after_exponent = exponent_sum & ~exponent_digits;

        const V stray_byte = ~(space | digit | point | exp | sign);
        const V stray_sign = sign & ~(after_space | after_exp);
        const V loose_e_or_end = (exp | ends) & ~after_mantissa;
        const V bad_fraction = after_fraction & ~(space | exp);
        const V bad_exponent = after_exponent & ~(space & after_digit);
        const V broken_bytes =
            stray_byte | stray_sign | loose_e_or_end | bad_fraction | bad_exponent;

        L::store(starts, after_space & ~space);
        L::store(broken, broken_bytes);
        space_before = space;
        digit_before = digit;
        point_before = point;
        exp_before = exp;
        mantissa_before = mantissa;

        const unsigned broken_lanes = L::nonzero(broken_bytes);
        if (broken_lanes != 0) {
            // The starts up to the first broken byte; the last of them is
            // the number that holds it.
            const int first = __builtin_ctz(broken_lanes);
            for (int k = 0; k < first; ++k) {
                take(group + 64 * k, starts[k], L::select(wanted_ranks(wanted, t), starts[k]), t,
                     out);
            }
            const std::uint64_t at = broken[first];
            starts[first] &= at ^ (at - 1);
            take(group + 64 * first, starts[first],
                 L::select(wanted_ranks(wanted, t), starts[first]), t, out);
            note_last(group, starts, first + 1, t);
            finish(p, group, true, true, t, out);
            return;
        }
        for (int k = 0; k < kGroup; ++k) {
            take(group + 64 * k, starts[k], L::select(wanted_ranks(wanted, t), starts[k]), t, out);
        }
        note_last(group, starts, kGroup, t);
    }
    finish(p, group, false, space_masks[kGroup - 1] >> 63 == 0, t, out);
}

} // namespace
