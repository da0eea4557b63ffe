// Linked into the lean board: every command that serves callers runs in
// board-lines, so no other command loads libssh, OpenSSL or libtelnet.
#include "board/commands/commands.h"

namespace board {

CommandRun linesCommand(const std::string &) { return nullptr; }
const char *linesUsage(const std::string &) { return ""; }
// Their options' names, for the settings file's keys (a key of serve's is
// no unknown key to board users); the lines program holds what they do.
std::set<std::string> linesOptions(const std::string &name) {
    if (name == "serve")
        return {"--telnet",       "--ssh",      "--web",     "--host-key",   "--authorized-keys",
                "--editor-lines", "--web-cert", "--web-key", "--web-origin", "--page-seconds"};
    if (name == "telnet") return {"--listen"};
    return {};
}

}  // namespace board
