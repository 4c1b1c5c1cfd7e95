/*
 * Completes paths by editing text alone and screens text for characters a quoted macro name cannot
 * hold.
 */
#include "path.h"

void replace(std::string &text, std::size_t from, std::size_t to, std::string_view with) {
    text.replace(from, to - from, with);
}

void path(std::string &cesta, std::string_view working_directory) {
    if (!cesta.empty() && cesta[0] == '/') {
        return;
    }
    if (cesta == "." || (cesta.size() > 1 && cesta[0] == '.' && cesta[1] == '/')) {
        replace(cesta, 0, 1, working_directory);
        return;
    }
    // The slash goes in first so that the directory, also inserted at 0, lands before it: "go"
    // becomes "/go", then "/data/run/go".
    replace(cesta, 0, 0, "/");
    replace(cesta, 0, 0, working_directory);
}

bool safe_in_macro(std::string_view text) {
    for (unsigned char c : text) {
        if (c == '\'' || c == '"' || c < 32 || c == 127) {
            return false;
        }
    }
    return true;
}
