// Text from outside (a record, a command line, a caller, a data text) on its
// way to a screen, a log or a file: nothing in it may steer a terminal or
// start a line of its own. Each form of text has its own rule, so decode
// first (a CP437 caller's bytes are CP437, everything else is UTF-8).
#pragma once

#include <string>
#include <string_view>

namespace board {

// UTF-8 text for a UTF-8 terminal or the log: the C0 and C1 controls, DEL,
// the Unicode line and direction controls (U+2028-U+202E, U+2066-U+2069) and
// every byte that is not part of a UTF-8 character become '?'.
std::string printable(std::string_view utf8);

// CP437 bytes for the CP437 screen the plug-ins print on: the C0 controls
// and DEL become '?'; 0x80-0x9F are letters there (Ç, É), not controls.
std::string printableCp437(std::string_view bytes);

// The columns UTF-8 text takes on a terminal, a character a column.
size_t columnsOf(std::string_view utf8);

}  // namespace board
