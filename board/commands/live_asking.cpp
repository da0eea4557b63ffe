// What board who, kick and say share: the boards serving a user file on
// this machine, asked over their live sockets (live_protocol.h). With one
// board a node is its number; with several, PID:N (the listener's pid), as
// who shows them.
#include <sys/statfs.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <sstream>

#include "board/base/local_stamp.h"
#include "board/base/printable.h"
#include "board/commands/command_args.h"
#include "board/commands/live_view.h"
#include "board/live/live_protocol.h"
#include "board/users/user_values.h"

namespace board {

namespace {

// Finds the boards that serve a user file, asks them over their sockets and turns the answers into
// rows and text. askEveryBoard() collects the node lists, whoTable() and tableLines() lay them
// out, nodeTarget() turns a typed node into a socket path and a number, and askOne() sends one
// request there. A caller has to check the result of nodeTarget() before handing it to askOne().
// Problems go to err or to a why string with text from outside passed through printable(), and the
// requests run one board after another.
std::string idleWords(int64_t s) {
    if (s < 60) return std::to_string(s) + "s";
    if (s < 3600) return std::to_string(s / 60) + "m";
    const int64_t m = s / 60 % 60;
    return std::to_string(s / 3600) + "h" + (m < 10 ? "0" : "") + std::to_string(m) + "m";
}

}  // namespace

std::vector<BoardNodes> askEveryBoard(const std::string &users, std::ostream &err, const char *command) {
    std::vector<BoardNodes> boards;
    for (const LiveBoard &b : liveBoards(users)) {
        LiveRequest request;
        BoardNodes got{b.pid, {}};
        std::string why;
        switch (askBoard(b.path, request, got.answer, why)) {
        case LiveReach::Answered:
            // The board was reached but turned the request down. Its error is reported and it is
            // left out of the result, so the other boards are still listed.
            if (!got.answer.done) {
                err << "board " << command << ": the board of process " << b.pid << ": " << printable(got.answer.error)
                    << "\n";
                break;
            }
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

// several has to tell whether more than one board answered, as whoTable() works it out, so that
// the name shown is one nodeTarget() takes back: node 3 of process 4711 is 4711:3, or plain 3 with
// a single board.
std::string nodeName(const BoardNodes &board, const NodeRow &row, bool several) {
    return several ? std::to_string(board.pid) + ":" + std::to_string(row.node) : std::to_string(row.node);
}

std::vector<std::vector<std::string>> whoTable(const std::vector<BoardNodes> &boards) {
    std::vector<std::vector<std::string>> table{{"Node", "PID", "Line", "Name", "Address", "Since", "Idle", "Where"}};
    for (const BoardNodes &b : boards)
        for (const NodeRow &row : b.answer.rows)
            table.push_back({nodeName(b, row, boards.size() > 1), std::to_string(row.pid), printable(row.line),
                             row.place == NodePlace::Login ? "logging in" : printable(row.name), printable(row.address),
                             stamp(row.since).substr(11), idleWords(row.idleSeconds), placeWords(row.place)});
    return table;
}

std::vector<std::string> tableLines(const std::vector<std::vector<std::string>> &table) {
    // The first row sets the number of columns: the table must have one, and no later row may be
    // longer. Widths are in screen columns, not bytes, so names with multi-byte characters line
    // up.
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

std::optional<NodeTarget> nodeTarget(const std::string &users, const std::string &text, std::string &why) {
    const size_t colon = text.find(':');
    // Split at the first colon: 4711:3 gives pid 4711 and number 3. A text without one gets pid 0,
    // which cannot be typed because the range begins at 1, so 0 is free to mean that no process
    // was named.
    const auto number = parseNumber(colon == std::string::npos ? text : text.substr(colon + 1), 1, 100000);
    const auto pid =
        colon == std::string::npos ? std::optional<long>(0) : parseNumber(text.substr(0, colon), 1, 1 << 30);
    if (!number || !pid) {
        why = "\"" + printable(text) + "\" is no node: say N, or PID:N as board who shows it";
        return std::nullopt;
    }
    NodeTarget target{static_cast<pid_t>(*pid), static_cast<int>(*number), ""};
    const std::vector<LiveBoard> boards = liveBoards(users);
    for (const LiveBoard &b : boards)
        if (target.pid == 0 ? boards.size() == 1 : b.pid == target.pid) target.path = b.path;
    // A plain number with several sockets is still unsettled, since a socket can outlive its
    // board. The boards are asked, and the number is accepted if exactly one answers.
    if (target.pid == 0 && boards.size() > 1) {
        // Some may be gone: only those that answer count.
        std::ostringstream quiet;
        const auto live = askEveryBoard(users, quiet, "");
        if (live.size() > 1) {
            why = "several boards serve " + printable(users) + ": say PID:N (board who shows them)";
            return std::nullopt;
        }
        if (live.size() == 1) target.path = liveSocketPath(users, live[0].pid);
    }
    if (target.path.empty()) {
        // Reads target.pid while it still holds what was typed; the -1 set below would otherwise
        // end up in the message.
        why = target.pid ? "no board of process " + std::to_string(target.pid) + " serves " + printable(users)
                         : noBoardWords(users);
        target.pid = -1;  // a request that cannot be carried out, not a bad command line
    }
    return target;
}

// Returns an exit status, 0 when the board reports the request done and 1 otherwise, with the
// reason already on err. The caller adds just its line of success.
int askOne(const NodeTarget &target, const LiveRequest &request, const char *command, const std::string &users,
           std::ostream &err) {
    LiveAnswer answer;
    std::string why;
    switch (askBoard(target.path, request, answer, why)) {
    case LiveReach::Answered:
        if (answer.done) return 0;
        err << "board " << command << ": " << printable(answer.error) << "\n";
        return 1;
    case LiveReach::Gone: err << "board " << command << ": " << noBoardWords(users) << "\n"; return 1;
    case LiveReach::Failed: err << "board " << command << ": " << printable(why) << "\n"; return 1;
    }
    return 1;
}

}  // namespace board
