#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Replaces the characters from `from` up to but not including `to` by
// `with`; the rest of the text follows the inserted characters. Equal
// positions insert, an empty `with` deletes.
void replace(std::string &text, std::size_t from, std::size_t to, std::string_view with);

// Makes `cesta` absolute against the working directory `working_directory`
// (no trailing slash except for the root itself). Absolute paths stay as
// they are; "." and "./..." get the working directory in place of the full
// stop; everything else, "../x" and ".x" included, becomes the working
// directory + "/" + text. Nothing else is normalised.
void path(std::string &cesta, std::string_view working_directory);

// True when `text` can stand between the quotes of a macro line: an
// apostrophe, a double quote or a control character would end the quoted name
// and let the rest of the text run as macro commands.
bool safe_in_macro(std::string_view text);
