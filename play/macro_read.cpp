/*
 * Reads a macro written by klipro back into a Macro and refuses text that departs from the line
 * shapes in kMacroLines. The text is split into lines, each is matched whole against its shape,
 * and what the marks took is gathered in one list that MacroValue indexes. parse_macro converts
 * those texts and has checked judge them together, while read_macro_frames stops after the
 * matching and takes only the file names. Refusals travel back as a message for the user, and an
 * empty string means success.
 */
#include "macro_read.h"

#include "file_reading.h"
#include "macro.h"
#include "macro_lines.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <sstream>
#include <system_error>

namespace {

// Indexed by the macro's variable number less one. Only 3 to 7 pass checked, so "x" and "y" just
// keep the places: 3 gives "hustota".
constexpr const char *kVariables[] = {"x", "y", "hustota", "v1", "v2", "tlak", "mach"};

// How a line that does not match shows the mark to the user.
std::string_view shown_mark(std::string_view mark) {
    // The last text serves any mark that is none of the first three, which leaves the list of
    // names.
    return mark == kNumberMark    ? "CISLO"
           : mark == kIntegerMark ? "CELE_CISLO"
           : mark == kNameMark    ? "CESTA"
                                  : "\"SNIMEK\" ...";
}

bool is_digit(char c) {
    // Plain comparison accepts ASCII digits only, whatever the locale, and takes negative chars
    // without harm.
    return c >= '0' && c <= '9';
}

// A name as klipro writes it holds no quote, apostrophe or control byte.
bool name_byte(char c) {
    // Where char is signed, bytes from 0x80 up are negative and would fail the test against 0x20;
    // the cast lets names with such bytes through.
    const auto u = static_cast<unsigned char>(c);
    return c != '"' && c != '\'' && u >= 0x20 && u != 0x7f;
}

// An index at or past the end gives 0, so callers need not test it first.
std::size_t digits_at(const std::string &s, std::size_t i) {
    std::size_t n = 0;
    while (i + n < s.size() && is_digit(s[i + n])) {
        ++n;
    }
    return n;
}

// Each mark takes the longest text of its kind; what follows a mark in a
// shape is never a byte that the mark could take, so no other split can
// match.
std::size_t number_length(const std::string &s, std::size_t i) {
    std::size_t p = i;
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) {
        ++p;
    }
    const std::size_t whole = digits_at(s, p);
    p += whole;
    std::size_t fraction = 0;
    // Digits may be missing on one side of the point but not on both: "5." and ".5" are numbers,
    // "." is not.
    if (p < s.size() && s[p] == '.') {
        fraction = digits_at(s, p + 1);
        if (whole == 0 && fraction == 0) {
            return 0;
        }
        p += 1 + fraction;
    } else if (whole == 0) {
        return 0;
    }
    if (p < s.size() && (s[p] == 'e' || s[p] == 'E')) {
        std::size_t q = p + 1;
        if (q < s.size() && (s[q] == '+' || s[q] == '-')) {
            ++q;
        }
        const std::size_t exponent = digits_at(s, q);
        // An exponent without digits is left out of the number. "1e+" gives length 1, and the "e+"
        // is then compared with what the shape expects next.
        if (exponent > 0) {
            p = q + exponent;
        }
    }
    return p - i;
}

std::size_t integer_length(const std::string &s, std::size_t i) {
    // The sign counts only together with digits: "+30" gives 3, a lone "-" gives 0.
    const std::size_t sign = i < s.size() && (s[i] == '+' || s[i] == '-') ? 1 : 0;
    const std::size_t n = digits_at(s, i + sign);
    return n == 0 ? 0 : sign + n;
}

// Ends before the closing quote, or at the first byte that a name may not hold; the length is in
// bytes.
std::size_t name_length(const std::string &s, std::size_t i) {
    std::size_t n = 0;
    while (i + n < s.size() && name_byte(s[i + n])) {
        ++n;
    }
    return n;
}

// Quoted names, each followed by one blank; possibly none.
std::size_t names_length(const std::string &s, std::size_t i) {
    std::size_t p = i;
    for (;;) {
        if (p >= s.size() || s[p] != '"') {
            return p - i;
        }
        const std::size_t n = name_length(s, p + 1);
        // The bound is for the blank, the furthest byte looked at, and so covers the closing quote
        // before it. A name that is empty, unclosed or without its blank ends the list before its
        // opening quote.
        if (n == 0 || p + 1 + n + 1 >= s.size() || s[p + 1 + n] != '"' || s[p + 2 + n] != ' ') {
            return p - i;
        }
        // Two quotes and one blank besides the name: for "a.bmp" that is 5 + 3 = 8 bytes.
        p += n + 3;
    }
}

