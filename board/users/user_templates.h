// What validating a user takes: the user a word names, and the changes of
// a template of FILE.templates (one NAME: FIELD=VALUE ... a line).
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "board/store/user_file.h"

namespace board {

// Template `name` of FILE.templates: its changes, or why there are none.
std::variant<std::vector<std::string>, std::string> templateChanges(const std::string &users, const std::string &name);

// The user a word names: a number as shown, or a name or alias (any case,
// punctuation aside) of exactly one user; or why none is.
std::variant<int, std::string> userNamed(UserFile &file, const std::string &who);

}  // namespace board
