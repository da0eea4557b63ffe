// board who, kick and say ask the boards serving a user file on this
// machine, each over the socket its listener keeps beside the user file
// (FILE.live-HOST-PID; the listener's side is live_desk.h). The socket is a
// SOCK_SEQPACKET one, so every message arrives whole or not at all, and
// each has one fixed shape:
//
//   asker -> board   Request  Who; Kick NODE WHY; Say NODE|0 TEXT (512 bytes)
//   board -> asker   Rows     up to 60 nodes of a Who (16 + 60 x 256 bytes)
//                    End      done, or why not, and the board's nodes (512 bytes)
#pragma once

#include <sys/types.h>
#include <sys/un.h>

#include <string>
#include <vector>

#include "board/live/node_status.h"

namespace board {

struct LiveRequest {
    enum class Ask : uint8_t { Who = 1, Kick = 2, Say = 3, Watch = 4, Chat = 5 };
    Ask ask = Ask::Who;
    int node = 0;  // Kick and Say; 0 with Say: every node
    std::string text;  // Kick's why (may be empty), Say's line; UTF-8
};

struct LiveAnswer {
    bool done = false;
    std::string error;  // when not done: why, one line
    int nodes = 0;  // the board's count of nodes
    std::vector<NodeRow> rows;  // Who's
};

// The longest text a request carries, in bytes.
constexpr size_t kLiveTextMost = 480;
// The most rows a Who answer holds: a board has at most this many nodes.
constexpr size_t kLiveRowsMost = 1000;

// Where the board of process `pid` on this machine listens for `users`.
std::string liveSocketPath(const std::string &users, pid_t pid);
// The boards of this machine with a socket beside `users`, by their pids
// (a board that ended without removing its socket is among them: asking
// it says so).
struct LiveBoard {
    std::string path;
    pid_t pid = 0;
};
std::vector<LiveBoard> liveBoards(const std::string &users);

enum class LiveReach {
    Answered,  // `answer` holds the board's answer
    Gone,  // no board listens there any more
    Failed,  // `why` says what went wrong
};
// Asks the board at `path`, waiting a few seconds at most. Only a socket
// of the user file's owner or root, served by one of them (the kernel's
// word), is asked; any other is Failed, nothing sent to it.
// With `kept`, a request answered done leaves its socket open, handed over
// in *kept (Watch: the node's screen follows on it).
LiveReach askBoard(const std::string &path, const LiveRequest &request, LiveAnswer &answer, std::string &why,
                   int *kept = nullptr);

// The listener's side of the wire: one request read without waiting (false
// for none or junk), and the answer sent (false when it could not be).
bool readLiveRequest(int fd, LiveRequest &request);
bool sendLiveAnswer(int fd, const LiveAnswer &answer);

// A socket address for `path`, through /proc/self/fd when the path is too
// long for one (the folder is then held open in `folder`, -1 otherwise).
bool liveSocketAddress(const std::string &path, struct sockaddr_un &address, int &folder);

}  // namespace board