// Matches `line` against `shape` whole; the texts the marks took go to
// `values`.
bool matches(const std::string &line, std::string_view shape, std::vector<std::string> &values) {
    // `at` runs through the line and `s` through the shape. They part ways at a mark, whose own
    // length differs from that of the text it takes.
    std::size_t at = 0;
    std::size_t s = 0;
    while (s < shape.size()) {
        const std::string_view mark = mark_at(shape, s);
        if (!mark.empty()) {
            const std::size_t taken = mark == kNumberMark    ? number_length(line, at)
                                      : mark == kIntegerMark ? integer_length(line, at)
                                      : mark == kNameMark    ? name_length(line, at)
                                                             : names_length(line, at);
            // Only the list of names may be empty. A macro without files therefore matches, and it
            // is checked that refuses it.
            if (taken == 0 && mark != kNamesMark) {
                return false;
            }
            // Texts are added as they are found, so a match that fails later leaves some behind;
            // callers must not use `values` after a false.
            values.push_back(line.substr(at, taken));
            at += taken;
            s += mark.size();
        } else {
            if (at >= line.size() || line[at] != shape[s]) {
                return false;
            }
            ++at;
            ++s;
        }
    }
    // Text left over after the shape's end is a mismatch as well.
    return at == line.size();
}

// Puts readable words in place of the marks, so that a message can show the expected line.
std::string shown_shape(std::string_view shape) {
    std::string shown;
    for (std::size_t at = 0; at < shape.size();) {
        const std::string_view mark = mark_at(shape, at);
        if (mark.empty()) {
            shown += shape[at++];
        } else {
            shown += shown_mark(mark);
            at += mark.size();
        }
    }
    return shown;
}

