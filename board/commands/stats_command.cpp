// board stats: today's figures of a user file's boards, from the last
// calls, the user file and the boards serving it now.
#include <algorithm>
#include <ctime>
#include <sstream>

#include "board/base/printable.h"
#include "board/commands/command_row.h"
#include "board/commands/live_view.h"
#include "board/door/call_log.h"
#include "board/live/live_protocol.h"
#include "board/users/user_values.h"

namespace board {
namespace {

const char kStatsUsage[] =
    "usage: board stats --users FILE [--json]\n"
    "\n"
    "Today's figures (local time): calls, new users, failed logins; and now:\n"
    "the callers on every board serving FILE here and the longest call.\n";

int64_t midnight(int64_t now) {
    const time_t at = static_cast<time_t>(now);
    tm local{};
    localtime_r(&at, &local);
    local.tm_hour = local.tm_min = local.tm_sec = 0;
    local.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&local));
}

int statsCommand(CommandSetup &setup, std::ostream &out, std::ostream &err) {
    const int64_t now = std::time(nullptr);
    int calls = 0, failed = 0, newUsers = 0, on = 0;
    int64_t longest = 0;
    try {
        const CallLog::Reading r = CallLog(setup.users).read(now);
        failed = r.failedToday;
        for (const CallRow &c : r.calls) calls += c.began >= midnight(now);
        const RecordField &first = *userFieldNamed("firstLoginDate");
        const long day = today();
        setup.file->scan([&](int, const unsigned char *record) {
            newUsers += dayNumber(record + first.offset) == day;
            return true;
        });
    } catch (const std::exception &e) {
        err << "board stats: " << e.what() << "\n";
        return statusFor(e);
    }
    std::ostringstream quiet;
    for (const BoardNodes &b : askEveryBoard(setup.users, quiet, "stats"))
        for (const NodeRow &row : b.answer.rows) {
            if (row.place == NodePlace::Login) continue;
            ++on;
            longest = std::max(longest, now - row.since);
        }
    if (setup.args.has("--json")) {
        out << "{\"calls_today\": " << calls << ", \"new_users_today\": " << newUsers
            << ", \"failed_logins_today\": " << failed << ", \"callers_now\": " << on
            << ", \"longest_call_seconds\": " << longest << "}\n";
        return 0;
    }
    out << "Today: " << calls << (calls == 1 ? " call, " : " calls, ") << newUsers
        << (newUsers == 1 ? " new user, " : " new users, ") << failed
        << (failed == 1 ? " failed login.\n" : " failed logins.\n");
    out << "Now: " << on << (on == 1 ? " caller" : " callers");
    if (on) out << ", the longest call " << longest / 60 << "m" << longest % 60 << "s";
    out << ".\n";
    return 0;
}

}  // namespace

extern const CommandRow kStatsCommand{
    .name = "stats",
    .summary = "today's calls, new users and failed logins, and the callers now",
    .usage = [] { return kStatsUsage; },
    .bare = {"--json"},
    .opening = forReading,
    .run = statsCommand,
};

}  // namespace board
