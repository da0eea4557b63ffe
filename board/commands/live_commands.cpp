// board who, kick and say: the boards serving a user file on this machine,
// asked over their live sockets (live_protocol.h). With one board a node is
// its number; with several, PID:N (the listener's pid), as who shows them.
#include <sys/statfs.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <sstream>

#include "board/base/printable.h"
#include "board/commands/commands.h"
#include "board/commands/live_view.h"
#include "board/live/live_protocol.h"
#include "board/users/user_values.h"

namespace board {

// Holds the who, kick and say commands together with the helpers they share for asking boards over
// their sockets. who collects the node lists with askEveryBoard() and prints them through
// whoTable() and tableLines() or as JSON. kick and say to one node resolve the typed node with
// nodeTarget() and send through askOne(); say --all goes over the sockets itself, because it has
// to tell idle boards from failing ones. The commands return 2 for a bad command line, 1 when the
// request could not be met and 0 when it was.
const char kWhoUsage[] =
    "usage: board who --users FILE [--json] [--watch]\n"
    "\n"
    "The callers on every board serving FILE on this machine: node, the node's\n"
    "process, line, name (\"logging in\" before the login), address, since when,\n"
    "idle for how long and where (login, prompt, editor, restricted editor).\n"
    "With several boards a node is PID:N, the listener's pid and its number.\n"
    "--watch shows the same full screen, every second, with the addresses the\n"
    "login guard refuses and the log's last lines; K kicks, S says, Q quits.\n"
    "Only the board's own user, root and the user file's group may ask.\n";

const char kKickUsage[] =
    "usage: board kick --users FILE NODE [--why TEXT]\n"
    "\n"
    "Ends the call on NODE (N, or PID:N when several boards serve FILE): the\n"
    "caller reads \"The sysop has ended your call.\" and TEXT, a record being\n"
    "stored is stored whole first. Logged with who kicked and why.\n";

const char kSayUsage[] =
    "usage: board say --users FILE (--node NODE | --all) TEXT\n"
    "\n"
    "Shows TEXT (one line, at most 79 columns) to the caller on NODE or to\n"
    "every caller: at once at the prompt, above it; after the editor for a\n"
    "caller in it. Logged.\n";

namespace {

// Why `users` may have boards this command cannot see: on a network mount,
// boards of other machines serve it too.
bool onNetworkMount(const std::string &users) {
    // A failing statfs() counts as a local file. That costs no more than a missing note, since
    // whoCommand() uses the answer for a warning and goes on either way.
    struct statfs fs {};
    if (statfs(users.c_str(), &fs) != 0) return false;
    // The cast matters for numbers such as 0xFF534D42, which are above the largest signed 32-bit
    // value: where f_type is a signed 32-bit type it would be negative and match no case.
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969:  // NFS
    case 0x517B:  // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x65735546:  // FUSE (sshfs and the like)
    case 0x00C36400:  // Ceph
    case 0x01021997:  // 9P
    case 0x5346414F: return true;  // AFS
    default: return false;
    }
}

// One unit below an hour, two above, with the rest cut off: 59 gives 59s, 3599 gives 59m, and 3900
// gives 1h05m, the minutes being 3900 / 60 % 60 = 5 with a zero put in front.
std::string idleWords(int64_t s) {
    if (s < 60) return std::to_string(s) + "s";
    if (s < 3600) return std::to_string(s / 60) + "m";
    const int64_t m = s / 60 % 60;
    return std::to_string(s / 3600) + "h" + (m < 10 ? "0" : "") + std::to_string(m) + "m";
}

}  // namespace