// Takes off blanks only; a tab at the end stays and still counts as a difference.
std::string without_trailing_blanks(std::string text) {
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

// What is wrong with line `number`, which does not match its shape.
std::string line_fault(const std::string &path, int number, const std::string &line,
                       const std::string &shape) {
    // Both trials below add to this list and nothing reads it; only whether they match counts.
    std::vector<std::string> ignored;
    const std::string stripped = without_trailing_blanks(shape);
    const std::string where = std::to_string(number) + " souboru " + path;
    // Without the first condition the trial would repeat the match that has just failed. If the
    // line fits once the shape's final blanks are gone, those blanks are all it lacks.
    if (stripped != shape && matches(line, stripped, ignored)) {
        return "radku " + where +
               " chybi mezery na konci, ktere tam klipro pise (odstranil je editor?)";
    }
    const std::string line_stripped = without_trailing_blanks(line);
    // The opposite case: the line fits once its own final blanks are taken off.
    if (line_stripped != line && matches(line_stripped, shape, ignored)) {
        return "radek " + where + " ma na konci mezery navic";
    }
    return "radek " + where + " neni ve tvaru, ktery zapisuje klipro: ocekava se [" +
           shown_shape(shape) + "]";
}

bool to_int(const std::string &text, int &value) {
    // from_chars accepts a minus but no plus, so a plus is stepped over.
    const char *b = text.data() + (!text.empty() && text[0] == '+' ? 1 : 0);
    const char *e = text.data() + text.size();
    const auto r = std::from_chars(b, e, value);
    // The whole text must be used and fit an int: "3000000000" is out of range and returns false
    // where int has 32 bits.
    return r.ec == std::errc() && r.ptr == e;
}

double to_double(const std::string &text) {
    const char *b = text.data() + (!text.empty() && text[0] == '+' ? 1 : 0);
    const char *e = text.data() + text.size();
    double value = 0;
    // Reads a decimal point whatever the locale. A malformed text is not reported, so the text
    // must have matched a number's mark beforehand.
    const auto r = std::from_chars(b, e, value);
    if (r.ec == std::errc::result_out_of_range) {
        // Too large is infinite, too small zero, as any reading of a number.
        return std::strtod(std::string(b, e).c_str(), nullptr);
    }
    return value;
}

// Besides judging the values it may renumber the zones in `m`. The variable comes separately,
// because Macro holds its name and not its number.
std::string checked(Macro &m, int variable) {
    if (variable < 3 || variable > 7) {
        return "promenna " + std::to_string(variable) + " neni 3 az 7 (hustota az mach)";
    }
    if (m.width <= 0) {
        return "sirka obrazu " + std::to_string(m.width) + " neni kladna";
    }
    if (m.speed <= 0) {
        return "pocet snimku za vterinu " + std::to_string(m.speed) + " neni kladny";
    }
    const std::pair<const char *, AxisRange> axes[] = {{"x", m.x}, {"y", m.y}};
    for (const auto &[axis, range] : axes) {
        // An end written as 1e999 has been read as infinite and is refused here, like equal or
        // reversed ends.
        if (!(std::isfinite(range.low) && std::isfinite(range.high) && range.low < range.high)) {
            return std::string("rozsah osy ") + axis + " od " + fixed6(range.low) + " do " +
                   fixed6(range.high) + " je prazdny";
        }
    }
    // Has to come before the renumbering. With no files listed, zones 5 to 4 would count as 0
    // files, become 1 to 0 and pass the last test.
    if (m.start > m.end) {
        return "prvni snimek (zona " + std::to_string(m.start) + ") je za poslednim (zona " +
               std::to_string(m.end) + ")";
    }
    // 64 bits, because END - START + 1 can exceed an int when START is far below zero.
    const auto listed = static_cast<std::int64_t>(m.frames.size());
    // klipro wrote the frames' own numbers as the zones before it numbered
    // them from 1: zones START to END of as many files as listed can only
    // mean all of them.
    if (!(1 <= m.start && m.end <= listed) && std::int64_t{m.end} - m.start + 1 == listed) {
        // With ten files, zones 100 to 109 are out of bounds but count 109 - 100 + 1 = 10, so they
        // become 1 to 10.
        m.start = 1;
        m.end = static_cast<int>(listed);
    }
    // Asked again because the renumbering may have settled it. Past this point the zones are valid
    // places in the list of files, as movie_frames needs.
    if (!(1 <= m.start && m.end <= listed)) {
        return "zony " + std::to_string(m.start) + " az " + std::to_string(m.end) +
               " nejsou mezi 1 a " + std::to_string(listed) + " (pocet souboru v makru)";
    }
    return {};
}

// The line of the macro that holds `value`'s mark, from 1.
int line_of(MacroValue value) {
    // Counts the marks through all the lines, from 0, so MacroValue must list its values in the
    // order in which their marks stand in kMacroLines.
    std::size_t seen = 0;
    for (int number = 0; number < kMacroLineCount; ++number) {
        const std::string_view line = kMacroLines[number];
        for (std::size_t at = 0; at < line.size(); ++at) {
            // The count rises only where a mark begins, as the right side of && is skipped
            // elsewhere.
            if (!mark_at(line, at).empty() && seen++ == value) {
                return number + 1;
            }
        }
    }
    return kMacroLineCount;
}

} // namespace

// Needs 1 <= start <= end <= the number of files, which parse_macro ensures. Zones count from 1
// and END is included: 3 to 5 takes the indices 2 to 4.
std::vector<std::string> movie_frames(const Macro &macro) {
    return std::vector<std::string>(macro.frames.begin() + (macro.start - 1),
                                    macro.frames.begin() + macro.end);
}

