// The board's listener: one listening socket per line (each with its kind of
// protocol), one count of nodes for all of them. Each caller gets a node, a
// process forked for them, so a crash or a hang-up touches one caller only;
// the caller beyond the last node hears that all are busy, one beyond the
// cap on calls from one address that there are too many. Connections from
// a --proxy-from gateway begin with a PROXY header naming the caller. A stop
// signal ends every node (within 5 s), then the listener; SIGHUP reopens
// the log.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/base/event_log.h"
#include "board/base/listen_error.h"
#include "board/base/address.h"
#include "board/lines/line_kinds.h"
#include "board/lines/network_line.h"
#include "board/switchboard/node.h"
#include "board/switchboard/node_table.h"

namespace board {

// Where a line listens: PORT, ADDR:PORT, [V6ADDR]:PORT; 127.0.0.1 when no
// address is given, both families on [::] where the system allows.
struct ListenAddress {
    std::string host;  // as it is bound: "127.0.0.1", "::"
    bool v6 = false;
    int port = 0;  // 0: a free one
    static std::optional<ListenAddress> parse(const std::string &text);
    std::string text(int boundPort) const;  // "127.0.0.1:2323", "[::1]:2323"
};

// A kind of line and where it listens.
struct ListenLine {
    const LineKind *kind;
    ListenAddress where;
};

// A socket listening at `w` (its port in `port`, the one picked for 0);
// throws ListenError with why it cannot.
int listenOn(const ListenAddress &w, int &port);

class LiveDesk;

class Listener {
  public:
    // Binds every line; throws ListenError naming the one that cannot listen.
    // The lines are opened with `setup`, reloaded into it on SIGHUP.
    Listener(std::vector<ListenLine> lines, std::shared_ptr<LineSetup> setup);
    ~Listener();
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;

    size_t lines() const { return lines_.size(); }
    // Where line `k` listens, its port picked: "127.0.0.1:40123".
    std::string address(size_t k) const;
    const char *kind(size_t k) const { return lines_.at(k).line.kind->name; }
    // How line `k` names itself at start: "telnet 127.0.0.1:40123".
    std::string shown(size_t k) const { return lines_.at(k).line.kind->shown(*setup_, address(k)); }

    // Called at SIGHUP after the log and the lines' own files are reloaded
    // (the settings file read again, say).
    void onReload(std::function<void()> reload) { onReload_ = std::move(reload); }

    // Answers board who, kick and say for `users` while it runs (live_desk.h);
    // throws ListenError when its socket cannot be made.
    void keepLiveDesk(const std::string &users, EventLog &log);

    // The listener's own signals (stop, SIGHUP, no SIGPIPE), taken before
    // it says it listens: a SIGHUP that comes at once reopens the log
    // rather than ending the board.
    static void catchSignals();

    // Serves callers on every line until SIGTERM or SIGINT, each on a node
    // set up as `node` says; turns away the addresses of the block list
    // beside node.usersPath.
    void run(const ListenerSettings &settings, const NodeSettings &node, EventLog &log);

  private:
    struct Bound {
        ListenLine line;
        int socket = -1;
        int port = 0;
    };
    class Run;  // one run: the table of nodes, the gateways' connections, the children

    std::vector<Bound> lines_;
    std::shared_ptr<LineSetup> setup_;
    std::unique_ptr<LiveDesk> desk_;
    std::function<void()> onReload_;
};

}  // namespace board
