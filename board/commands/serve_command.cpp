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

const char kServeUsage[] =
    "usage: board serve --users FILE [--telnet [ADDR:]PORT]... [--ssh [ADDR:]PORT]...\n"
    "                   [--web [ADDR:]PORT]... [--web-cert FILE --web-key FILE]\n"
    "                   [--web-origin NAME]... [--web-insecure] [--admin [ADDR:]PORT]\n"
    "                   [--host-key FILE] [--authorized-keys FILE]\n"
    "                   [--editor-lines LIST] [every option board telnet takes]\n"
    "\n"
    "Serves the board to network callers on every line given, one count of\n"
    "nodes for all. Each caller logs in with their name (or alias) and\n"
    "password; a record at or above the sysop level gets the prompt with Alt-E\n"
    "for the editor, one at or above the co-sysop level the editor restricted\n"
    "(private values hidden), everyone else the prompt with G only.\n";

}  // namespace

// Each kind of line's options, serve's own, then every serving command's.
std::vector<OptionRow> serveOptions() {
    std::vector<OptionRow> rows;
    for (const LineKind &kind : lineKinds()) rows.insert(rows.end(), kind.options.begin(), kind.options.end());
    rows.push_back(
        {"--editor-lines", "LIST", "the lines the editor may be opened on, as ssh,web (default every line)"});
    for (const OptionRow &row : servingOptions()) rows.push_back(row);
    return rows;
}

BOARD_LINES_RUN(serveCommand);

extern const CommandRow kServeCommand{
    .name = "serve",
    .summary = "serve callers on telnet, SSH and the browser",
    .usage = [] { return kServeUsage; },
    .options = serveOptions(),
    .opening = forWriting,
    .serving = true,
    .needsLines = true,
    .run = serveCommand,
};

}  // namespace board
