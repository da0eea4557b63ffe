// A command's option as one row: its --help line, the manual, the shell
// completion and the settings file's keys are all made from the rows, so
// an option a command takes is in each of them, and nothing else is.
#pragma once

#include <span>
#include <string>

namespace board {

struct OptionRow {
    const char *name;  // "--nodes"
    const char *value;  // "N", as the help shows it; null: it takes none
    const char *help;  // what it does, wrapped where it is shown ("\n" breaks a line)
};

// The rows as --help shows them: the name and value, then the help from
// one column on, wrapped at 79 columns.
std::string optionLines(std::span<const OptionRow> rows);

}  // namespace board
