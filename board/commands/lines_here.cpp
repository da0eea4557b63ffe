// Linked into board-lines (and the tests): the serving commands are here.
#include "board/commands/commands.h"

namespace board {

CommandRun linesCommand(const std::string &name) {
    if (name == "serve") return serveCommand;
    if (name == "telnet") return telnetCommand;
    return nullptr;
}

const char *linesUsage(const std::string &name) { return name == "serve" ? serveUsageText() : kTelnetUsage; }

std::set<std::string> linesOptions(const std::string &name) {
    return name == "serve" ? serveLineOptions() : std::set<std::string>{"--listen"};
}

}  // namespace board
