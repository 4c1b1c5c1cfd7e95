/*
 * Turns the command line's texts into completed paths and checked numbers. parse_arguments returns
 * at the first failed test and leaves the later fields as they were; it relies on read_lenient
 * giving 0 for unreadable text, so that one comparison refuses both.
 */
#include "args.h"

#include "chars.h"
#include "path.h"

#include <charconv>

std::int32_t read_lenient(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && is_space(text[i])) {
        ++i;
    }
    // from_chars takes a minus sign but no plus sign.
    if (i < text.size() && text[i] == '+') {
        ++i;
        // Without this test "+-5" would be read as -5, since from_chars takes the minus sign
        // itself.
        if (i == text.size() || !is_digit(text[i])) {
            return 0;
        }
    }
    std::int32_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data() + i, text.data() + text.size(), value);
    (void)ptr;
    return ec == std::errc() ? value : 0;
}

ArgumentFault parse_arguments(const std::vector<std::string_view> &args,
                              std::string_view working_directory, Arguments &out) {
    if (args.size() != kArgumentCount) {
        return ArgumentFault::count;
    }
    out.cesta = std::string(args[0]);
    path(out.cesta, working_directory);
    // Tested after completion, so that characters from the working directory are covered too.
    if (!safe_in_macro(out.cesta)) {
        return ArgumentFault::unsafe_prefix;
    }
    out.start = read_lenient(args[1]);
    if (out.start == 0) {
        return ArgumentFault::start;
    }
    out.end = read_lenient(args[2]);
    if (out.end == 0) {
        return ArgumentFault::end;
    }
    out.cesvidea = std::string(args[3]);
    path(out.cesvidea, working_directory);
    if (!safe_in_macro(out.cesvidea)) {
        return ArgumentFault::unsafe_movie;
    }
    out.prom = read_lenient(args[4]);
    if (out.prom < 1 || out.prom > 5) {
        return ArgumentFault::prom;
    }
    out.rychlost = read_lenient(args[5]);
    if (out.rychlost == 0) {
        return ArgumentFault::rychlost;
    }
    out.sirka = read_lenient(args[6]);
    if (out.sirka == 0) {
        return ArgumentFault::sirka;
    }
    // Equal numbers pass: start 5 and end 5 play one frame.
    if (out.start > out.end) {
        return ArgumentFault::order;
    }
    return ArgumentFault::none;
}
