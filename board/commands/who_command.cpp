// board who: the callers on every board serving a user file here, once, as
// JSON, or watched (live_view.cpp).
#include <sys/statfs.h>

#include <unistd.h>

#include <ctime>

#include "board/base/printable.h"
#include "board/base/side_file.h"
#include "board/door/admin_sessions.h"
#include "board/store/user_file.h"
#include "board/commands/command_row.h"
#include "board/commands/live_view.h"
#include "board/users/user_values.h"
#include "board/live/live_protocol.h"

namespace board {
namespace {

const char kWhoUsage[] =
    "usage: board who --users FILE [--json] [--watch]\n"
    "\n"
    "The callers on every board serving FILE on this machine: node, the node's\n"
    "process, line, name (\"logging in\" before the login), address, since when,\n"
    "idle for how long and where (login, prompt, editor, restricted editor).\n"
    "With several boards a node is PID:N, the listener's pid and its number.\n"
    "The admin's sessions are on the line admin, as node admin:ID.\n"
    "--watch shows the same full screen, every second, with the addresses the\n"
    "login guard refuses and the log's last lines; K kicks, W watches, C\n"
    "chats, S says, Q quits.\n"
    "Only the board's own user, root and the user file's group may ask.\n";

// Why `users` may have boards this command cannot see: on a network mount,
// boards of other machines serve it too.
bool onNetworkMount(const std::string &users) {
    // A failed statfs counts as not being on a network mount, so the only loss is the warning.
    struct statfs fs {};
    if (statfs(users.c_str(), &fs) != 0) return false;
    // The cast matters where f_type is a signed 32-bit long: 0xFF534D42 would be negative there
    // and match no case.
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

// The admin's sessions (line admin): node admin:ID, as board kick takes it.
struct AdminRow {
    std::string node, name;
    // `since` is a time in Unix seconds, `idle` a number of seconds.
    int64_t since, idle;
};

// Goes from the cheapest test to the dearest: the user file is opened only when there are sessions
// whose names must be looked up. Errors are left to the caller, which can still list the boards.
std::vector<AdminRow> adminRows(const std::string &users, int recordSize) {
    std::vector<AdminRow> rows;
    const int64_t now = std::time(nullptr);
    const std::string path = afterUsersName(users, ".admin-sessions");
    // A missing file is the ordinary case of no sessions, so it is tested first and gives an empty
    // list.
    if (::access(path.c_str(), F_OK) != 0) return rows;  // no admin has served the file
    const auto sessions = AdminSessions(path, {}).rows(now);
    if (sessions.empty()) return rows;
    UserFile file(users, recordSize, UserFile::Shape::Checked, UserFile::Access::ReadOnly);
    // Sized for the largest record a UserFile can have, so it fits whatever recordSize is. A
    // session whose user record cannot be read is still listed, with "?" as its name.
    unsigned char r[UserFile::kMaxRecordSize];
    for (const AdminSessions::Row &s : sessions)
        rows.push_back({"admin:" + s.id, file.readRecord(s.user, r) ? valueText(*userFieldNamed("name"), r) : "?",
                        s.began, now - s.last});
    return rows;
}

// Writes callers and admin sessions into one array. For a caller `node` is a number and `board` a
// pid; for an admin `node` is a string such as "admin:ID", and `board`, `pid` and `address` are
// null, so a reader must accept both forms.
int whoJson(const std::vector<BoardNodes> &boards, const std::vector<AdminRow> &admins, std::ostream &out) {
    out << "[";
    // Shared by both loops, so the first admin row gets a comma only if a caller came before it.
    // With no rows at all the output is "[]" on one line.
    bool first = true;
    for (const BoardNodes &b : boards)
        for (const NodeRow &row : b.answer.rows) {
            // A caller still at the login has the name null rather than a text, so it cannot be
            // confused with a user of that name. Text fields go through printable() before they
            // are quoted.
            out << (first ? "\n" : ",\n") << "  {\"board\": " << b.pid << ", \"node\": " << row.node
                << ", \"pid\": " << row.pid << ", \"line\": " << jsonString(printable(row.line)) << ", \"name\": "
                << (row.place == NodePlace::Login ? std::string("null") : jsonString(printable(row.name)))
                << ", \"address\": " << jsonString(printable(row.address)) << ", \"since\": " << row.since
                << ", \"idle\": " << row.idleSeconds << ", \"where\": " << jsonString(placeWords(row.place)) << "}";
            first = false;
        }
    for (const AdminRow &a : admins) {
        out << (first ? "\n" : ",\n") << "  {\"board\": null, \"node\": " << jsonString(a.node)
            << ", \"pid\": null, \"line\": \"admin\", \"name\": " << jsonString(printable(a.name))
            << ", \"address\": null, \"since\": " << a.since << ", \"idle\": " << a.idle << ", \"where\": \"admin\"}";
        first = false;
    }
    out << (first ? "]\n" : "\n]\n");
    return 0;
}

// Nobody to ask and nobody to list are different results: no board and no admin session gives
// status 1, while boards without callers give status 0.
int whoCommand(CommandSetup &setup, std::ostream &out, std::ostream &err) {
    // Only a warning, sent to `err` so that it does not mix with the table or the JSON; the
    // command goes on.
    if (onNetworkMount(setup.users))
        err << "board who: " << printable(setup.users)
            << " is on a network mount: boards on other machines are not listed\n";
    if (setup.args.has("--watch")) {
        if (setup.args.has("--json")) {
            err << "board who: --watch and --json do not go together\n";
            return 2;
        }
        return watchBoards(setup.users, setup.recordSize, err);
    }
    const std::vector<BoardNodes> boards = askEveryBoard(setup.users, err, "who");
    std::vector<AdminRow> admins;
    try {
        admins = adminRows(setup.users, setup.recordSize);
    } catch (const std::exception &e) {
        // Failing to read the admin's sessions costs only those rows: `admins` stays empty and the
        // callers are still shown.
        err << "board who: the admin's sessions are not listed: " << e.what() << "\n";
    }
    if (boards.empty() && admins.empty()) {
        err << "board who: " << noBoardWords(setup.users) << "\n";
        return 1;
    }
    if (setup.args.has("--json")) return whoJson(boards, admins, out);
    // Admin rows are appended as cells in the order of whoTable's columns, so a column added there
    // needs one here as well. substr(11) drops the first eleven characters of the stamp and throws
    // if it is shorter than that.
    auto table = whoTable(boards);
    for (const AdminRow &a : admins)
        table.push_back({a.node, "-", "admin", printable(a.name), "-", stamp(a.since).substr(11),
                         std::to_string(a.idle) + "s", "admin"});
    // A single row is the heading alone, so a sentence is printed in its place.
    if (table.size() == 1) {
        out << "No caller is on.\n";
        return 0;
    }
    for (const std::string &line : tableLines(table)) out << line << "\n";
    return 0;
}

}  // namespace

// Declared extern because a const object would otherwise be visible in this file only. The two
// options are described one by one here, but that they exclude each other is checked in
// whoCommand.
extern const CommandRow kWhoCommand{
    .name = "who",
    .summary = "who is on every board serving the file here",
    .usage = [] { return kWhoUsage; },
    .options = {{"--json", nullptr, "one JSON object instead of the table"},
                {"--watch", nullptr, "full screen, every second, with keys to act (below)"}},
    .run = whoCommand,
};

}  // namespace board
