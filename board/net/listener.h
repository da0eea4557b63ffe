// The board's listener: one listening socket per line (each with its kind of
// protocol), one count of nodes for all of them. Each caller gets a node, a
// process forked for them, so a crash or a hang-up touches one caller only;
// the caller beyond the last node hears that all are busy. A stop signal
// ends every node cleanly, then the listener.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/base/event_log.h"
#include "board/net/network_line.h"
#include "board/net/node.h"

namespace board {

struct ListenError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A kind of line and where it listens.
struct LineSpec {
    std::string kind;  // "telnet"
    std::string host;  // an IPv4 address
    int port = 0;  // 0: a free one
    // Makes the line for an accepted connection (in the node's process; takes the socket).
    std::function<std::unique_ptr<NetworkLine>(int socket)> open;
};

class Listener {
  public:
    // Binds every line; throws ListenError naming the one that cannot listen.
    explicit Listener(std::vector<LineSpec> lines);
    ~Listener();
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;

    // Where line `k` listens, its port picked: "127.0.0.1:40123".
    std::string address(size_t k) const;

    // Serves callers on every line, at most `nodes` at once, each on a node
    // set up as `node` says, until SIGTERM, SIGINT or SIGHUP.
    void run(int nodes, const NodeSettings &node, EventLog &log);

  private:
    struct Bound {
        LineSpec spec;
        int socket = -1;
        int port = 0;
    };
    std::vector<Bound> lines_;
};

}  // namespace board
