// board serve: the board on the network, to telnet, SSH and browser callers
// on one listener (one count of nodes, one guard, one log). Its row, its
// options and its help are here, where the lean board reads them; the run,
// which needs the lines, is board-lines' own (serve_run.cpp).
#include <string>

#include "board/commands/command_row.h"
#include "board/commands/serving_options.h"
#include "board/lines/line_kinds.h"

namespace board {
namespace {

// board serve's help: its own lines, then each kind of line's, then what
// every serving command takes.
std::string serveHelp() {
    std::string help =
        "usage: board serve --users FILE [--telnet [ADDR:]PORT]... [--ssh [ADDR:]PORT]...\n"
        "                   [--web [ADDR:]PORT]... [--web-cert FILE --web-key FILE]\n"
        "                   [--web-origin NAME]... [--web-insecure]\n"
        "                   [--host-key FILE] [--authorized-keys FILE]\n"
        "                   [--editor-lines LIST] [every option board telnet takes]\n"
        "\n"
        "Serves the board to network callers on every line given, one count of\n"
        "nodes for all. Each caller logs in with their name (or alias) and\n"
        "password; a record at or above the sysop level gets the prompt with Alt-E\n"
        "for the editor, one at or above the co-sysop level the editor restricted\n"
        "(private values hidden), everyone else the prompt with G only.\n";
    for (const LineKind &kind : lineKinds()) help += kind.usage;
    help +=
        "  --editor-lines LIST    the lines the editor may be opened on, as ssh,web\n"
        "                         (default every line)\n" BOARD_SERVING_OPTIONS;
    return help;
}

const char *serveUsage() {
    static const std::string help = serveHelp();
    return help.c_str();
}

// Every line's options and serve's own, beside every serving command's.
std::set<std::string> serveOptions(bool bare) {
    std::set<std::string> options =
        bare ? std::set<std::string>{"--sysop-keys-only", "--guard-escalates"} : servingOptions();
    if (!bare) options.insert("--editor-lines");
    for (const LineKind &kind : lineKinds()) {
        if (!bare) options.insert(kind.option);
        for (const std::string &o : kind.moreOptions(bare)) options.insert(o);
    }
    return options;
}

}  // namespace

BOARD_LINES_RUN(serveCommand);

extern const CommandRow kServeCommand{
    .name = "serve",
    .summary = "serve callers on telnet, SSH and the browser",
    .usage = serveUsage,
    .options = serveOptions(false),
    .bare = serveOptions(true),
    .opening = forWriting,
    .serving = true,
    .needsLines = true,
    .run = serveCommand,
};

}  // namespace board
