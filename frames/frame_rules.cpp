/*
 * Turns a parsed zone header into either a refusal or the three column positions a reader needs,
 * and words a result as the one Czech line that users see. The two meet in FrameResult:
 * header_refusal sets a status and sometimes a text, and frame_message uses the fields that go
 * with the status.
 */
#include "frame_rules.h"

#include <algorithm>

namespace {

FrameResult refusal(FrameStatus status, std::string text = {}) {
    return {status, 0, 0, std::move(text)};
}

} // namespace

FrameResult header_refusal(const ZoneHeader &h, const std::string &variable,
                           std::array<std::ptrdiff_t, 3> &columns) {
    if (h.zones > 1) {
        return refusal(FrameStatus::several_zones);
    }
    if (!h.refused.empty()) {
        return refusal(FrameStatus::layout_not_read, h.refused);
    }
    // Must come before the test of points below: a negative count would otherwise be refused there
    // as no_points, losing the text in `ordered`.
    if (h.zones == 1 && h.points < 0 && !h.ordered.empty()) {
        return refusal(FrameStatus::layout_not_read, h.ordered);
    }
    if (h.zones == 0 || h.points <= 0) {
        return refusal(FrameStatus::no_points);
    }
    const std::string names[3] = {"x", "y", variable};
    // The first match wins where a name is repeated, and the variable may itself be x or y. With
    // variables p, x, y and `p` wanted, `columns` becomes 1, 2, 0. A refusal here can leave
    // `columns` partly set.
    for (std::size_t i = 0; i < 3; ++i) {
        const auto it = std::find(h.variables.begin(), h.variables.end(), names[i]);
        if (it == h.variables.end()) {
            return refusal(FrameStatus::no_variable, names[i]);
        }
        columns[i] = it - h.variables.begin();
    }
    return {};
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
        return file + " neni zapsan po bodech s prvky (" + on_one_line(r.text) + ")";
    case FrameStatus::several_zones:
        return file + " ma vic nez jednu zonu; snimek ma byt jedna zona";
    case FrameStatus::bad_coordinates:
        return "bod " + std::to_string(r.count) + " souboru " + path +
               " nema konecne souradnice x a y";
    }
    // Reached only by a value outside the enumerators; without a default label, compilers can warn
    // of a status not worded above.
    return {};
}
