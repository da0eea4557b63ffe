// The listener's children and what it allows them: a slot per node (with
// its caller's address, what the cap on calls from one address counts it
// under, and its channel), the page connections not yet callers (a browser
// loads its page before its WebSocket asks for a node), the caps and the
// refusals, and what each child says on its channel (node_claim.h). A slot
// is free the moment its node says it is done; reaping only cleans up, and
// frees the slot of a node that ended without a word.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <poll.h>

#include "board/base/event_log.h"
#include "board/base/address.h"
#include "board/switchboard/node_claim.h"
#include "board/live/live_desk.h"
#include "board/live/node_status.h"

namespace board {

struct ListenerSettings {
    int nodes = 4;
    int nodesPerAddress = 2;  // loopback and `trusted` addresses are not capped
    std::vector<AddressRange> trusted;
    std::vector<AddressRange> proxyFrom;  // gateways whose connections begin with a PROXY header
    // Connections of page-first lines not yet callers: at most this many
    // (one of them kept for the sysop: a --trust caller, or loopback when
    // no gateway stands in front), and this many for one caller's address,
    // behind a gateway too; each lives at most pageLifetime.
    int pageConnections = 64;
    int pageConnectionsPerAddress = 8;
    std::chrono::milliseconds pageLifetime{30000};
};

// Lines about one address and reason at most once a minute, with a count of
// those not written: a flood of calls cannot fill the disk with the log.
class LogSummary {
  public:
    void write(EventLog &log, const std::string &address, const std::string &reason, const std::string &line);

  private:
    struct Seen {
        std::chrono::steady_clock::time_point logged{};
        long long skipped = 0;
    };
    std::map<std::string, Seen> seen_;
};

class NodeTable final : public LiveNodes {
  public:
    using Clock = std::chrono::steady_clock;
    NodeTable(const ListenerSettings &settings, EventLog &log);

    // Why a caller at `from` gets no node now (logged), or Refusal::None
    // with the free slot in `slot`.
    Refusal refusalFor(const Address &from, size_t &slot);
    // The node in `slot` is process `pid`, its channel `channel`, its
    // caller at `from` on a line of kind `line`.
    void occupy(size_t slot, pid_t pid, int channel, const Address &from, const char *line);

    // Whether a page connection from `peer` may have a process now (logged
    // when not).
    bool pageAllowed(const Address &peer);
    void addPage(pid_t pid, int channel, const Address &peer, const char *line);
    // A caller on the block list was turned away (logged once a minute an address).
    void turnedAway(const Address &from);

    // The children's channels, for the listener's poll, from `fds[from]`
    // on, and what came on them: claims answered, page callers counted,
    // nodes freed, a child that sent junk ended.
    void watch(std::vector<pollfd> &fds) const;
    void heard(const std::vector<pollfd> &fds, size_t from);
    // Children that ended; page connections past their life ended too.
    void reap() override;
    void expire();

    void signalNodes(int signal) const;
    // Every child told to stop, then killed at `deadline`; returns once all are gone.
    void stopAll(Clock::time_point deadline);
    // In a forked child: every descriptor of the table closed but `keep`.
    void closeInChild(int keep) const;

    int nodesInUse() const;
    int nodes() const override { return static_cast<int>(slots_.size()); }

    // What each node in use is doing (board who): what the listener knows
    // of it, and what it says of itself.
    std::vector<NodeRow> rows() const override;
    // The sysop's words for node `number`'s caller (a Kick ends the call):
    // false when no caller is on that node.
    bool tell(int number, const NoticeMessage &notice) const;
    bool tell(int number, bool kick, const std::string &text) const override;
    bool watch(int number, int fd, bool chat = false) const override;
    // Node `number`'s own entry, for the node itself.
    NodeStatus *statusOf(int number) const { return &status_.at(number); }

  private:
    struct Slot {
        pid_t pid = 0;
        int channel = -1;
        std::string capKey;  // empty: not capped
        Address from;
        const char *line = "";
        int64_t since = 0;  // seconds since the epoch
    };
    struct Page {
        pid_t pid;
        int channel;
        std::string peerKey;  // empty: not capped by its peer (a gateway, loopback, --trust)
        std::string callerKey;  // the caller a gateway named, once the page said
        bool privileged;  // may take the page slot kept for the sysop
        Clock::time_point started;
        const char *line;
    };
    bool privileged(const Address &a) const;
    size_t livePages() const;
    void claimed(size_t page, const ClaimMessage &claim);
    void pageCaller(size_t page, const Address &caller);
    void endPage(Page &page, const std::string &why);
    void freeSlot(size_t slot);

    const ListenerSettings &settings_;
    EventLog &log_;
    LogSummary summary_;
    NodeStatusBoard status_;
    std::vector<Slot> slots_;
    std::vector<Page> pages_;
    std::map<pid_t, int> done_;  // nodes that said they were done, not yet reaped: their numbers
};

}  // namespace board
