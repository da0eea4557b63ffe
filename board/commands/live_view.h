// What board who, kick and say share (live_commands.cpp), and who --watch,
// the full-screen view a sysop keeps open on a second screen (live_view.cpp).
#pragma once

#include <sys/types.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "board/live/live_protocol.h"

namespace board {

// One board's answer to a Who.
struct BoardNodes {
    pid_t pid;
    LiveAnswer answer;
};
// Every board serving `users` here that answers; the others said on `err`.
std::vector<BoardNodes> askEveryBoard(const std::string &users, std::ostream &err, const char *command);
// The rows of who's table, its heading first, as they are shown.
std::vector<std::vector<std::string>> whoTable(const std::vector<BoardNodes> &boards);
// The table's rows as lines, each column as wide as its widest cell.
std::vector<std::string> tableLines(const std::vector<std::vector<std::string>> &table);
std::string noBoardWords(const std::string &users);

// A node as the sysop named it: N, or PID:N. pid -1: no board serves it
// (`why` says so); nullopt: not a node at all.
struct NodeTarget {
    pid_t pid;
    int node;
    std::string path;  // the board's socket
};
std::optional<NodeTarget> nodeTarget(const std::string &users, const std::string &text, std::string &why);
// Asks the board of `target`: 0 done, 1 refused (said on `err`).
int askOne(const NodeTarget &target, const LiveRequest &request, const char *command, const std::string &users,
           std::ostream &err);

// The full-screen view until the sysop quits; its exit status.
int watchBoards(const std::string &users, int recordSize, std::ostream &err);

class Terminal;
// board watch (and W in who --watch): node `node`'s screen on `terminal`
// until Q; false with `said` why it could not be watched, else `said` how
// it ended. With `chat` (board chat, C): the keys go to the node too, which
// ends the chat at Esc alone.
bool watchNode(const std::string &users, const std::string &node, Terminal &terminal, std::string &said, bool chat);

}  // namespace board
