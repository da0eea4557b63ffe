// board kick: ends a caller's call, through the board serving their node.
#include <ctime>

#include "board/base/event_log.h"
#include "board/base/printable.h"
#include "board/base/side_file.h"
#include "board/door/admin_sessions.h"
#include "board/commands/command_row.h"
#include "board/commands/live_view.h"
#include "board/live/live_protocol.h"
#include "board/users/user_values.h"

namespace board {
namespace {

// Checks the command line of a kick and then takes one of two ways. A node that begins with admin:
// is closed through AdminSessions and logged here. Other nodes go through nodeTarget(), which
// finds the board's socket path, and askOne() sends the request there. Exit status 2 means the
// command line was wrong, 1 that the kick could not be carried out, 0 that it was done.
const char kKickUsage[] =
    "usage: board kick --users FILE (NODE | --node NODE) [--why TEXT]\n"
    "\n"
    "Ends the call on NODE (N, or PID:N when several boards serve FILE): the\n"
    "caller reads \"The sysop has ended your call.\" and TEXT, a record being\n"
    "stored is stored whole first. Logged with who kicked and why. NODE\n"
    "admin:ID ends that session of the admin (board who lists them).\n";

int kickCommand(CommandSetup &setup, std::ostream &out, std::ostream &err) {
    const CommandArgs &a = setup.args;
    // The node as a word (kick 3) or as --node 3, as say takes it.
    const bool named = a.values.count("--node") > 0;
    // With --node no loose word may follow, without it exactly one must: kick 3 passes, kick
    // --node 3 4 is refused. This also makes words[0] below exist whenever it is read.
    if (a.words.size() != (named ? 0u : 1u)) {
        err << "board kick: say which node, as NODE or --node NODE, and nothing more (board kick --help)\n";
        return 2;
    }
    const std::string node = named ? a.value("--node") : a.words[0];
    const std::string why = a.value("--why");
    if (why.size() > kLiveTextMost || columnsOf(why) > 79) {
        err << "board kick: --why takes one line of at most 79 columns\n";
        return 2;
    }
    // An admin's session (admin:ID, as board who lists it) ends in its file.
    if (node.rfind("admin:", 0) == 0) {
        // This has to come before nodeTarget(), which would split admin:7 at the colon and refuse
        // "admin" as a process number. substr(6) drops the prefix, so closeId() gets just "7".
        AdminSessions sessions(afterUsersName(setup.users, ".admin-sessions"), {});
        if (!sessions.closeId(node.substr(6), std::time(nullptr))) {
            err << "board kick: no admin session " << printable(node) << " (board who lists them)\n";
            return 1;
        }
        EventLog(logPathFor(setup.users)).write(1, "admin session " + printable(node) + " ended by board kick");
        out << "The admin session " << printable(node) << " is ended.\n";
        return 0;
    }
    std::string problem;
    const auto target = nodeTarget(setup.users, node, problem);
    // An empty target is a node that cannot be read (status 2); a pid of -1 is a well-formed node
    // that no board serves (status 1). In both cases nodeTarget() has filled problem.
    if (!target || target->pid < 0) {
        err << "board kick: " << problem << "\n";
        return target ? 1 : 2;
    }
    // The request carries the bare number: the PID part of PID:N has done its work once target
    // holds the socket path.
    LiveRequest request{LiveRequest::Ask::Kick, target->node, why};
    const int status = askOne(*target, request, "kick", setup.users, err);
    if (status == 0) out << "The call on node " << printable(node) << " is ended.\n";
    return status;
}

}  // namespace

extern const CommandRow kKickCommand{
    .name = "kick",
    .summary = "end a caller's call",
    .usage = [] { return kKickUsage; },
    .options = {{"--node", "NODE", "the node, as NODE alone says it"},
                {"--why", "TEXT", "what the caller reads after that their call was ended, and the log"}},
    .mostWords = 1,
    .run = kickCommand,
};

}  // namespace board
