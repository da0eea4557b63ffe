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
    "\n"
    "Serves the board to telnet callers (board serve --telnet, which serves SSH\n"
    "callers too). Each caller logs in with their name (or alias) and password;\n"
    "a record at or above the sysop level gets the prompt with Alt-E for the\n"
    "editor, one at or above the co-sysop level the editor restricted (private\n"
    "values hidden), everyone else the prompt with G only. Several nodes share\n"
    "the user file safely.\n"
    "  --listen [ADDR:]PORT   where to listen, again for more: PORT, ADDR:PORT,\n"
    "                         [V6ADDR]:PORT, [::]:PORT (127.0.0.1 unless ADDR is\n"
    "                         given; port 0 picks a free one, printed at start)\n" BOARD_SERVING_OPTIONS;

std::set<std::string> telnetOptions() {
    std::set<std::string> options = servingOptions();
    options.insert("--listen");
    return options;
}

}  // namespace

BOARD_LINES_RUN(telnetCommand);

extern const CommandRow kTelnetCommand{
    .name = "telnet",
    .summary = "serve telnet callers",
    .usage = [] { return kTelnetUsage; },
    .options = telnetOptions(),
    .bare = {"--sysop-keys-only", "--guard-escalates"},
    .opening = forWriting,
    .serving = true,
    .needsLines = true,
    .run = telnetCommand,
};

}  // namespace board
