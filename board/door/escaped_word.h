// A text as one word of a side file's line (names and reasons may hold
// blanks, controls, anything): %XX for a control, a blank, % and DEL.
// Each file says for itself how it writes an empty text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace board {

std::string percentEscaped(std::string_view text);
// Back again; nothing for a % without two hex digits after it.
std::optional<std::string> percentUnescaped(std::string_view word);

}  // namespace board