namespace {

// Every line checked against its shape; the texts its marks took go to
// `values`, in order.
std::string parse_macro_lines(const std::string &whole, const std::string &path,
                              std::vector<std::string> &values) {
    // Tested before the lines are split, since every line would otherwise end in a stray byte and
    // the user would be told of a wrong shape instead.
    if (whole.find('\r') != std::string::npos) {
        return "soubor " + path +
               " ma konce radku CRLF; klipro pise jen LF (prevedte ho napriklad prikazem dos2unix)";
    }
    // An editor's final line feed is not a line.
    std::string text = whole;
    // Just one line feed is dropped; a second one stands for an empty line and is counted.
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    // getline yields nothing after a final line feed and nothing for an empty text, so the empty
    // last line is added by hand. A file "a\n\n" thus has two lines, "a" and an empty one.
    if (text.empty() || text.back() == '\n') {
        lines.emplace_back();
    }
    // Cleared once and then filled across all the lines, so that a value's place in the list is
    // its MacroValue.
    values.clear();
    for (int number = 1; number <= kMacroLineCount; ++number) {
        if (number > static_cast<int>(lines.size())) {
            return "v souboru " + path + " chybi radek " + std::to_string(number);
        }
        const std::string &line = lines[static_cast<std::size_t>(number - 1)];
        if (!matches(line, kMacroLines[number - 1], values)) {
            return line_fault(path, number, line, kMacroLines[number - 1]);
        }
    }
    // Judged after the matching, so a wrong line further up is reported before a surplus one.
    if (static_cast<int>(lines.size()) > kMacroLineCount) {
        return "radek " + std::to_string(kMacroLineCount + 1) + " souboru " + path +
               " je navic: klipro za radek " + kMacroLines[kMacroLineCount - 1] + " nic nepise";
    }
    return {};
}

// Expects text that names_length has accepted, so each name has its closing quote and blank. In
// "a.bmp" "b.bmp" the first quote closes at 6 and the next name opens at 8.
std::vector<std::string> listed_frames(const std::string &names) {
    std::vector<std::string> frames;
    for (std::size_t p = 0; p < names.size();) {
        const std::size_t close = names.find('"', p + 1);
        frames.push_back(names.substr(p + 1, close - p - 1));
        p = close + 2;
    }
    return frames;
}

} // namespace

std::string parse_macro(const std::string &whole, const std::string &path, Macro &macro) {
    std::vector<std::string> values;
    std::string refusal = parse_macro_lines(whole, path, values);
    if (!refusal.empty()) {
        return refusal;
    }
    // Filled apart from the caller's `macro`, which stays as it was on any refusal.
    Macro m;
    m.frames = listed_frames(values[kFrameNames]);
    // The integers are those klipro writes, within 32 bits: any other is
    // not of its shape.
    int variable = 0;
    const std::pair<MacroValue, int *> integers[] = {{kContourVariable, &variable},
                                                     {kImageWidth, &m.width},
                                                     {kSpeed, &m.speed},
                                                     {kStartZone, &m.start},
                                                     {kEndZone, &m.end}};
    for (const auto &[value, into] : integers) {
        // The digits have already matched, so this fails only for a number too large for an int.
        // Its line is then looked up to show the expected shape.
        if (!to_int(values[value], *into)) {
            const int number = line_of(value);
            return "radek " + std::to_string(number) + " souboru " + path +
                   " neni ve tvaru, ktery zapisuje klipro: ocekava se [" +
                   shown_shape(kMacroLines[number - 1]) + "]";
        }
    }
    m.x = {to_double(values[kXmin]), to_double(values[kXmax])};
    m.y = {to_double(values[kYmin]), to_double(values[kYmax])};
    m.movie = values[kMoviePath];
    refusal = checked(m, variable);
    if (!refusal.empty()) {
        return refusal;
    }
    // The number is known to be 3 to 7 only after checked: 5 gives kVariables[4], "v2".
    m.variable = kVariables[variable - 1];
    macro = std::move(m);
    return {};
}

std::string read_macro_text(const std::string &path, std::string &text) {
    const int fault = read_whole_file(path, text);
    // A missing file is told apart because the user can then be shown how to make one; other
    // faults share one message.
    if (fault == ENOENT) {
        return "soubor " + path +
               " neexistuje; makro vytvori nejprve klipro, napriklad: klipro go 1 30 video.avi 3 "
               "10 650";
    }
    if (fault != 0) {
        return "soubor " + path + " se nepodarilo otevrit";
    }
    return {};
}

// Gives all the listed files, not just those from START to END, and does not look at the numbers,
// so it can succeed where read_macro refuses. On a refusal `frames` is left alone.
std::string read_macro_frames(const std::string &path, std::vector<std::string> &frames) {
    std::string text;
    std::vector<std::string> values;
    std::string refusal = read_macro_text(path, text);
    if (refusal.empty()) {
        refusal = parse_macro_lines(text, path, values);
    }
    if (refusal.empty()) {
        frames = listed_frames(values[kFrameNames]);
    }
    return refusal;
}

std::string read_macro(const std::string &path, Macro &macro) {
    std::string text;
    const std::string refusal = read_macro_text(path, text);
    // A file that could not be read is never parsed, so `macro` changes only when both steps
    // succeed.
    return refusal.empty() ? parse_macro(text, path, macro) : refusal;
}
