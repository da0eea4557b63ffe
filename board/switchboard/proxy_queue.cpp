/*
 * Holds accepted gateway connections until their PROXY header is in, without blocking the
 * listener. In each round watch() appends one poll entry per connection and heard() reads the
 * results back by position, so the queue must not change between the two. A connection leaves by
 * being handed to `serve` or by being closed.
 */
#include "board/switchboard/proxy_queue.h"

#include <sys/socket.h>
#include <unistd.h>

#include "board/lines/proxy_header.h"

namespace board {
namespace {

constexpr size_t kMostPending = 64;
// Counted from add(); bytes that trickle in do not extend it.
constexpr auto kHeaderWithin = std::chrono::seconds(5);

}  // namespace

// The queue owns `socket` from here on, even when it is full: the 65th is closed at once, with no
// log line.
void ProxyQueue::add(int socket, size_t line, const Address &peer) {
    if (pending_.size() >= kMostPending) {
        ::close(socket);
        return;
    }
    pending_.push_back({socket, line, peer, Clock::now() + kHeaderWithin});
}

void ProxyQueue::watch(std::vector<pollfd> &fds) const {
    for (const Pending &p : pending_) fds.push_back({p.socket, POLLIN, 0});
}

void ProxyQueue::heard(const std::vector<pollfd> &fds, size_t from, EventLog &log, LogSummary &summary,
                       const Serve &serve) {
    const auto now = Clock::now();
    // `p` refers into pending_, which is replaced after the loop, so `serve` must not add to this
    // queue or clear it.
    std::vector<Pending> still;
    // Logged before the close: whoever sees the close finds the reason.
    auto refuse = [&](const Pending &p, const char *why) {
        summary.write(log, p.peer.text(), "proxy", "connection from " + p.peer.text() + " closed: " + why);
        ::close(p.socket);
    };
    for (size_t k = 0; k < pending_.size(); ++k) {
        const Pending &p = pending_[k];
        if (!(fds[from + k].revents & (POLLIN | POLLHUP | POLLERR))) {
            if (now < p.until)
                still.push_back(p);
            else
                refuse(p, "no PROXY header in time");
            continue;
        }
        // Peeking leaves the bytes in the socket, so a header that comes in pieces is parsed from
        // its start each round. A closed far end (0) or a failed recv (-1) counts as Bad.
        uint8_t head[kMostProxyHeader];
        const ssize_t n = ::recv(p.socket, head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
        const ProxyHeader h =
            n > 0 ? parseProxyHeader(head, static_cast<size_t>(n)) : ProxyHeader{ProxyHeader::Status::Bad, 0, {}};
        if (h.status == ProxyHeader::Status::NeedMore && now < p.until) {
            still.push_back(p);
            continue;
        }
        if (h.status == ProxyHeader::Status::Local) {
            ::close(p.socket);  // the gateway's own check of the line: nothing to serve, nothing to log
            continue;
        }
        // A header still incomplete at its deadline lands here too. The second recv takes just the
        // header: of 100 bytes waiting with a 40-byte header, 60 stay for `serve`.
        if (h.status != ProxyHeader::Status::Done ||
            ::recv(p.socket, head, h.length, MSG_DONTWAIT) != static_cast<ssize_t>(h.length)) {
            refuse(p, "no valid PROXY header");
            continue;
        }
        serve(p.socket, p.line, h.caller, p.peer);
    }
    pending_ = std::move(still);
}

void ProxyQueue::closeInChild(int keep) const {
    for (const Pending &p : pending_)
        if (p.socket != keep) ::close(p.socket);
}

// Clearing the list keeps the destructor from closing the same descriptors again.
void ProxyQueue::closeAll() {
    for (const Pending &p : pending_) ::close(p.socket);
    pending_.clear();
}

}  // namespace board
