// board telnet: board serve with one kind of line, telnet, given by --listen.
// Its row and help; the run is board-lines' own (serve_run.cpp).
#include "board/commands/command_row.h"
#include "board/commands/serving_options.h"

namespace board {
namespace {

const char kTelnetUsage[] =
    "usage: board telnet --listen [ADDR:]PORT --users FILE [--nodes N]\n"
    "                    [--sysop-level L] [--cosysop-level M] [--log F]\n"
    "                    [--messages F] [--journal F]\n"
    "                    [--date-order N] [--record-size N] [--plugins DIR]\n"
    "                    [--idle-minutes M] [--login-seconds S] [--write-seconds S]\n"
    "                    [--nodes-per-address N] [--trust ADDR[/BITS]]...\n"
    "                    [--proxy-from ADDR[/BITS]]... [--cosysop-new-users N]\n"
    "                    [--new-users open|closed] [the options below]\n"
    "\n"
    "Serves the board to telnet callers (board serve --telnet, which serves SSH\n"
    "callers too). Each caller logs in with their name (or alias) and password;\n"
    "a record at or above the sysop level gets the prompt with Alt-E for the\n"
    "editor, one at or above the co-sysop level the editor restricted (private\n"
    "values hidden), everyone else the prompt with G only. Several nodes share\n"
    "the user file safely.\n";

std::vector<OptionRow> telnetOptions() {
    std::vector<OptionRow> rows{{"--listen", "[ADDR:]PORT",
                                 "where to listen, again for more: PORT, ADDR:PORT, [V6ADDR]:PORT, [::]:PORT "
                                 "(127.0.0.1 unless ADDR is given; port 0 picks a free one, printed at start)"}};
    for (const OptionRow &row : servingOptions()) rows.push_back(row);
    return rows;
}

}  // namespace

BOARD_LINES_RUN(telnetCommand);

extern const CommandRow kTelnetCommand{
    .name = "telnet",
    .summary = "serve telnet callers",
    .usage = [] { return kTelnetUsage; },
    .options = telnetOptions(),
    .opening = forWriting,
    .serving = true,
    .needsLines = true,
    .run = telnetCommand,
};

}  // namespace board