// Returns the boards that answered and carried out the request, including those with no callers.
// An empty result therefore differs from a board with an empty list, and whoCommand() gives the
// two different exit statuses.
std::vector<BoardNodes> askEveryBoard(const std::string &users, std::ostream &err, const char *command) {
    std::vector<BoardNodes> boards;
    for (const LiveBoard &b : liveBoards(users)) {
        LiveRequest request;
        BoardNodes got{b.pid, {}};
        std::string why;
        switch (askBoard(b.path, request, got.answer, why)) {
        case LiveReach::Answered:
            // An answer that is not done carries an error instead of rows. Leaving that board out
            // keeps its empty list from reading as a board without callers.
            if (!got.answer.done) {
                err << "board " << command << ": the board of process " << b.pid << ": " << printable(got.answer.error)
                    << "\n";
                break;
            }
            // got is moved from here and not used again in this pass; the next board starts with a
            // new one.
            boards.push_back(std::move(got));
            break;
        case LiveReach::Gone: break;  // ended without removing its socket
        case LiveReach::Failed:
            err << "board " << command << ": the board of process " << b.pid << ": " << printable(why) << "\n";
            break;
        }
    }
    return boards;
}

std::string nodeName(const BoardNodes &board, const NodeRow &row, bool several) {
    return several ? std::to_string(board.pid) + ":" + std::to_string(row.node) : std::to_string(row.node);
}

// Row 0 is the heading, so a table of size 1 means no callers. Nodes are written PID:N as soon as
// two boards answered, even if one of them has no caller, which agrees with how nodeTarget()
// counts boards.
std::vector<std::vector<std::string>> whoTable(const std::vector<BoardNodes> &boards) {
    std::vector<std::vector<std::string>> table{{"Node", "PID", "Line", "Name", "Address", "Since", "Idle", "Where"}};
    // A caller at the login has no settled name, so the place is tested before the name.
    // substr(11) leaves out the front of the stamp and throws if the stamp is shorter than that.
    for (const BoardNodes &b : boards)
        for (const NodeRow &row : b.answer.rows)
            table.push_back({nodeName(b, row, boards.size() > 1), std::to_string(row.pid), printable(row.line),
                             row.place == NodePlace::Login ? "logging in" : printable(row.name), printable(row.address),
                             stamp(row.since).substr(11), idleWords(row.idleSeconds), placeWords(row.place)});
    return table;
}

// Pads the cells to the widest of their column plus two spaces. In a column 4 wide the cell "3"
// gets 4 - 1 + 2 = 5 spaces. The last cell of a row is not padded, so lines have no added trailing
// blanks.
std::vector<std::string> tableLines(const std::vector<std::vector<std::string>> &table) {
    std::vector<size_t> widths(table[0].size(), 0);
    for (const auto &row : table)
        for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], columnsOf(row[c]));
    std::vector<std::string> lines;
    for (const auto &row : table) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c)
            line += row[c] + (c + 1 < row.size() ? std::string(widths[c] - columnsOf(row[c]) + 2, ' ') : "");
        lines.push_back(std::move(line));
    }
    return lines;
}

std::string noBoardWords(const std::string &users) {
    return "no board is serving " + printable(users) + " on this machine";
}

namespace {

// The board's pid is a field of its own, so node stays a plain number here even with several
// boards. With no callers the output is [] and the status 0.
int whoJson(const std::vector<BoardNodes> &boards, std::ostream &out) {
    out << "[";
    bool first = true;
    for (const BoardNodes &b : boards)
        for (const NodeRow &row : b.answer.rows) {
            // The separator goes before a row, not after it: the rows come from two nested loops,
            // and first spares finding out which one is the last.
            out << (first ? "\n" : ",\n") << "  {\"board\": " << b.pid << ", \"node\": " << row.node
                << ", \"pid\": " << row.pid << ", \"line\": " << jsonString(printable(row.line)) << ", \"name\": "
                << (row.place == NodePlace::Login ? std::string("null") : jsonString(printable(row.name)))
                << ", \"address\": " << jsonString(printable(row.address)) << ", \"since\": " << row.since
                << ", \"idle\": " << row.idleSeconds << ", \"where\": " << jsonString(placeWords(row.place)) << "}";
            first = false;
        }
    out << (first ? "]\n" : "\n]\n");
    return 0;
}

}  // namespace

