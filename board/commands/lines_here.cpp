// Linked into board-lines (and the tests): the serving commands are here.
#include "board/commands/commands.h"

namespace board {

CommandRun linesCommand(const std::string &name) {
    if (name == "serve") return serveCommand;
    if (name == "telnet") return telnetCommand;
    if (name == "totp") return totpCommand;
    return nullptr;
}

const char *linesUsage(const std::string &name) {
    return name == "serve" ? serveUsageText() : name == "totp" ? kTotpUsage : kTelnetUsage;
}

std::set<std::string> linesOptions(const std::string &name) {
    if (name == "totp") return {};
    return name == "serve" ? serveLineOptions() : std::set<std::string>{"--listen"};
}

}  // namespace board
