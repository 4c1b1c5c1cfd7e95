#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// The header of each reply of `klipro-frames serve`, written as it lies in
// memory. play/klipro_frames.py reads it as struct.Struct("=4q"): the two
// change together, and its test runs the real program to check that.
//
// After a frame's header come P x, y, 0 triples and P values as float64,
// then C cells of K int64 point numbers from 0; after a refusal's, its
// message of P bytes.
struct ReplyHeader {
    std::int64_t status;  // kReplyFrame or kReplyRefusal
    std::int64_t points;  // P
    std::int64_t cells;   // C, 0 for a refusal
    std::int64_t corners; // K, 0 for a refusal
};

constexpr std::int64_t kReplyFrame = 0;
constexpr std::int64_t kReplyRefusal = 1;

static_assert(std::is_standard_layout_v<ReplyHeader> && std::is_trivially_copyable_v<ReplyHeader>,
              "the header is written as its bytes");
static_assert(sizeof(ReplyHeader) == 32, "four int64 and no padding, as \"=4q\"");
static_assert(offsetof(ReplyHeader, status) == 0 && offsetof(ReplyHeader, points) == 8 &&
                  offsetof(ReplyHeader, cells) == 16 && offsetof(ReplyHeader, corners) == 24,
              "the fields in the order klipro_frames.py names them");
