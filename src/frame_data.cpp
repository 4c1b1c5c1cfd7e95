#include "frame_data.h"

#include "chars.h"
#include "number.h"
#include "plain_numbers.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <new>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

static_assert(kFramePadding >= static_cast<std::size_t>(kBulkPadding),
              "the number reading may look that far past the zero byte");

namespace {

// The only two places that read numbers of the data: a number counts only
// when white space or the end of the text follows it, so "1.5x" is text,
// not 1.5 followed by more.

// Past the value at `p`, or nullptr where there is none. Only the values
// drawn are converted (into `*value`); the others are only checked, which
// costs less.
const char *point_number(const char *p, const char *end, double *value) {
    const NumberEnd s = value != nullptr ? parse_number(p, *value) : scan_number(p);
    return s.end != p && (is_space(*s.end) || s.end == end) ? s.end : nullptr;
}

// A point number of a cell at `p`: past it with `number` set when it is a
// plain integer; else the end of the number written there (which then names
// no point), or `p` when there is no number.
const char *cell_number(const char *p, const char *end, std::int32_t &number, bool &integer) {
    const NumberEnd s = parse_count(p, number);
    integer = s.end != p && (is_space(*s.end) || s.end == end);
    if (integer) {
        return s.end;
    }
    const NumberEnd any = scan_number(p);
    return any.end != p && (is_space(*any.end) || any.end == end) ? any.end : p;
}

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

struct Tokens {
    const char *p;
    const char *end;
    bool line_start = true;

