// The subcommands of `board` beside the console: each is a row (command_row.h)
// in its own file, listed in command_list.cpp. The dispatcher reads
// --users, --record-size and --journal once, opens the user file as the row
// says, and hands the command the result; a row that needs the network
// lines runs in board-lines. The help, the manual page and the completion
// are made from the rows (help_pages.cpp).
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace board {

// The verbs of board users, from its table.
std::vector<std::string> usersVerbs();

// board --help's list of commands; the manual page board(1); a completion
// script for "bash" or "zsh" (empty for another shell). All from the tables.
std::string commandList();
std::string manualPage(const std::string &consoleUsage);
std::string completionScript(const std::string &shell, const std::vector<std::string> &consoleOptions);

// Runs subcommand `name` on the words after it.
int runCommand(const std::string &name, const std::vector<std::string> &args, std::ostream &out, std::ostream &err);
// Runs the subcommand named by args[0]; false when there is none of that name.
bool runSubcommand(const std::vector<std::string> &args, std::ostream &out, std::ostream &err, int &status);

}  // namespace board
