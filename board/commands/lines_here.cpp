// Linked into board-lines (and the tests): the serving commands are here.
#include "board/commands/commands.h"

namespace board {

CommandRun linesCommand(const std::string &name) {
    if (name == "serve") return serveCommand;
    if (name == "telnet") return telnetCommand;
    return nullptr;
}

const char *linesUsage(const std::string &name) { return name == "serve" ? kServeUsage : kTelnetUsage; }

}  // namespace board