int whoCommand(CommandSetup &setup, std::ostream &out, std::ostream &err) {
    if (onNetworkMount(setup.users))
        err << "board who: " << printable(setup.users)
            << " is on a network mount: boards on other machines are not listed\n";
    // Comes before the boards are asked, because the watching view does its own asking, and it
    // cannot be combined with the JSON output.
    if (setup.args.has("--watch")) {
        if (setup.args.has("--json")) {
            err << "board who: --watch and --json do not go together\n";
            return 2;
        }
        return watchBoards(setup.users, err);
    }
    const std::vector<BoardNodes> boards = askEveryBoard(setup.users, err, "who");
    // No board at all is an error with status 1; boards without callers are reported below with
    // status 0.
    if (boards.empty()) {
        err << "board who: " << noBoardWords(setup.users) << "\n";
        return 1;
    }
    if (setup.args.has("--json")) return whoJson(boards, out);
    const auto table = whoTable(boards);
    if (table.size() == 1) {
        out << "No caller is on.\n";
        return 0;
    }
    for (const std::string &line : tableLines(table)) out << line << "\n";
    return 0;
}

// Has three outcomes: nothing for text that is no node or a number that fits several boards, a
// target with pid -1 when no board can take the request, and otherwise a target with a non-empty
// path. why is filled in the first two, and the commands turn them into status 2 and 1.
std::optional<NodeTarget> nodeTarget(const std::string &users, const std::string &text, std::string &why) {
    const size_t colon = text.find(':');
    const auto number = parseNumber(colon == std::string::npos ? text : text.substr(colon + 1), 1, 100000);
    // Without a colon the pid is 0, meaning that no process was named. The typed range starts at
    // 1, so 0:3 is refused and cannot be taken for that.
    const auto pid =
        colon == std::string::npos ? std::optional<long>(0) : parseNumber(text.substr(0, colon), 1, 1 << 30);
    if (!number || !pid) {
        why = "\"" + printable(text) + "\" is no node: say N, or PID:N as board who shows it";
        return std::nullopt;
    }
    NodeTarget target{static_cast<pid_t>(*pid), static_cast<int>(*number), ""};
    const std::vector<LiveBoard> boards = liveBoards(users);
    // A plain number takes the path at once if there is a single socket; a named process takes the
    // one with its pid. In the other cases path stays empty, to be settled below.
    for (const LiveBoard &b : boards)
        if (target.pid == 0 ? boards.size() == 1 : b.pid == target.pid) target.path = b.path;
    if (target.pid == 0 && boards.size() > 1) {
        // Some may be gone: only those that answer count.
        std::ostringstream quiet;
        // Errors go to a stream nobody reads: a board that fails here was not the one the user
        // asked about, and what counts is how many answer.
        const auto live = askEveryBoard(users, quiet, "");
        if (live.size() > 1) {
            why = "several boards serve " + printable(users) + ": say PID:N (board who shows them)";
            return std::nullopt;
        }
        // BoardNodes keeps the pid but not the path, so the path is built again from the pid.
        if (live.size() == 1) target.path = liveSocketPath(users, live[0].pid);
    }
    if (target.path.empty()) {
        // The message is chosen before the pid is overwritten, as it depends on whether a process
        // was named.
        why = target.pid ? "no board of process " + std::to_string(target.pid) + " serves " + printable(users)
                         : noBoardWords(users);
        target.pid = -1;  // a request that cannot be carried out, not a bad command line
    }
    return target;
}

// target.path must be set, which holds for a result of nodeTarget() whose pid is not negative.
// Failures are printed here and given back as 1.
int askOne(const NodeTarget &target, const LiveRequest &request, const char *command, const std::string &users,
           std::ostream &err) {
    LiveAnswer answer;
    std::string why;
    switch (askBoard(target.path, request, answer, why)) {
    case LiveReach::Answered:
        if (answer.done) return 0;
        err << "board " << command << ": " << printable(answer.error) << "\n";
        return 1;
    // The board ended between being found and being asked, so the user reads the same words as
    // when none was found.
    case LiveReach::Gone: err << "board " << command << ": " << noBoardWords(users) << "\n"; return 1;
    case LiveReach::Failed: err << "board " << command << ": " << printable(why) << "\n"; return 1;
    }
    return 1;
}

