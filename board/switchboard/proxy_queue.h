// Connections from a --proxy-from gateway, each waiting a few seconds for
// the PROXY header that names its caller; the listener never waits on one.
#pragma once

#include <poll.h>

#include <chrono>
#include <functional>
#include <vector>

#include "board/base/event_log.h"
#include "board/base/address.h"
#include "board/switchboard/node_table.h"

namespace board {

class ProxyQueue {
  public:
    using Clock = std::chrono::steady_clock;
    using Serve = std::function<void(int socket, size_t line, const Address &caller, const Address &peer)>;
    ProxyQueue() = default;
    ~ProxyQueue() { closeAll(); }
    ProxyQueue(const ProxyQueue &) = delete;
    ProxyQueue &operator=(const ProxyQueue &) = delete;

    // Takes the connection `socket` accepted on line `line` from `peer`;
    // closes it when too many wait already.
    void add(int socket, size_t line, const Address &peer);
    void watch(std::vector<pollfd> &fds) const;
    // What came on them (from `fds[from]` on): a whole header hands its
    // connection to `serve`; a bad one, or none in time, closes it (logged
    // in `summary`); the gateway's own check of the line closes silently.
    void heard(const std::vector<pollfd> &fds, size_t from, EventLog &log, LogSummary &summary, const Serve &serve);
    // In a forked child: every one closed but `keep`.
    void closeInChild(int keep) const;
    void closeAll();

  private:
    struct Pending {
        int socket;
        size_t line;
        Address peer;
        Clock::time_point until;
    };
    std::vector<Pending> pending_;
};

}  // namespace board
