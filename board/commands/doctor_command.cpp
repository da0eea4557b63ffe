// board doctor: what is off in the settings and files a start of serve
// would use, a line each with its fix. Its row and help; the run, which
// reads the command line as serve does, is board-lines' own (doctor_run.cpp).
#include "board/commands/command_row.h"
#include "board/commands/serving_options.h"

namespace board {
namespace {

const char kDoctorUsage[] =
    "usage: board doctor --users FILE [every option board serve takes]\n"
    "\n"
    "Looks at what board serve would use with the same command line and\n"
    "settings file, and prints one line for each thing found off, with what\n"
    "mends it: settings keys serve does not take; the user file's and its\n"
    "side files' modes and owner (and the owner board.service runs as); the\n"
    "lines' ports, free or not; the lines that open the editor in the clear;\n"
    "sysops without the second factor --require-second-factor-level asks;\n"
    "the SSH host key's and the certificate's modes, and a certificate that\n"
    "ends within 14 days; a user file whose locks stay on this machine on a\n"
    "network mount; /proc not mounted. Changes nothing. Exits 0 when nothing\n"
    "is off, 1 when something is, 2 for a bad command line.\n";

}  // namespace

BOARD_LINES_RUN(doctorCommand);

extern const CommandRow kDoctorCommand{
    .name = "doctor",
    .summary = "what is off in the settings and files serve would use, and how to mend it",
    .usage = [] { return kDoctorUsage; },
    .options = serveOptions(),
    .needsLines = true,
    .run = doctorCommand,
};

}  // namespace board
