/*
 * Binds the board's listening sockets and runs a single-threaded poll loop that hands connections
 * to forked processes. A connection goes straight to a node, waits first for a gateway's PROXY
 * header, or, on a page-first line, gets a process that may later claim a node over a socket pair.
 * The parent alone keeps the tables of slots, pages and pending connections; a child has only a
 * copy from the moment of the fork, which is why a page has to ask back. The loop also reaps ended
 * children and, once told to stop, ends those left, by force after a deadline.
 */
#include "board/net/listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <map>
#include <thread>

#include "board/net/proxy_header.h"

namespace board {
namespace {

// Set in a signal handler and read by the loop in run, hence volatile sig_atomic_t. It is not
// cleared again, so a stopped process stays stopped.
volatile std::sig_atomic_t stopListening = 0;
void onListenerStop(int) { stopListening = 1; }
volatile std::sig_atomic_t hangUpAsked = 0;
void onListenerHangUp(int) {
    EventLog::requestReopen();
    hangUpAsked = 1;
}
void onNodeStop(int) { requestLineStop(); }
void onNodeHangUp(int) { EventLog::requestReopen(); }

using Clock = std::chrono::steady_clock;

// Lines about one address and reason at most once a minute, with a count of
// those not written: a flood of calls cannot fill the disk with the log.
class Summary {
  public:
    // The first line for an address and reason is written at once. If four more come within the
    // minute they are only counted, and the next one after it is written with "(and 4 more in the
    // last minute)".
    void write(EventLog &log, const std::string &address, const std::string &reason, const std::string &line) {
        Seen &seen = seen_[address + " " + reason];
        const auto now = Clock::now();
        if (seen.logged != Clock::time_point{} && now - seen.logged < std::chrono::minutes(1)) {
            ++seen.skipped;
            return;
        }
        log.write(1,
                  line + (seen.skipped ? " (and " + std::to_string(seen.skipped) + " more in the last minute)" : ""));
        seen = {now, 0};
        // Has to stay the last step: `seen` refers into the map and dangles once it is cleared.
        if (seen_.size() > 4096) seen_.clear();  // bounded: a forgotten address only logs again
    }

