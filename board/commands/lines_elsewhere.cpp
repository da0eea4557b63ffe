// Linked into the lean board: every command that serves callers runs in
// board-lines, so no other command loads libssh, OpenSSL or libtelnet.
#include "board/commands/commands.h"

namespace board {

CommandRun linesCommand(const std::string &) { return nullptr; }
const char *linesUsage(const std::string &) { return ""; }
std::set<std::string> linesOptions(const std::string &) { return {}; }

}  // namespace board
