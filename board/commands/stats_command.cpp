// board stats: today's figures of a user file's boards, from the last
// calls, the user file and the boards serving it now.
#include <sstream>

#include "board/base/printable.h"
#include "board/commands/command_row.h"
#include "board/commands/live_view.h"
#include "board/commands/today_figures.h"

namespace board {
namespace {

const char kStatsUsage[] =
    "usage: board stats --users FILE [--json]\n"
    "\n"
    "Today's figures (local time): calls, new users, failed logins; and now:\n"
    "the callers on every board serving FILE here and the longest call.\n";

int statsCommand(CommandSetup &setup, std::ostream &out, std::ostream &err) {
    std::ostringstream quiet;
    TodayFigures f;
    try {
        f = todayFigures(setup.users, setup.recordSize, askEveryBoard(setup.users, quiet, "stats"));
    } catch (const std::exception &e) {
        err << "board stats: " << e.what() << "\n";
        return statusFor(e);
    }
    if (setup.args.has("--json")) {
        out << "{\"calls_today\": " << f.calls << ", \"new_users_today\": " << f.newUsers
            << ", \"failed_logins_today\": " << f.failedLogins << ", \"callers_now\": " << f.callersNow
            << ", \"longest_call_seconds\": " << f.longestSeconds << "}\n";
        return 0;
    }
    out << f.words() << "\n";
    return 0;
}

}  // namespace

extern const CommandRow kStatsCommand{
    .name = "stats",
    .summary = "today's calls, new users and failed logins, and the callers now",
    .usage = [] { return kStatsUsage; },
    .options = {{"--json", nullptr, "one JSON object instead of lines"}},
    .run = statsCommand,
};

}  // namespace board