  private:
    struct Seen {
        Clock::time_point logged{};
        long long skipped = 0;
    };
    std::map<std::string, Seen> seen_;
};

// A connection from a gateway, waiting for its PROXY header.
struct Pending {
    int socket;
    // Index into lines_, needed later to open the right kind of line on the socket.
    size_t line;
    // The gateway's own address, which also stands for the caller when the header names none.
    Address peer;
    Clock::time_point until;
};

// Runs in the listener itself, so it must not block on a slow caller: what the socket does not
// take at once is lost. MSG_NOSIGNAL turns a caller already gone into an error instead of a
// SIGPIPE.
void sendAndClose(int socket, const char *text) {
    ssize_t ignored = ::send(socket, text, std::strlen(text), MSG_NOSIGNAL | MSG_DONTWAIT);
    (void)ignored;
    ::close(socket);
}

}  // namespace

std::optional<ListenAddress> ListenAddress::parse(const std::string &text) {
    ListenAddress a{"127.0.0.1", false, 0};
    std::string portText = text;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
        a.host = text.substr(1, close - 1);
        a.v6 = true;
        portText = text.substr(close + 2);
    } else if (size_t colon = text.rfind(':'); colon != std::string::npos) {
        a.host = text.substr(0, colon);
        portText = text.substr(colon + 1);
        if (a.host.find(':') != std::string::npos) return std::nullopt;  // IPv6 goes in brackets
    }
    // At most five digits, so stoi cannot overflow; 99999 gets through here and is refused by the
    // range check below. Port 0 is accepted and leaves the choice to the system.
    if (portText.empty() || portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    a.port = std::stoi(portText);
    unsigned char probe[16];
    // inet_pton takes numeric addresses only, so a host name or an empty host (":23") is refused
    // here, and the constructor can rely on the same call succeeding.
    if (a.port > 65535 || inet_pton(a.v6 ? AF_INET6 : AF_INET, a.host.c_str(), probe) != 1) return std::nullopt;
    return a;
}

std::string ListenAddress::text(int boundPort) const {
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(boundPort);
}

// Binds every line before run is called, and throws ListenError at the first that fails, naming
// the address and the system's reason.
Listener::Listener(std::vector<ListenLine> lines) {
    for (ListenLine &line : lines) {
        Bound b;
        b.line = std::move(line);
        const ListenAddress &w = b.line.where;
        sockaddr_storage address{};
        socklen_t length = 0;
        if (w.v6) {
            auto &six = reinterpret_cast<sockaddr_in6 &>(address);
            six.sin6_family = AF_INET6;
            six.sin6_port = htons(static_cast<uint16_t>(w.port));
            inet_pton(AF_INET6, w.host.c_str(), &six.sin6_addr);
            length = sizeof six;
        } else {
            auto &four = reinterpret_cast<sockaddr_in &>(address);
            four.sin_family = AF_INET;
            four.sin_port = htons(static_cast<uint16_t>(w.port));
            inet_pton(AF_INET, w.host.c_str(), &four.sin_addr);
            length = sizeof four;
        }
        // Close-on-exec covers programs a child may start; a plain fork still inherits the socket,
        // so becomeChild closes it by hand.
        b.socket = ::socket(w.v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int yes = 1, no = 0;
        if (b.socket >= 0) {
            setsockopt(b.socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
            // [::] takes IPv4 callers too, as ::ffff:a.b.c.d, where the system allows.
            if (w.v6) setsockopt(b.socket, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
        }
        // The largest queue the system gives: a burst of callers waits in it
        // instead of being dropped (or handed SYN cookies the board never sees).
        if (b.socket < 0 || ::bind(b.socket, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
            ::listen(b.socket, SOMAXCONN) != 0) {
            // Taken before close, which may change errno.
            std::string why = std::strerror(errno);
            if (b.socket >= 0) ::close(b.socket);
            throw ListenError("cannot listen on " + w.text(w.port) + ": " + why);
        }
        // getsockname reads this as the room available, so it is set back to the full size. The
        // call is what finds the real port when the line asked for port 0.
        length = sizeof address;
        getsockname(b.socket, reinterpret_cast<sockaddr *>(&address), &length);
        b.port = ntohs(w.v6 ? reinterpret_cast<sockaddr_in6 &>(address).sin6_port
                            : reinterpret_cast<sockaddr_in &>(address).sin_port);
        lines_.push_back(std::move(b));
    }
}

// run leaves the sockets at -1 when it ends, so they are not closed a second time here.
Listener::~Listener() {
    for (Bound &b : lines_)
        if (b.socket >= 0) ::close(b.socket);
}

std::string Listener::address(size_t k) const { return lines_.at(k).line.where.text(lines_[k].port); }

void Listener::run(const ListenerSettings &settings, const NodeSettings &node, EventLog &log) {
    struct sigaction stop {};
    stop.sa_handler = onListenerStop;
    sigemptyset(&stop.sa_mask);
    for (int sig : {SIGTERM, SIGINT}) sigaction(sig, &stop, nullptr);
    struct sigaction hangUp {};
    hangUp.sa_handler = onListenerHangUp;
    sigemptyset(&hangUp.sa_mask);
    sigaction(SIGHUP, &hangUp, nullptr);
    // A write to a caller or page process that has gone then fails with EPIPE instead of ending
    // the listener.
    signal(SIGPIPE, SIG_IGN);

    // One per node: index 0 is node 1, and pid 0 means the node is free.
    struct Slot {
        pid_t pid = 0;
        std::string capKey;
    };
    std::vector<Slot> slots(static_cast<size_t>(settings.nodes));
    Summary summary;
    std::vector<Pending> pending;
    // Page-first connections not yet callers, each in a process of its own.
    struct Page {
        pid_t pid;
        int fd;  // to ask for a node on
        std::string capKey;
    };
    std::vector<Page> pages;
    // Bounds the descriptors that gateways can hold open without having sent a header.
    constexpr size_t kMostPending = 64;
    // Collects every child that has ended, without waiting: several may have ended since the last
    // call. A page's process that became a node is found among the slots, as its pid moved there.
    auto reap = [&] {
        int status = 0;
        for (pid_t pid; (pid = waitpid(-1, &status, WNOHANG)) > 0;) {
            for (size_t k = 0; k < pages.size(); ++k)
                if (pages[k].pid == pid) {
                    if (pages[k].fd >= 0) ::close(pages[k].fd);
                    pages.erase(pages.begin() + static_cast<long>(k));
                    break;
                }
            for (size_t i = 0; i < slots.size(); ++i)
                if (slots[i].pid == pid) {
                    slots[i] = Slot{};
                    // A page process that never became a node ends without a log line. The number
                    // logged is the raw wait status, so on Linux exit code 1 shows as 256.
                    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                        log.write(2,
                                  "node " + std::to_string(i + 1) + " ended abnormally (status " +
                                      std::to_string(status) + ")");
                }
        }
    };
    // Why a caller at `from` gets no node now (logged), or empty with the
    // free slot in `slot` and the key they count under in `capKey`.
    auto refusalFor = [&](const Address &from, size_t &slot, std::string &capKey) -> std::string {
        const std::string text = from.text();
        // Loopback and trusted callers are not counted; their slots hold an empty key. With
        // nodesPerAddress at 2, a third call under the same key is refused while both slots are
        // taken.
        const bool capped = !from.loopback() && !inAny(settings.trusted, from);
        if (capped) {
            int same = 0;
            for (const Slot &s : slots) same += s.pid != 0 && s.capKey == from.capKey();
            if (same >= settings.nodesPerAddress) {
                summary.write(log, text, "cap",
                              "caller from " + text + " turned away: too many calls from one address");
                return "Too many calls from your address.\r\n";
            }
        }
        slot = 0;
        while (slot < slots.size() && slots[slot].pid != 0) ++slot;
        if (slot == slots.size()) {
            summary.write(log, text, "busy", "caller from " + text + " turned away: all nodes are busy");
            return "All nodes are busy, call again later.\r\n";
        }
        capKey = capped ? from.capKey() : std::string();
        return "";
    };
    // What every forked process of the listener does first.
    auto becomeChild = [&](int keep) {
        for (const Bound &b : lines_) ::close(b.socket);
        for (const Pending &p : pending)
            if (p.socket != keep) ::close(p.socket);
        for (const Page &p : pages) ::close(p.fd);
        struct sigaction nodeStop {};
        nodeStop.sa_handler = onNodeStop;  // no SA_RESTART: a blocked write ends on it
        sigemptyset(&nodeStop.sa_mask);
        sigaction(SIGTERM, &nodeStop, nullptr);
        struct sigaction nodeHangUp {};
        nodeHangUp.sa_handler = onNodeHangUp;
        nodeHangUp.sa_flags = SA_RESTART;
        sigemptyset(&nodeHangUp.sa_mask);
        sigaction(SIGHUP, &nodeHangUp, nullptr);
        // Ctrl-C at a terminal reaches the whole process group; the nodes leave it to the
        // listener, which then sends them SIGTERM.
        signal(SIGINT, SIG_IGN);
        int yes = 1;
        setsockopt(keep, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    };
    // Serves the caller on `line` as node `number` (in the child), then ends.
    auto runNode = [&](NetworkLine &line, int number, const Address &from) {
        NodeSettings mine = node;
        mine.node = number;
        mine.address = from;
        const int status = serveCaller(line, mine);
        // The line's own ending (SSH closes its channel); the socket
        // itself closes as the process ends, so a caller who sees it
        // close and calls again finds the node already free.
        line.finish();
        // Never returns into the listener's loop, and skips destructors and exit handlers that
        // belong to the parent.
        _exit(status);
    };
    // A caller whose address is known: capped, given a node, or turned away.
    auto serve = [&](int connection, size_t line, const Address &from, const Address &peer) {
        size_t slot = 0;
        std::string capKey;
        // Frees the slots of nodes that have just ended, so a caller who hangs up and calls again
        // at once is not told the board is busy.
        reap();
        if (std::string refused = refusalFor(from, slot, capKey); !refused.empty()) {
            sendAndClose(connection, refused.c_str());
            return;
        }
        pid_t child = fork();
        if (child == 0) {
            becomeChild(connection);
            std::unique_ptr<NetworkLine> opened = lines_[line].line.open(connection, peer);
            runNode(*opened, static_cast<int>(slot) + 1, from);
        }
        ::close(connection);
        if (child < 0) {
            log.write(2, std::string("cannot start a node: ") + std::strerror(errno));
            return;
        }
        // Recording the slot after the fork is no race: only this process reaps, so even a child
        // that has already ended is still found by its pid.
        slots[slot] = Slot{child, capKey};
    };
    // A page-first connection: a process of its own now, a node when it claims one.
    auto servePage = [&](int connection, size_t line, const Address &peer) {
        reap();
        // A gateway is exempt too, since many callers' page loads arrive from its one address; the
        // total in pageConnections still holds for it.
        const bool capped = !peer.loopback() && !inAny(settings.trusted, peer) && !inAny(settings.proxyFrom, peer);
        int same = 0;
        for (const Page &p : pages) same += capped && p.capKey == peer.capKey();
        if (static_cast<int>(pages.size()) >= settings.pageConnections || same >= settings.pageConnectionsPerAddress) {
            ::close(connection);
            summary.write(log, peer.text(), "page",
                          "connection from " + peer.text() + " closed: too many page loads at once");
            return;
        }
        int ask[2];
        // The page's process keeps ask[1] and the listener ask[0]. Each closes the other's end, so
        // that one side ending is seen as end of file by the other.
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ask) != 0) {
            ::close(connection);
            return;
        }
        pid_t child = fork();
        if (child == 0) {
            ::close(ask[0]);
            becomeChild(connection);
            const int toListener = ask[1];
            std::unique_ptr<NetworkLine> opened = lines_[line].line.open(connection, peer);
            // The claim: the caller's address out, the node's number (or a
            // refusal) back.
            NodeClaim claim = [toListener](const Address &caller, std::string &refusal) {
                const std::string asked = caller.text() + "\n";
                if (::write(toListener, asked.data(), asked.size()) != static_cast<ssize_t>(asked.size())) return 0;
                pollfd p{toListener, POLLIN, 0};
                std::string answer;
                char c;
                while (::poll(&p, 1, 5000) > 0 && ::read(toListener, &c, 1) == 1 && c != '\n') answer += c;
                const int number = std::atoi(answer.c_str());
                refusal = number > 0 ? "" : answer.size() > 2 ? answer.substr(2) + "\r\n" : "The board is busy.\r\n";
                return number;
            };
            int number = 0;
            Address caller = peer;
            // False means the connection ends without having become a caller, so it takes no node.
            // On true, `number` goes to runNode as it stands and must by then be the node the
            // claim gave.
            if (!opened->becomeCaller(claim, number, caller)) {
                opened->finish();
                _exit(0);
            }
            ::close(toListener);
            runNode(*opened, number, caller);
        }
        ::close(connection);
        ::close(ask[1]);
        if (child < 0) {
            ::close(ask[0]);
            log.write(2, std::string("cannot start a page connection: ") + std::strerror(errno));
            return;
        }
        // The page now counts against the limits until it claims a node or its process ends and is
        // reaped.
        pages.push_back({child, ask[0], capped ? peer.capKey() : std::string()});
    };
    // A page connection claims a node for its caller.
    auto claimed = [&](Page &p) {
        std::string asked;
        char c;
        while (asked.size() < 64 && ::read(p.fd, &c, 1) == 1 && c != '\n') asked += c;
        const auto from = Address::parse(asked);
        size_t slot = 0;
        std::string capKey, answer;
        const std::string refused = from ? refusalFor(*from, slot, capKey) : "The board is busy.\r\n";
        if (refused.empty()) {
            // The process stays the same and only its entry moves from page to slot, so reap frees
            // the node when that pid ends, even if the answer below never arrives.
            slots[slot] = Slot{p.pid, capKey};
            answer = std::to_string(slot + 1) + "\n";
            p.pid = 0;  // a node from now on, no longer a page connection
        } else {
            // Takes off the closing "\r\n", since the newline ends the answer on this socket; the
            // page's process adds it again.
            answer = "0 " + refused.substr(0, refused.size() - 2) + "\n";
        }
        ssize_t ignored = ::write(p.fd, answer.data(), answer.size());
        (void)ignored;
        ::close(p.fd);
        // poll skips a negative descriptor, so a refused page is not asked again, yet it stays in
        // the table until its process is reaped.
        p.fd = -1;  // a node now, or about to end
    };

    while (!stopListening) {
        reap();
        if (hangUpAsked) {
            // Each node reopens its own log at its next line.
            hangUpAsked = 0;
            // The nodes are processes of their own, so the signal the listener got has to be
            // passed on to them.
            for (const Slot &s : slots)
                if (s.pid) ::kill(s.pid, SIGHUP);
            for (Bound &b : lines_)
                if (b.line.reload) b.line.reload(log);
        }
        // The order is listening sockets, pending, pages, and the results are found by that
        // position. With 2 lines and 3 pending, pending starts at index 2 and pages at 5, so none
        // of the three may change before its results are used.
        std::vector<pollfd> polled;
        for (const Bound &b : lines_) polled.push_back({b.socket, POLLIN, 0});
        for (const Pending &p : pending) polled.push_back({p.socket, POLLIN, 0});
        const size_t pagesAt = polled.size();
        for (const Page &p : pages) polled.push_back({p.fd, POLLIN, 0});
        // The 200 ms limit matters even when nothing arrives: it lets ended children be reaped,
        // late headers time out, and a signal that came just before the call be noticed. A failure
        // other than EINTR leads to the shutdown below.
        if (::poll(polled.data(), polled.size(), 200) < 0 && errno != EINTR) break;
        const auto now = Clock::now();
        const size_t asking = pages.size();
        for (size_t k = 0; k < asking; ++k)
            if (pages[k].fd >= 0 && (polled[pagesAt + k].revents & POLLIN)) claimed(pages[k]);
        // Pages that became nodes leave the table here. None with pid 0 may remain, as kill with
        // pid 0 at shutdown would signal the listener's own process group.
        std::erase_if(pages, [](const Page &p) { return p.pid == 0; });
        // Gateways' connections: their header first, in a few seconds.
        std::vector<Pending> still;
        for (size_t k = 0; k < pending.size(); ++k) {
            Pending &p = pending[k];
            const pollfd &q = polled[lines_.size() + k];
            if (!(q.revents & (POLLIN | POLLHUP | POLLERR))) {
                if (now < p.until) {
                    still.push_back(p);
                } else {
                    ::close(p.socket);
                    summary.write(log, p.peer.text(), "proxy",
                                  "connection from " + p.peer.text() + " closed: no PROXY header in time");
                }
                continue;
            }
            uint8_t head[kMostProxyHeader];
            // Only peeks, so an incomplete header stays in the socket and is parsed from its start
            // next time. Once it is complete exactly its length is taken, and what the caller sent
            // after it is left for the node. A closed or failed socket gives n <= 0 and counts as
            // a bad header.
            ssize_t n = ::recv(p.socket, head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
            ProxyHeader h = n > 0 ? parseProxyHeader(head, static_cast<size_t>(n))
                                  : ProxyHeader{ProxyHeader::Status::Bad, 0, std::nullopt};
            if (h.status == ProxyHeader::Status::NeedMore && now < p.until) {
                still.push_back(p);
                continue;
            }
            if (h.status != ProxyHeader::Status::Done ||
                ::recv(p.socket, head, h.length, MSG_DONTWAIT) != static_cast<ssize_t>(h.length)) {
                ::close(p.socket);
                summary.write(log, p.peer.text(), "proxy",
                              "connection from " + p.peer.text() + " closed: no valid PROXY header");
                continue;
            }
            // A valid header may carry no caller address; the gateway's own is used then.
            serve(p.socket, p.line, h.caller.value_or(p.peer), p.peer);
        }
        // Replaced only after the loop, because the polled positions follow the old vector and
        // becomeChild walks it to close the other sockets.
        pending = std::move(still);
        for (size_t k = 0; k < lines_.size() && !stopListening; ++k) {
            if (!(polled[k].revents & POLLIN)) continue;
            sockaddr_storage peer{};
            socklen_t peerLength = sizeof peer;
            int connection =
                ::accept4(lines_[k].socket, reinterpret_cast<sockaddr *>(&peer), &peerLength, SOCK_CLOEXEC);
            if (connection < 0) continue;
            const Address from = Address::of(peer);
            // Tested before the gateways: on a page-first line the listener reads no PROXY header
            // itself, and the line gets the peer's address when it is opened.
            if (lines_[k].line.pageFirst) {
                servePage(connection, k, from);
                continue;
            }
            // Headers are looked for only from the peers listed in proxyFrom; from anyone else the
            // same bytes are ordinary input and change no address.
            if (inAny(settings.proxyFrom, from)) {
                if (pending.size() >= kMostPending) {
                    ::close(connection);
                    continue;
                }
                // The caller behind the gateway is not known yet, so the cap and the free node are
                // checked only once the header is in.
                pending.push_back({connection, k, from, now + std::chrono::seconds(5)});
                continue;
            }
            serve(connection, k, from, from);
        }
    }

    // Every node ends as a hang-up would: its plug-ins unwind, a store in
    // progress completes, the caller hears why. Then the listener, within 5 s
    // whatever the callers do.
    for (Bound &b : lines_) ::close(b.socket), b.socket = -1;
    for (const Pending &p : pending) ::close(p.socket);
    for (const Slot &s : slots)
        if (s.pid) ::kill(s.pid, SIGTERM);
    for (const Page &p : pages) ::kill(p.pid, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::milliseconds(4500);
    for (;;) {
        reap();
        bool left = !pages.empty();
        for (const Slot &s : slots) left = left || s.pid != 0;
        if (!left) break;
        // Past 4.5 s what is left is killed outright. The loop still goes on until those processes
        // are reaped and both tables are empty.
        if (Clock::now() > deadline) {
            for (const Slot &s : slots)
                if (s.pid) ::kill(s.pid, SIGKILL);
            for (const Page &p : pages) ::kill(p.pid, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace board