    Token next() {
        for (;;) {
            while (p < end && (is_space(*p) || *p == ',')) {
                line_start = line_start || *p == '\n';
                ++p;
            }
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
        if (*p == '"') {
            ++p;
            while (p < end && *p != '"' && *p != '\n') {
                p += *p == '\\' && p + 1 < end ? 2 : 1;
            }
            const std::string_view inner(b + 1, static_cast<std::size_t>(p - b - 1));
            p += p < end && *p == '"' ? 1 : 0;
            return {Token::quoted, {b, static_cast<std::size_t>(p - b)}, inner};
        }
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
    std::int64_t n = -1;
    const char *b = text.data() + (!text.empty() && text[0] == '+' ? 1 : 0);
    const char *e = text.data() + text.size();
    const auto r = std::from_chars(b, e, n);
    return r.ec == std::errc() && r.ptr == e && n >= 0 ? n : -1;
}

struct Header {
    std::vector<std::string> variables;
    bool zone = false;
    std::int64_t points = -1; // -1: not given or not a count
    std::int64_t cells = 0;
    int nodes_per_cell = 4;
    std::string refused; // the first key=value of a layout not read
    std::string ordered; // the first I=, J= or K=: an ordered zone, if no N follows
};

void zone_key(Header &h, const Token &key, const Token &value) {
    const std::string_view v = value.inner;
    bool read = true;
    if (same_word(key.raw, "N") || same_word(key.raw, "NODES")) {
        h.points = header_count(v);
    } else if (same_word(key.raw, "E") || same_word(key.raw, "ELEMENTS")) {
        h.cells = header_count(v);
        read = h.cells >= 0;
    } else if (same_word(key.raw, "ZONETYPE") || same_word(key.raw, "ET")) {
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
    } else if (same_word(key.raw, "I") || same_word(key.raw, "J") || same_word(key.raw, "K")) {
        if (h.ordered.empty()) {
            h.ordered = std::string(key.raw) + "=" + std::string(value.raw);
        }
    }
    if (!read && h.refused.empty()) {
        h.refused = std::string(key.raw) + "=" + std::string(value.raw);
    }
}

Header parse_header(const char *b, const char *e) {
    Header h;
    Tokens t{b, e};
    Token token = t.next();
    while (token.kind != Token::end) {
        if (token.kind != Token::word) {
            token = t.next();
        } else if (same_word(token.raw, "ZONE")) {
            // One zone is read; a later ZONE in the header starts it again.
            std::vector<std::string> variables = std::move(h.variables);
            h = Header{};
            h.variables = std::move(variables);
            h.zone = true;
            for (token = t.next(); token.kind != Token::end; token = t.next()) {
                if (token.kind == Token::word && same_word(token.raw, "ZONE")) {
                    break;
                }
                if (token.kind == Token::word && t.peek().kind == Token::equals) {
                    t.next();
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
                h.variables.clear();
            }
            for (token = t.next(); token.kind != Token::end; token = t.next()) {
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

// The header is every line before the first one whose first non-blank byte
// can begin a number.
const char *data_start(const char *p, const char *end) {
    while (p < end) {
        const char *q = p;
        while (q < end && *q != '\n' && is_space(*q)) {
            ++q;
        }
        if (q < end && ((*q >= '0' && *q <= '9') || *q == '+' || *q == '-' || *q == '.')) {
            return p;
        }
        while (q < end && *q != '\n') {
            ++q;
        }
        p = q < end ? q + 1 : q;
    }
    return end;
}

std::ptrdiff_t find_variable(const std::vector<std::string> &names, const std::string &name) {
    const auto it = std::find(names.begin(), names.end(), name);
    return it == names.end() ? -1 : it - names.begin();
}

FrameResult refusal(FrameStatus status, std::int64_t count = 0, std::int64_t expected = 0,
                    std::string text = {}) {
    return {status, count, expected, std::move(text)};
}

FrameResult frame_in(const char *text, std::size_t size, const std::string &variable,
                     FrameData &frame) {
    const char *end = text + size;
    const char *p = data_start(text, end);
    Header h = parse_header(text, p);
    if (!h.refused.empty()) {
        return refusal(FrameStatus::layout_not_read, 0, 0, h.refused);
    }
    if (h.zone && h.points < 0 && !h.ordered.empty()) {
        return refusal(FrameStatus::layout_not_read, 0, 0, h.ordered);
    }
    if (!h.zone || h.points <= 0) {
        return refusal(FrameStatus::no_points);
    }
    const std::ptrdiff_t column[3] = {find_variable(h.variables, "x"),
                                      find_variable(h.variables, "y"),
                                      find_variable(h.variables, variable)};
    for (int i = 0; i < 3; ++i) {
        if (column[i] < 0) {
            return refusal(FrameStatus::no_variable, 0, 0, i == 0 ? "x" : i == 1 ? "y" : variable);
        }
    }

    // A point takes at least two bytes a value (one for the number, one for
    // the white space after it) and a cell two a point number: a count
    // beyond that cannot be in the file, so no header can make us allocate
    // more than the text would fill.
    const std::size_t per_point = h.variables.size();
    const std::size_t k = static_cast<std::size_t>(h.nodes_per_cell);
    const auto fits = [&](std::size_t per) {
        return static_cast<std::int64_t>((static_cast<std::size_t>(end - p) + 1) / (2 * per));
    };
    const std::int64_t points = std::min(h.points, fits(per_point));
    frame.x.resize(static_cast<std::size_t>(points));
    frame.y.resize(static_cast<std::size_t>(points));
    frame.value.resize(static_cast<std::size_t>(points));
    // Where each value of a point goes: into `row` for x, y and the
    // variable, nowhere for the others.
    std::vector<double> row(per_point);
    std::vector<double *> into(per_point, nullptr);
    for (const std::ptrdiff_t c : column) {
        into[static_cast<std::size_t>(c)] = &row[static_cast<std::size_t>(c)];
    }
    for (std::int64_t i = 0; i < points; ++i) {
        for (double *v : into) {
            while (is_space(*p)) {
                ++p;
            }
            p = point_number(p, end, v);
            if (p == nullptr) {
                return refusal(FrameStatus::few_points, i, h.points);
            }
        }
        frame.x[static_cast<std::size_t>(i)] = row[static_cast<std::size_t>(column[0])];
        frame.y[static_cast<std::size_t>(i)] = row[static_cast<std::size_t>(column[1])];
        frame.value[static_cast<std::size_t>(i)] = row[static_cast<std::size_t>(column[2])];
    }
    if (points < h.points) {
        return refusal(FrameStatus::few_points, points, h.points);
    }

    const std::int64_t cells = std::min(h.cells, fits(k));
    frame.nodes.resize(static_cast<std::size_t>(cells) * k);
    std::int64_t *node = frame.nodes.data();
    for (std::int64_t c = 0; c < cells; ++c) {
        for (std::size_t j = 0; j < k; ++j) {
            while (is_space(*p)) {
                ++p;
            }
            std::int32_t number = 0;
            bool integer = false;
            const char *q = cell_number(p, end, number, integer);
            if (!integer || number < 1 || number > h.points) {
                if (q == p) {
                    return refusal(FrameStatus::few_cells, c, h.cells);
                }
                return refusal(FrameStatus::bad_node, c + 1, 0,
                               std::string(p, static_cast<std::size_t>(q - p)));
            }
            *node++ = number - 1;
            p = q;
        }
    }
    if (cells < h.cells) {
        return refusal(FrameStatus::few_cells, cells, h.cells);
    }

    frame.variables = std::move(h.variables);
    frame.points = h.points;
    frame.cells = h.cells;
    frame.nodes_per_cell = h.nodes_per_cell;
    return {};
}

struct OpenFile {
    int fd;
    ~OpenFile() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

FrameResult file_in(const std::string &path, const std::string &variable, std::vector<char> &text,
                    FrameData &frame) {
    const OpenFile file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    const int fd = file.fd;
    if (fd < 0) {
        return refusal(FrameStatus::cannot_open);
    }
    struct stat st {};
    std::size_t expected = 64 * 1024;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        expected = static_cast<std::size_t>(st.st_size);
    }
    // One read of the whole file, and one more that finds its end; the spare
    // page only saves a second allocation should the file grow meanwhile.
    const std::size_t room = 1 + kFramePadding;
    if (text.size() < expected + 4096 + room) {
        text.resize(expected + 4096 + room);
    }
    std::size_t size = 0;
    for (;;) {
        if (size == text.size() - room) {
            text.resize(2 * text.size());
        }
        const ssize_t n = ::read(fd, text.data() + size, text.size() - room - size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return refusal(FrameStatus::read_failed);
        }
        if (n == 0) {
            break;
        }
        size += static_cast<std::size_t>(n);
    }
    text[size] = 0;
    return frame_in(text.data(), size, variable, frame);
}

} // namespace

// Memory for what the file holds is the one failure that comes as an
// exception; it is told as a file that could not be read.
FrameResult frame_from_text(const char *text, std::size_t size, const std::string &variable,
                            FrameData &frame) {
    try {
        return frame_in(text, size, variable, frame);
    } catch (const std::bad_alloc &) {
        return refusal(FrameStatus::read_failed);
    }
}

FrameResult read_frame(const std::string &path, const std::string &variable,
                       std::vector<char> &text, FrameData &frame) {
    try {
        return file_in(path, variable, text, frame);
    } catch (const std::bad_alloc &) {
        return refusal(FrameStatus::read_failed);
    }
}

std::string frame_message(const std::string &path, const FrameResult &r) {
    const std::string file = "soubor " + path;
    switch (r.status) {
    case FrameStatus::ok:
        return {};
    case FrameStatus::cannot_open:
        return file + " se nepodarilo otevrit";
    case FrameStatus::read_failed:
        return file + " se nepodarilo precist";
    case FrameStatus::no_points:
        return file + " neobsahuje zadne body";
    case FrameStatus::no_variable:
        return file + " neobsahuje promennou " + r.text;
    case FrameStatus::few_points:
        return file + " ma jen " + std::to_string(r.count) + " z " + std::to_string(r.expected) +
               " bodu";
    case FrameStatus::few_cells:
        return file + " ma jen " + std::to_string(r.count) + " z " + std::to_string(r.expected) +
               " prvku";
    case FrameStatus::bad_node:
        return "prvek " + std::to_string(r.count) + " souboru " + path + " odkazuje na bod " +
               r.text + ", ktery neexistuje";
    case FrameStatus::layout_not_read:
        return file + " neni zapsan po bodech s prvky (" + r.text + ")";
    }
    return {};
}
