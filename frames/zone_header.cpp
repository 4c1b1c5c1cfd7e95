/*
 * Finds where a frame's data begin and reads the header before them into a ZoneHeader. find_data
 * goes line by line to the first one that starts with a number; the text up to there is what
 * parse_zone_header expects. Tokens cuts that text into words, quoted texts, groups and equals
 * signs, parse_zone_header looks one token ahead to tell a key from a bare word, and zone_key
 * files the keys of the zone. A layout that is not read is noted in `refused` while reading goes
 * on, so the caller has to look there. Tokens point into the text, while ZoneHeader holds copies.
 */
#include "zone_header.h"

#include "chars.h"
#include "number.h"

#include <charconv>
#include <string_view>
#include <system_error>

namespace {

bool same_word(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

// The header's words: bare words, quoted texts, "=" and parenthesised
// groups, which keep the commas and "=" of values such as
// VARLOCATION=([3]=CELLCENTERED) inside one value. Commas separate like
// blanks; a line whose first word starts with '#' is a comment.
struct Token {
    enum Kind { end, word, quoted, equals } kind = end;
    std::string_view raw;   // as written, quotes included
    std::string_view inner; // without the quotes
};

// A cursor over [p, end). A token other than the end one takes at least one byte, so loops on
// next() finish, and p does not pass `end`.
struct Tokens {
    const char *p;
    const char *end;
    // True until a token starts on the line: in "N=5 #6" the '#' begins an ordinary word.
    bool line_start = true;

    Token next() {
        for (;;) {
            while (p < end && (is_space(*p) || *p == ',')) {
                line_start = line_start || *p == '\n';
                ++p;
            }
            // The comment stops before its line feed, which the next pass skips as a blank and
            // which sets line_start again, so comment lines may follow one another.
            if (p < end && *p == '#' && line_start) {
                while (p < end && *p != '\n') {
                    ++p;
                }
                continue;
            }
            break;
        }
        line_start = false;
        const char *b = p;
        if (p == end) {
            return {};
        }
        if (*p == '=') {
            ++p;
            return {Token::equals, {b, 1}, {b, 1}};
        }
        // A quote left open ends at the line feed or at the end of the text. `inner` keeps
        // backslashes as written, and `raw` has a closing quote only if there was one.
        if (*p == '"') {
            ++p;
            while (p < end && *p != '"' && *p != '\n') {
                // An escape never takes the line feed: a value ends with
                // its line.
                p += *p == '\\' && p + 1 < end && p[1] != '\n' ? 2 : 1;
            }
            const std::string_view inner(b + 1, static_cast<std::size_t>(p - b - 1));
            p += p < end && *p == '"' ? 1 : 0;
            return {Token::quoted, {b, static_cast<std::size_t>(p - b)}, inner};
        }
        // The depth count keeps nested groups whole: (a(b)c) is one word. An unbalanced group ends
        // before the line feed, so the next line is still read as usual.
        if (*p == '(') {
            int depth = 0;
            do {
                depth += *p == '(' ? 1 : *p == ')' ? -1 : 0;
                ++p;
            } while (p < end && depth > 0 && *p != '\n');
        } else {
            while (p < end && !is_space(*p) && *p != ',' && *p != '=' && *p != '"') {
                ++p;
            }
        }
        const std::string_view raw(b, static_cast<std::size_t>(p - b));
        return {Token::word, raw, raw};
    }

    // Reads from a copy, so neither p nor line_start moves here.
    Token peek() const {
        Tokens copy = *this;
        return copy.next();
    }
};

// Words that begin a record of the header, so a bare list of variable names
// ends before them.
bool is_record(std::string_view word) {
    for (const char *record : {"ZONE", "TITLE", "VARIABLES", "FILETYPE", "DATASETAUXDATA",
                               "VARAUXDATA", "TEXT", "GEOMETRY", "CUSTOMLABELS"}) {
        if (same_word(word, record)) {
            return true;
        }
    }
    return false;
}

// A count in the header: a whole non-negative integer, else -1.
std::int64_t header_count(std::string_view text) {
    // from_chars takes no plus sign, so one is stepped over. "+12" gives 12; "12.5" is not used up
    // to its end and gives -1, as do an empty text, "-3" and a number too large for 64 bits.
    std::int64_t n = -1;
    const char *b = text.data() + (!text.empty() && text[0] == '+' ? 1 : 0);
    const char *e = text.data() + text.size();
    const auto r = std::from_chars(b, e, n);
    return r.ec == std::errc() && r.ptr == e && n >= 0 ? n : -1;
}

// Files one key of the zone. A repeated key overwrites, except that `ordered` and `refused` keep
// their first entry; unknown keys are ignored. An N that is no count only leaves `points` at -1,
// while such an E also refuses the layout.
void zone_key(ZoneHeader &h, const Token &key, const Token &value) {
    const std::string_view v = value.inner;
    bool read = true;
    if (same_word(key.raw, "N") || same_word(key.raw, "NODES")) {
        h.points = header_count(v);
    } else if (same_word(key.raw, "E") || same_word(key.raw, "ELEMENTS")) {
        h.cells = header_count(v);
        read = h.cells >= 0;
    } else if (same_word(key.raw, "ZONETYPE") || same_word(key.raw, "ET")) {
        // The FE prefix belongs to the values of ZONETYPE and not to those of ET: ET=TRIANGLE
        // gives 3 nodes, ET=FETRIANGLE is refused.
        const bool fe = same_word(key.raw, "ZONETYPE");
        if (same_word(v, fe ? "FEQUADRILATERAL" : "QUADRILATERAL")) {
            h.nodes_per_cell = 4;
        } else if (same_word(v, fe ? "FETRIANGLE" : "TRIANGLE")) {
            h.nodes_per_cell = 3;
        } else {
            read = false;
        }
    } else if (same_word(key.raw, "F")) {
        read = same_word(v, "FEPOINT") || same_word(v, "POINT");
    } else if (same_word(key.raw, "DATAPACKING")) {
        read = same_word(v, "POINT");
    } else if (same_word(key.raw, "SOLUTIONTIME")) {
        h.time = std::string(v);
    } else if (same_word(key.raw, "T")) {
        h.title = std::string(v);
    } else if (same_word(key.raw, "I") || same_word(key.raw, "J") || same_word(key.raw, "K")) {
        if (h.ordered.empty()) {
            h.ordered = std::string(key.raw) + "=" + std::string(value.raw);
        }
    }
    if (!read && h.refused.empty()) {
        h.refused = std::string(key.raw) + "=" + std::string(value.raw);
    }
}

} // namespace

// At the top of the outer loop `token` has been read but not handled. Each branch that goes on
// leaves the next such token behind, which is why the inner loops break without reading further.
ZoneHeader parse_zone_header(const char *b, const char *e) {
    ZoneHeader h;
    Tokens t{b, e};
    Token token = t.next();
    while (token.kind != Token::end) {
        if (token.kind != Token::word) {
            token = t.next();
        } else if (same_word(token.raw, "ZONE")) {
            // The second zone refuses the frame, whatever it says.
            if (++h.zones > 1) {
                return h;
            }
            for (token = t.next(); token.kind != Token::end; token = t.next()) {
                if (token.kind == Token::word && same_word(token.raw, "ZONE")) {
                    break;
                }
                if (token.kind == Token::word && t.peek().kind == Token::equals) {
                    t.next();
                    // The value is taken only if it is a word or a quoted text. At the end of the
                    // text, or before a second "=", the key gets an empty value, which
                    // header_count turns into -1.
                    Token value = t.peek();
                    if (value.kind == Token::word || value.kind == Token::quoted) {
                        t.next();
                    } else {
                        value = Token{};
                    }
                    zone_key(h, token, value);
                }
            }
        } else if (t.peek().kind == Token::equals) {
            const bool names = same_word(token.raw, "VARIABLES");
            t.next();
            if (names) {
                // A later VARIABLES record replaces the names of an earlier one.
                h.variables.clear();
            }
            for (token = t.next(); token.kind != Token::end; token = t.next()) {
                // Only bare words end the list, so a variable quoted as "TITLE" stays a name.
                // VARIABLES = x y ZONE N=5 gives x and y, and ZONE goes back to the outer loop.
                // The same test keeps a TITLE without a value from swallowing the record after it.
                if (token.kind == Token::word &&
                    (is_record(token.raw) || t.peek().kind == Token::equals)) {
                    break;
                }
                if (!names) {
                    token = t.next(); // the one value of TITLE = "..." and the like
                    break;
                }
                if (token.kind != Token::equals) {
                    h.variables.emplace_back(token.inner);
                }
            }
        } else {
            token = t.next();
        }
    }
    return h;
}

// A first point may begin with nan or inf; a header line may begin with
// their letters ("info = 1") but not with the whole word. Each line is
// looked at once, however the text behind it grows.
const char *find_data(const char *&line, const char *end, bool more) {
    // `line` moves only past a whole line without data, so after a nullptr the search resumes at
    // the line left undecided.
    for (;;) {
        const char *q = line;
        if (q == end) {
            return more ? nullptr : end;
        }
        while (q < end && *q != '\n' && is_space(*q)) {
            ++q;
        }
        if (q == end && more) {
            return nullptr;
        }
        if (q < end) {
            if (is_digit(*q) || *q == '+' || *q == '-' || *q == '.') {
                return line;
            }
            const NumberEnd s = scan_number(q);
            // The word may go on in the text to come: an "inf" at the end can still turn out to be
            // "info".
            if (s.stop == end && more) {
                return nullptr;
            }
            if (s.end != q && (s.end == end || is_space(*s.end))) {
                return line;
            }
        }
        while (q < end && *q != '\n') {
            ++q;
        }
        if (q == end && more) {
            return nullptr;
        }
        // A last line without a line feed puts `line` at `end`, which the next pass returns.
        line = q < end ? q + 1 : q;
    }
}

// p is this function's own copy, so the caller's pointer stays; with `more` false the result is
// not nullptr.
const char *data_start(const char *p, const char *end) {
    return find_data(p, end, false);
}
