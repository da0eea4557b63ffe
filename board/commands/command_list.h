// Every command of board's, by its row (command_row.h), and what the help,
// the manual, the completion and the settings file read of each.
#pragma once

#include <set>
#include <span>
#include <string>
#include <vector>

#include "board/commands/command_row.h"

namespace board {

// The rows, in the order board --help lists them.
std::span<const CommandRow *const> commandRows();
// The row called `name`, or null.
const CommandRow *commandRow(const std::string &name);

// What the help, the manual and the completion say of each command: its
// name, a line of what it does, its --help and its options (those every
// command takes among them).
struct CommandInfo {
    std::string name, summary, usage;
    std::set<std::string> withValue, bare;
    bool elsewhere = false;  // run by the lines program, not this one
};
std::vector<CommandInfo> commandInfos();
// What every command takes, with a value, and how board --help shows it.
extern const std::set<std::string> kEveryCommandsOptions;
std::span<const OptionRow> everyCommandsOptions();
// A command's whole --help: its usage, its options, a pointer to those
// every command takes, and what comes after.
std::string helpOf(const CommandRow &row);
// The names of a command's options (those every command takes with them),
// taking a value or (`bare`) none.
std::set<std::string> optionNames(const CommandRow &row, bool bare);

}  // namespace board
