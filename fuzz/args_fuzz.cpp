// Fuzz target: the argument tests and path completion against the simple
// reference. The input is split at zero bytes: the first part is the working
// directory (made absolute), the others are the arguments.

#include "args.h"
#include "reference.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// There are as many arguments as zero bytes: "/w", zero, "a", zero gives "a" and an empty one.
// `parts` starts with one empty text, so parts[0] exists even for empty input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            parts.emplace_back();
        } else {
            parts.back() += static_cast<char>(data[i]);
        }
    }
    std::string working_directory = parts[0];
    // A lone slash stays, as it is the root: "/w//" becomes "/w" and "//" becomes "/". An empty
    // part becomes "/" below.
    while (working_directory.size() > 1 && working_directory.back() == '/') {
        working_directory.pop_back();
    }
    if (working_directory.empty() || working_directory[0] != '/') {
        working_directory.insert(0, "/");
    }
    const std::vector<std::string> args(parts.begin() + 1, parts.end());
    // The views point into the strings of `args`, which must stay unchanged while they are in use.
    const std::vector<std::string_view> views(args.begin(), args.end());

    Arguments got;
    Arguments expected;
    const ArgumentFault fault = parse_arguments(views, working_directory, got);
    const ArgumentFault expected_fault = reference_arguments(args, working_directory, expected);
    // The reference sets cesta right after the count test and stops at the first fault, leaving
    // later fields unset. So cesta is compared whenever the count is right, the other fields only
    // without a fault.
    const bool paths_tested = fault != ArgumentFault::count;
    const bool numbers_read = fault == ArgumentFault::none;
    if (fault != expected_fault || (paths_tested && got.cesta != expected.cesta) ||
        (numbers_read && (got.cesvidea != expected.cesvidea || got.start != expected.start ||
                          got.end != expected.end || got.prom != expected.prom ||
                          got.rychlost != expected.rychlost || got.sirka != expected.sirka))) {
        std::fprintf(stderr, "fault %d, expected %d\ncesta [%s], expected [%s]\n",
                     static_cast<int>(fault), static_cast<int>(expected_fault), got.cesta.c_str(),
                     expected.cesta.c_str());
        std::abort();
    }
    return 0;
}