int kickCommand(CommandSetup &setup, std::ostream &out, std::ostream &err) {
    const CommandArgs &a = setup.args;
    if (a.words.size() != 1) {
        err << "board kick: say which node (board kick --help)\n";
        return 2;
    }
    const std::string why = a.value("--why");
    // Two limits, since bytes and columns differ: kLiveTextMost bounds the bytes, 79 the width on
    // the screen.
    if (why.size() > kLiveTextMost || columnsOf(why) > 79) {
        err << "board kick: --why takes one line of at most 79 columns\n";
        return 2;
    }
    std::string problem;
    const auto target = nodeTarget(setup.users, a.words[0], problem);
    // The pid is tested after the optional itself, which must hold a value before it is read.
    if (!target || target->pid < 0) {
        err << "board kick: " << problem << "\n";
        return target ? 1 : 2;
    }
    LiveRequest request{LiveRequest::Ask::Kick, target->node, why};
    const int status = askOne(*target, request, "kick", setup.users, err);
    if (status == 0) out << "The call on node " << printable(a.words[0]) << " is ended.\n";
    return status;
}

int sayCommand(CommandSetup &setup, std::ostream &out, std::ostream &err) {
    const CommandArgs &a = setup.args;
    const bool all = a.has("--all");
    // Equal sides mean that both or neither of --all and --node were given, and both cases are
    // refused. An empty --node counts as not given.
    if (a.words.size() != 1 || all == !a.value("--node").empty()) {
        err << "board say: say --node NODE or --all, and one TEXT (board say --help)\n";
        return 2;
    }
    const std::string &text = a.words[0];
    // The width alone does not settle that TEXT is a single line, so a line feed is looked for as
    // well. An empty text is refused here, where an empty --why for a kick is allowed.
    if (text.empty() || text.size() > kLiveTextMost || columnsOf(text) > 79 || text.find('\n') != std::string::npos) {
        err << "board say: TEXT is one line of 1 to 79 columns\n";
        return 2;
    }
    if (all) {
        int told = 0, failed = 0, answered = 0;
        const auto boards = liveBoards(setup.users);
        for (const LiveBoard &b : boards) {
            LiveAnswer answer;
            std::string why;
            // Node 0 addresses every caller of the board. It cannot clash with a real choice,
            // because nodeTarget() takes numbers from 1.
            const LiveReach reach = askBoard(b.path, {LiveRequest::Ask::Say, 0, text}, answer, why);
            answered += reach == LiveReach::Answered;
            if (reach == LiveReach::Answered && answer.done) ++told;
            // A board with nobody on answers with an error that begins with "no caller", and that
            // is no failure. The test hangs on this wording: if the board's text changed, idle
            // boards would be reported as failed.
            if (reach == LiveReach::Answered && !answer.done && answer.error.rfind("no caller", 0) != 0) {
                err << "board say: the board of process " << b.pid << ": " << printable(answer.error) << "\n";
                ++failed;
            }
            if (reach == LiveReach::Failed) {
                err << "board say: the board of process " << b.pid << ": " << printable(why) << "\n";
                ++failed;
            }
        }
        // One board that passed the text on is enough for status 0; what went wrong at others is
        // already on err.
        if (told) {
            out << "Said to every caller.\n";
            return 0;
        }
        // Failures have been printed above, so this speaks when there were none: boards that
        // answered had no callers, and with no answer at all nothing is serving the file.
        if (!failed) err << "board say: " << (answered ? "no caller is on" : noBoardWords(setup.users)) << "\n";
        return 1;
    }
    std::string problem;
    const auto target = nodeTarget(setup.users, a.value("--node"), problem);
    if (!target || target->pid < 0) {
        err << "board say: " << problem << "\n";
        return target ? 1 : 2;
    }
    const int status = askOne(*target, {LiveRequest::Ask::Say, target->node, text}, "say", setup.users, err);
    if (status == 0) out << "Said to node " << printable(a.value("--node")) << ".\n";
    return status;
}

}  // namespace board
