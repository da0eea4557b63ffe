// board last: the last calls on every board serving a user file, newest
// first, from the file they keep beside it (call_log.h).
#include <ctime>

#include "board/base/printable.h"
#include "board/commands/command_row.h"
#include "board/commands/live_view.h"
#include "board/door/call_log.h"
#include "board/users/user_values.h"

namespace board {
namespace {

// Prints the newest stored calls of a user file, as a table or as JSON. lastCommand() checks -n,
// reads the call log once, picks either the calls or the refused connections, cuts that list to
// the wanted count and formats it. The clock is read a single time, so the log's reading and the
// length of calls still going on agree with each other. An unused user file ends in status 1,
// while an empty list is a normal answer with status 0.
const char kLastUsage[] =
    "usage: board last --users FILE [-n N] [--refused] [--json]\n"
    "\n"
    "The last N calls (default 20, at most 1000), newest first: node, line,\n"
    "name, address, when, how long and how it ended (logged off, hung up,\n"
    "kicked, timed out, board stopped, on now, or ended unknown for a node\n"
    "that ended without a word). --refused lists the connections that never\n"
    "logged in instead (refused by the guard, not logged in), kept apart so\n"
    "that a flood of them never pushes a call out.\n";

// Gets coarser as calls get longer, dividing whole numbers so that the rest is cut, not rounded.
// 45 gives 45s; 95 gives 1m30s, as 95 % 60 / 10 is 3 and "0s" is appended; 3725 gives 1h2m.
std::string lengthWords(int64_t seconds) {
    if (seconds < 60) return std::to_string(seconds) + "s";
    if (seconds < 3600) return std::to_string(seconds / 60) + "m" + std::to_string(seconds % 60 / 10) + "0s";
    return std::to_string(seconds / 3600) + "h" + std::to_string(seconds / 60 % 60) + "m";
}

int lastCommand(CommandSetup &setup, std::ostream &out, std::ostream &err) {
    const CommandArgs &a = setup.args;
    // A missing -n reads as "20" and goes through the same range check as a typed number.
    const auto most = parseNumber(a.value("-n", "20"), 1, CallLog::kMostCalls);
    if (!most) {
        err << "board last: -n takes a number from 1 to " << CallLog::kMostCalls << "\n";
        return 2;
    }
    const int64_t now = std::time(nullptr);
    CallLog::Reading r;
    try {
        r = CallLog(setup.users).read(now);
    } catch (const std::exception &e) {
        err << "board last: " << e.what() << "\n";
        return statusFor(e);
    }
    if (!r.served) {
        err << "board last: no board has served " << printable(setup.users) << ": no calls are kept yet\n";
        return 1;
    }
    // A reference into r, so the cut below shortens the chosen list in place.
    std::vector<CallRow> &rows = a.has("--refused") ? r.refused : r.calls;
    // The size is compared first because resize() to a larger count would add blank rows. The list
    // is newest first, so the cut takes off the oldest.
    if (rows.size() > static_cast<size_t>(*most)) rows.resize(static_cast<size_t>(*most));
    if (a.has("--json")) {
        out << "[";
        for (size_t i = 0; i < rows.size(); ++i) {
            const CallRow &c = rows[i];
            out << (i ? ",\n  " : "\n  ") << "{\"node\": " << c.node << ", \"line\": " << jsonString(printable(c.line))
                << ", \"name\": " << (c.name.empty() ? "null" : jsonString(printable(c.name)))
                << ", \"address\": " << jsonString(printable(c.address)) << ", \"began\": " << c.began
                << ", \"seconds\": " << ((c.ended ? c.ended : now) - c.began)
                << ", \"ended\": " << jsonString(CallLog::endWords(c)) << "}";
        }
        // An empty list closes on the same line, giving [] and a newline, so a reader of the JSON
        // gets a valid array in this case too.
        out << (rows.empty() ? "]\n" : "\n]\n");
        return 0;
    }
    if (rows.empty()) {
        out << (a.has("--refused") ? "No connection was refused.\n" : "No call is kept yet.\n");
        return 0;
    }
    // The heading has to be the first row: tableLines() takes the number of columns from it.
    std::vector<std::vector<std::string>> table{{"Node", "Line", "Name", "Address", "When", "Length", "Ended"}};
    // An ended value of 0 stands for a call still on, whose length is counted up to now. A missing
    // name shows as "-" here, where the JSON has null.
    for (const CallRow &c : rows)
        table.push_back({std::to_string(c.node), printable(c.line), c.name.empty() ? "-" : printable(c.name),
                         printable(c.address), stamp(c.began).substr(0, 16),
                         lengthWords((c.ended ? c.ended : now) - c.began), CallLog::endWords(c)});
    for (const std::string &line : tableLines(table)) out << line << "\n";
    return 0;
}

}  // namespace

extern const CommandRow kLastCommand{
    .name = "last",
    .summary = "the last calls, newest first",
    .usage = [] { return kLastUsage; },
    .options = {{"-n", "N", "how many (default 20, at most 1000)"},
                {"--refused", nullptr, "the connections that never logged in, instead"},
                {"--json", nullptr, "one JSON array instead of the table"}},
    .run = lastCommand,
};

}  // namespace board
