/*
 * Keeps the listener's books on its child processes: the node slots, the page connections, and
 * nodes that said they were done but have not yet exited. The listener calls watch to add the
 * channels to its poll list and then heard to act on what came in; a page connection's claim can
 * move its process and channel into a node slot. reap clears up after exited children, and expire
 * and stopAll end those that stay too long. A pid of 0 marks a free slot, and a channel of -1
 * marks a child no longer listened to, though its process may still await reaping.
 */
#include "board/switchboard/node_table.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <thread>

#include "board/base/cp437.h"
#include "board/base/printable.h"

namespace board {

// Each pair of address and reason logs at most once a minute, and what is held back is counted. If
// one address is turned away six times within a minute, the first is logged and five are counted;
// the next one after the minute is logged with "and 5 more".
void LogSummary::write(EventLog &log, const std::string &address, const std::string &reason, const std::string &line) {
    Seen &seen = seen_[address + " " + reason];
    const auto now = std::chrono::steady_clock::now();
    if (seen.logged != std::chrono::steady_clock::time_point{} && now - seen.logged < std::chrono::minutes(1)) {
        ++seen.skipped;
        return;
    }
    log.write(1, line + (seen.skipped ? " (and " + std::to_string(seen.skipped) + " more in the last minute)" : ""));
    // This has to come before the clear, which destroys the entry `seen` refers to.
    seen = {now, 0};
    if (seen_.size() > 4096) seen_.clear();  // bounded: a forgotten address only logs again
}

// Slot i holds node i + 1, here and in the status table.
NodeTable::NodeTable(const ListenerSettings &settings, EventLog &log)
    : settings_(settings), log_(log), status_(settings.nodes), slots_(static_cast<size_t>(settings.nodes)) {}

bool NodeTable::privileged(const Address &a) const { return a.loopback() || inAny(settings_.trusted, a); }

// On None, `slot` is the index of a free slot, which stays free until occupy fills it. The address
// cap is judged first, so a capped caller hears TooMany even when the board is full. With
// nodesPerAddress at 2, a third call from one address is refused. Privileged callers skip the cap
// but still need a free slot.
Refusal NodeTable::refusalFor(const Address &from, size_t &slot) {
    const std::string text = from.text();
    if (!privileged(from)) {
        int same = 0;
        for (const Slot &s : slots_) same += s.pid != 0 && s.capKey == from.capKey();
        if (same >= settings_.nodesPerAddress) {
            summary_.write(log_, text, "cap", "caller from " + text + " turned away: too many calls from one address");
            return Refusal::TooMany;
        }
    }
    slot = 0;
    while (slot < slots_.size() && slots_[slot].pid != 0) ++slot;
    if (slot == slots_.size()) {
        summary_.write(log_, text, "busy", "caller from " + text + " turned away: all nodes are busy");
        return Refusal::Busy;
    }
    return Refusal::None;
}

// The status is cleared first so that the last caller's place and name do not show under the new
// one. A privileged caller is stored with an empty cap key, which keeps the call out of the count
// in refusalFor.
void NodeTable::occupy(size_t slot, pid_t pid, int channel, const Address &from, const char *line) {
    status_.clear(static_cast<int>(slot) + 1);
    slots_[slot] = Slot{pid, channel, privileged(from) ? std::string() : from.capKey(), from, line, std::time(nullptr)};
}

void NodeTable::turnedAway(const Address &from) {
    summary_.write(log_, from.text(), "blocked", "connection from " + from.text() + " closed: the address is blocked");
}

void NodeTable::freeSlot(size_t slot) {
    if (slots_[slot].channel >= 0) ::close(slots_[slot].channel);
    slots_[slot] = Slot{};
}

// Judged before the page is added, so the limits leave room for one more. With pageConnections at
// 10 and 9 live, an ordinary peer is refused while a privileged one or a gateway gets the tenth
// place; at 10 live all are refused.
bool NodeTable::pageAllowed(const Address &peer) {
    const bool gateway = inAny(settings_.proxyFrom, peer);
    const bool sysop = !gateway && privileged(peer);
    const size_t most = static_cast<size_t>(settings_.pageConnections), live = livePages();
    int same = 0;
    for (const Page &p : pages_) same += p.channel >= 0 && !p.peerKey.empty() && p.peerKey == peer.capKey();
    // The last page slot is kept for the sysop; a gateway's connection may
    // carry them, and is judged once its caller is named.
    const bool full = live >= most || (!sysop && !gateway && live + 1 >= most);
    if (!full && (sysop || gateway || same < settings_.pageConnectionsPerAddress)) return true;
    summary_.write(log_, peer.text(), "page",
                   "connection from " + peer.text() + " closed: too many page loads at once");
    return false;
}

// An empty peer key has two meanings, told apart by the privileged flag: set, the page is exempt;
// not set, it came through a gateway and pageCaller judges it later.
void NodeTable::addPage(pid_t pid, int channel, const Address &peer, const char *line) {
    const bool gateway = inAny(settings_.proxyFrom, peer);
    const bool sysop = !gateway && privileged(peer);
    pages_.push_back(
        {pid, channel, sysop || gateway ? std::string() : peer.capKey(), std::string(), sysop, Clock::now(), line});
}

// The entry stays in the list with its pid so that reap can match the exit; with the channel at -1
// it no longer counts as live.
void NodeTable::endPage(Page &page, const std::string &why) {
    ::kill(page.pid, SIGTERM);
    if (page.channel >= 0) ::close(page.channel);
    page.channel = -1;
    log_.write(1, why);
}

// A page connection behind a gateway names its caller after its first
// request: capped by that address from then on.
// The page process waits for the word before it answers anything: a
// connection past the cap is closed unanswered.
void NodeTable::pageCaller(size_t k, const Address &caller) {
    Page &page = pages_[k];
    ClaimMessage answer;
    answer.kind = ClaimKind::Answer;
    answer.refusal = Refusal::None;
    // Capped by its own peer already, or the sysop's: nothing more to judge.
    if (page.peerKey.empty() && !page.privileged) {
        // Only the trusted ranges count here. Being a loopback address, which is enough in
        // privileged(), does not by itself exempt a caller named through a gateway.
        page.privileged = inAny(settings_.trusted, caller);
        if (!page.privileged) {
            page.callerKey = caller.capKey();
            // This page is already in the list and counts itself, hence `>` here where pageAllowed
            // compares with `<`. With a cap of 4, the fourth page passes and the fifth is refused.
            int same = 0;
            for (const Page &p : pages_) same += p.channel >= 0 && p.callerKey == page.callerKey;
            if (same > settings_.pageConnectionsPerAddress ||
                livePages() > static_cast<size_t>(settings_.pageConnections) - 1)
                answer.refusal = Refusal::TooMany;
        }
    }
    // The answer must go out before endPage closes the channel it travels on.
    sendClaim(page.channel, answer);
    if (answer.refusal == Refusal::None) return;
    summary_.write(log_, caller.text(), "page",
                   "connection from " + caller.text() + " closed: too many page loads at once");
    endPage(page, "page connection of " + caller.text() + " ended: too many page loads at once");
}

void NodeTable::claimed(size_t k, const ClaimMessage &claim) {
    Page &page = pages_[k];
    size_t slot = 0;
    ClaimMessage answer;
    answer.kind = ClaimKind::Answer;
    answer.refusal = refusalFor(claim.caller, slot);
    if (answer.refusal == Refusal::None) {
        answer.node = static_cast<int>(slot) + 1;
        // The slot takes over the page's pid and channel, so the page must let go of both below;
        // otherwise one descriptor would have two owners and be closed twice.
        occupy(slot, page.pid, page.channel, claim.caller, page.line);
        sendClaim(page.channel, answer);
        page.pid = 0;  // a node from now on, no longer a page connection
        page.channel = -1;
        return;
    }
    // A refused claim leaves the page connection as it was, still listed and still listened to.
    sendClaim(page.channel, answer);
}

// Every slot and page adds an entry, even with no channel: poll skips a negative descriptor, and
// heard can then match entries by position.
void NodeTable::watch(std::vector<pollfd> &fds) const {
    for (const Slot &s : slots_) fds.push_back({s.pid ? s.channel : -1, POLLIN, 0});
    for (const Page &p : pages_) fds.push_back({p.channel, POLLIN, 0});
}

// `from` is where watch began adding entries. Pages must not be removed between watch and heard,
// as reap would do, or results would be matched to the wrong page. One message is read per
// channel; others waiting make the next poll return again.
void NodeTable::heard(const std::vector<pollfd> &fds, size_t from) {
    for (size_t i = 0; i < slots_.size(); ++i) {
        Slot &s = slots_[i];
        if (s.pid == 0 || s.channel < 0 || !(fds[from + i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ClaimMessage m;
        switch (readClaim(s.channel, m)) {
        case ClaimRead::Got:
            // The pid moves to done_, so the slot can take a new caller while reap can still name
            // the node and stopAll can still signal the process.
            if (m.kind == ClaimKind::Done) {
                // Free before the caller can see the line close.
                done_[s.pid] = static_cast<int>(i) + 1;
                freeSlot(i);
                break;
            }
            [[fallthrough]];
        case ClaimRead::Junk:
            ::kill(s.pid, SIGKILL);
            log_.write(2, "node " + std::to_string(i + 1) + " ended: it sent the listener what it may not");
            ::close(s.channel);
            // The slot keeps its pid and stays taken until reap sees the process end.
            s.channel = -1;
            break;
        case ClaimRead::Closed:
            ::close(s.channel);
            s.channel = -1;  // its process is reaped soon
            break;
        case ClaimRead::Nothing: break;
        }
    }
    const size_t pagesAt = from + slots_.size();
    // Pages added after watch have no entry in `fds` and wait for the next round.
    const size_t asked = std::min(pages_.size(), fds.size() - pagesAt);
    for (size_t k = 0; k < asked; ++k) {
        if (pages_[k].channel < 0 || !(fds[pagesAt + k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ClaimMessage m;
        switch (readClaim(pages_[k].channel, m)) {
        case ClaimRead::Got:
            if (m.kind == ClaimKind::Caller) {
                pageCaller(k, m.caller);
                break;
            }
            if (m.kind == ClaimKind::Claim) {
                claimed(k, m);
                break;
            }
            if (m.kind == ClaimKind::Blocked) {
                turnedAway(m.caller);
                break;
            }
            [[fallthrough]];
        case ClaimRead::Junk:
            ::kill(pages_[k].pid, SIGKILL);
            endPage(pages_[k], "page connection ended: it sent the listener what it may not");
            break;
        case ClaimRead::Closed:
            ::close(pages_[k].channel);
            pages_[k].channel = -1;
            break;
        case ClaimRead::Nothing: break;
        }
    }
    // Pages that became nodes are removed only now, since erasing them inside the loop would shift
    // the positions matched against `fds`. None may be left behind: kill with pid 0 signals the
    // listener's whole process group.
    std::erase_if(pages_, [](const Page &p) { return p.pid == 0; });
}

void NodeTable::reap() {
    int status = 0;
    // One SIGCHLD can stand for several exits, so this collects until no ended child is left.
    for (pid_t pid; (pid = waitpid(-1, &status, WNOHANG)) > 0;) {
        const bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        for (size_t k = 0; k < pages_.size(); ++k)
            if (pages_[k].pid == pid) {
                // What it said just before it ended is still heard: a page
                // that closed on a blocked caller is logged as one.
                ClaimMessage m;
                while (pages_[k].channel >= 0 && readClaim(pages_[k].channel, m) == ClaimRead::Got)
                    if (m.kind == ClaimKind::Blocked) turnedAway(m.caller);
                if (pages_[k].channel >= 0) ::close(pages_[k].channel);
                pages_.erase(pages_.begin() + static_cast<long>(k));
                break;
            }
        int number = 0;
        for (size_t i = 0; i < slots_.size(); ++i)
            if (slots_[i].pid == pid) {
                number = static_cast<int>(i) + 1;
                freeSlot(i);  // it ended without saying it was done
            }
        // A node that said it was done has no slot any more, so its number comes from done_. The
        // entry must go, because the system may give the pid to a new process once it is reaped.
        if (auto it = done_.find(pid); it != done_.end()) {
            number = it->second;
            done_.erase(it);
        }
        if (number && !clean)
            log_.write(2,
                       "node " + std::to_string(number) + " ended abnormally (status " + std::to_string(status) + ")");
    }
}

void NodeTable::expire() {
    // A page connection bounds its own life; one that does not (stopped,
    // stuck) is ended by the listener a little later.
    const auto now = Clock::now();
    // The grace is as long as the lifetime but at most 10 seconds: a 60-second lifetime ends in a
    // kill after 70, a 5-second one after 10.
    const auto grace = std::min<Clock::duration>(settings_.pageLifetime, std::chrono::seconds(10));
    for (Page &p : pages_)
        if (now - p.started > settings_.pageLifetime + grace) {
            ::kill(p.pid, SIGKILL);
            p.started = now;  // killed once; reaped soon
            log_.write(1, "page connection ended: it outlived its time");
        }
}

void NodeTable::signalNodes(int signal) const {
    for (const Slot &s : slots_)
        if (s.pid) ::kill(s.pid, signal);
}

// The deadline decides when SIGTERM gives way to a single round of SIGKILL, not when this returns:
// it goes on until every listed child has been reaped.
void NodeTable::stopAll(Clock::time_point deadline) {
    auto each = [&](int signal) {
        signalNodes(signal);
        for (const Page &p : pages_) ::kill(p.pid, signal);
        for (const auto &[pid, number] : done_) ::kill(pid, signal);
    };
    each(SIGTERM);
    for (bool killed = false;;) {
        reap();
        const bool left = !pages_.empty() || !done_.empty() || nodesInUse() > 0;
        if (!left) return;
        if (!killed && Clock::now() > deadline) {
            each(SIGKILL);
            killed = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// A child inherits the listener's ends of the other children's channels. While it held them open,
// those children would not see their channel close when the listener goes away. The table itself
// is left unchanged.
void NodeTable::closeInChild(int keep) const {
    for (const Slot &s : slots_)
        if (s.channel >= 0 && s.channel != keep) ::close(s.channel);
    for (const Page &p : pages_)
        if (p.channel >= 0 && p.channel != keep) ::close(p.channel);
}

// Page connections not ended already (one ended is reaped soon).
size_t NodeTable::livePages() const {
    size_t n = 0;
    for (const Page &p : pages_) n += p.channel >= 0;
    return n;
}

std::vector<NodeRow> NodeTable::rows() const {
    std::vector<NodeRow> rows;
    const int64_t now = steadyMs();
    for (size_t i = 0; i < slots_.size(); ++i) {
        const Slot &s = slots_[i];
        if (s.pid == 0) continue;
        const int number = static_cast<int>(i) + 1;
        const NodeStatus &status = status_.at(number);
        NodeRow row;
        row.node = number;
        row.pid = static_cast<int>(s.pid);
        row.line = s.line;
        row.address = s.from.text();
        row.since = s.since;
        // Loaded once and with acquire ordering before the name is read, so that a place past the
        // login also makes the name written before it visible.
        row.place = static_cast<NodePlace>(status.place.load(std::memory_order_acquire));
        // An unknown place is shown as Login, which also leaves the name out.
        if (row.place > NodePlace::RestrictedEditor) row.place = NodePlace::Login;
        // The name is whole once the place is past the login (node_status.h).
        if (row.place != NodePlace::Login)
            row.name = printable(cp437Text(std::string(status.name, strnlen(status.name, sizeof status.name))));
        // A key may be pressed after `now` was taken, which would give a negative time; that
        // counts as 0. Part seconds are dropped, so 2500 ms shows as 2.
        row.idleSeconds = std::max<int64_t>(0, (now - status.lastKeyMs.load(std::memory_order_relaxed)) / 1000);
        rows.push_back(std::move(row));
    }
    return rows;
}

bool NodeTable::tell(int number, bool kick, const std::string &text) const {
    NoticeMessage notice;
    notice.kind = kick ? NoticeMessage::Kind::Kick : NoticeMessage::Kind::Say;
    notice.text = text.substr(0, kNoticeMost);
    return tell(number, notice);
}

// True means the notice was queued, not that the caller has seen it.
bool NodeTable::tell(int number, const NoticeMessage &notice) const {
    if (number < 1 || number > nodes()) return false;
    const Slot &s = slots_[static_cast<size_t>(number - 1)];
    if (s.pid == 0 || s.channel < 0 || !sendNotice(s.channel, notice)) return false;
    // The signal follows the notice, so the reason is already waiting in the channel when the node
    // wakes to end the call.
    if (notice.kind == NoticeMessage::Kind::Kick) ::kill(s.pid, SIGUSR2);
    return true;
}

// The node receives its own copy of `fd`; this side's stays open and is left to the calling code
// to close.
bool NodeTable::watch(int number, int fd, bool chat) const {
    NoticeMessage notice;
    notice.kind = chat ? NoticeMessage::Kind::Chat : NoticeMessage::Kind::Watch;
    notice.fd = fd;
    return tell(number, notice);
}

// Nodes that said they were done are not counted even while their processes still run, which is
// why stopAll looks at done_ as well.
int NodeTable::nodesInUse() const {
    int n = 0;
    for (const Slot &s : slots_) n += s.pid != 0;
    return n;
}

}  // namespace board
