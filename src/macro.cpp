#include "macro.h"

#include "macro_lines.h"

#include <charconv>
#include <string_view>

namespace {

std::string integer(std::int64_t value) {
    char digits[24];
    auto result = std::to_chars(digits, digits + sizeof digits, value);
    return std::string(digits, result.ptr);
}

bool put(std::FILE *out, std::string_view text) {
    return std::fwrite(text.data(), 1, text.size(), out) == text.size();
}

} // namespace

std::string fixed6(double value) {
    char text[400]; // DBL_MAX has 309 digits before the point
    auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
    return std::string(text, result.ptr);
}

// The lines of the table with the values in place of their marks, and no
// line feed after the last. The frames' names are written one at a time, so
// that a long series never sits in memory whole.
bool write_macro(std::FILE *out, const Arguments &run, const Extents &extents) {
    std::string values[kMacroValueCount];
    values[kContourVariable] = integer(run.prom + 2);
    values[kXmin] = fixed6(extents.xmin);
    values[kXmax] = fixed6(extents.xmax);
    values[kYmin] = fixed6(extents.ymin);
    values[kYmax] = fixed6(extents.ymax);
    values[kImageWidth] = integer(run.sirka);
    values[kSpeed] = integer(run.rychlost);
    values[kMoviePath] = run.cesvidea;
    // The data set's zones are numbered from 1, whatever the frames' own
    // numbers: frames 11 to 20 are zones 1 to 10.
    values[kStartZone] = "1";
    values[kEndZone] = integer(std::int64_t{run.end} - run.start + 1);

    bool ok = true;
    std::size_t next_value = 0;
    std::string text;
    for (int number = 0; number < kMacroLineCount && ok; ++number) {
        const std::string_view line = kMacroLines[number];
        for (std::size_t at = 0; at < line.size();) {
            const std::string_view mark = mark_at(line, at);
            if (mark.empty()) {
                text += line[at++];
                continue;
            }
            if (next_value == kFrameNames) {
                ok = put(out, text);
                text.clear();
                // 64 bits, so that an `end` of INT32_MAX cannot wrap the loop.
                for (std::int64_t n = run.start; n <= run.end && ok; ++n) {
                    ok = put(out, "\"") && put(out, frame_name(run.cesta, n)) && put(out, "\" ");
                }
            } else {
                text += values[next_value];
            }
            ++next_value;
            at += mark.size();
        }
        if (number + 1 < kMacroLineCount) {
            text += '\n';
        }
    }
    return ok && put(out, text);
}

ReplaceStatus save_macro(const Arguments &run, const Extents &extents) {
    return replace_file(kMacroName, [&](std::FILE *out) { return write_macro(out, run, extents); });
}
