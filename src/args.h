#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr std::size_t kArgumentCount = 7;

// The run's values, taken from the seven arguments.
struct Arguments {
    std::string cesta; // frame file prefix, completed
    std::int32_t start = 0;
    std::int32_t end = 0;
    std::string cesvidea;      // movie path, completed
    std::int32_t prom = 0;     // 1 hustota, 2 v1, 3 v2, 4 tlak, 5 mach
    std::int32_t rychlost = 0; // frames per second
    std::int32_t sirka = 0;    // picture width in pixels
};

// Which argument test failed, in the order the tests are made.
enum class ArgumentFault {
    none,
    count,
    unsafe_prefix,
    start,
    end,
    unsafe_movie,
    prom,
    rychlost,
    sirka,
    order, // the first frame after the last: no frame to play
};

// Reads a decimal integer the lenient way: leading white space, an optional
// sign, digits up to the first other character. A text that does not begin
// so, and a value outside the signed 32-bit range, read as 0, so that a caller
// refusing 0 refuses them too.
std::int32_t read_lenient(std::string_view text);

// Tests the arguments (without the program name) in their fixed order and
// completes both paths against the working directory. Stops at the
// first failed test; `out` is complete only when the result is `none`.
ArgumentFault parse_arguments(const std::vector<std::string_view> &args,
                              std::string_view working_directory, Arguments &out);
