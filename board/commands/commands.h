// The subcommands of `board` beside the console: each takes the words after
// its name and returns the exit status (0 done, 1 refused or problems found,
// 2 a bad command line). Results go to `out`, everything else to `err`.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace board {

int journalCommand(const std::vector<std::string> &args, std::ostream &out, std::ostream &err);
int undoCommand(const std::vector<std::string> &args, std::ostream &out, std::ostream &err);
int checkCommand(const std::vector<std::string> &args, std::ostream &out, std::ostream &err);
int usersCommand(const std::vector<std::string> &args, std::ostream &out, std::ostream &err);
int telnetCommand(const std::vector<std::string> &args, std::ostream &out, std::ostream &err);

// Runs the subcommand named by args[0]; false when there is none of that name.
bool runSubcommand(const std::vector<std::string> &args, std::ostream &out, std::ostream &err, int &status);

}  // namespace board
