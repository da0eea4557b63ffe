#include "board/switchboard/listener.h"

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
#include <ctime>
#include <map>
#include <thread>

#include "board/base/process_title.h"
#include "board/door/block_list.h"
#include "board/live/live_desk.h"
#include "board/switchboard/node_claim.h"
#include "board/switchboard/node_inbox.h"
#include "board/switchboard/proxy_queue.h"
#include "board/door/second_factor.h"

namespace board {
namespace {

volatile std::sig_atomic_t stopListening = 0;
void onListenerStop(int) { stopListening = 1; }
volatile std::sig_atomic_t hangUpAsked = 0;
void onListenerHangUp(int) {
    EventLog::requestReopen();
    hangUpAsked = 1;
}
void onNodeStop(int) { requestNodeStop(); }
void onNodeHangUp(int) { EventLog::requestReopen(); }

using Clock = std::chrono::steady_clock;

void sendAndClose(int socket, const std::string &text) {
    ssize_t ignored = ::send(socket, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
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
    if (portText.empty() || portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    a.port = std::stoi(portText);
    unsigned char probe[16];
    if (a.port > 65535 || inet_pton(a.v6 ? AF_INET6 : AF_INET, a.host.c_str(), probe) != 1) return std::nullopt;
    return a;
}

std::string ListenAddress::text(int boundPort) const {
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(boundPort);
}

int listenOn(const ListenAddress &w, int &port) {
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
    const int s = ::socket(w.v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1, no = 0;
    if (s >= 0) {
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        // [::] takes IPv4 callers too, as ::ffff:a.b.c.d, where the system allows.
        if (w.v6) setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
    }
    // The largest queue the system gives: a burst of callers waits in it
    // instead of being dropped (or handed SYN cookies the board never sees).
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr *>(&address), length) != 0 || ::listen(s, SOMAXCONN) != 0) {
        std::string why = std::strerror(errno);
        if (s >= 0) ::close(s);
        throw ListenError("cannot listen on " + w.text(w.port) + ": " + why);
    }
    length = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr *>(&address), &length);
    port = ntohs(w.v6 ? reinterpret_cast<sockaddr_in6 &>(address).sin6_port
                      : reinterpret_cast<sockaddr_in &>(address).sin_port);
    return s;
}

Listener::Listener(std::vector<ListenLine> lines, std::shared_ptr<LineSetup> setup) : setup_(std::move(setup)) {
    for (ListenLine &line : lines) {
        Bound b;
        b.line = std::move(line);
        b.socket = listenOn(b.line.where, b.port);
        lines_.push_back(std::move(b));
    }
}

void Listener::keepLiveDesk(const std::string &users, EventLog &log) { desk_ = std::make_unique<LiveDesk>(users, log); }

Listener::~Listener() {
    for (Bound &b : lines_)
        if (b.socket >= 0) ::close(b.socket);
}

std::string Listener::address(size_t k) const { return lines_.at(k).line.where.text(lines_[k].port); }

// One run of the listener: what it keeps while it serves, and what each
// kind of event does to it. run() is the loop over them.
class Listener::Run {
  public:
    Run(Listener &listener, const ListenerSettings &settings, const NodeSettings &node, EventLog &log)
        : lines_(listener.lines_), setup_(*listener.setup_), settings_(settings), node_(node), log_(log),
          table_(settings, log), desk_(listener.desk_.get()), onReload_(listener.onReload_),
          blocks_(node.usersPath, &log) {
        setProcessTitle("board: listening (" + std::to_string(settings.nodes) + " nodes)");
    }

    void loop() {
        while (!stopListening) {
            table_.reap();
            table_.expire();
            if (hangUpAsked) reload();
            std::vector<pollfd> polled;
            for (const Bound &b : lines_) polled.push_back({b.socket, POLLIN, 0});
            const size_t gatewaysAt = polled.size();
            gateways_.watch(polled);
            const size_t childrenAt = polled.size();
            table_.watch(polled);
            const size_t deskAt = polled.size();
            if (desk_) desk_->watch(polled);
            if (::poll(polled.data(), polled.size(), 200) < 0 && errno != EINTR) break;
            // The children first: a node done before its caller redials is
            // free for them; a child that says what it may not is ended.
            table_.heard(polled, childrenAt);
            if (desk_) desk_->heard(polled, deskAt, table_);
            serveWaiting();
            gateways_.heard(polled, gatewaysAt, log_, summary_,
                            [this](int socket, size_t line, const Address &caller, const Address &peer) {
                                if (!blocked(socket, caller)) serve(socket, line, caller, peer);
                            });
            for (size_t k = 0; k < lines_.size() && !stopListening; ++k)
                if (polled[k].revents & POLLIN) accept(k);
        }
    }

    // Every node ends as a hang-up would: its plug-ins unwind, a store in
    // progress completes, the caller hears why. Then the listener, within 5 s
    // whatever the callers do.
    void stop() {
        for (Bound &b : lines_) ::close(b.socket), b.socket = -1;
        for (const Waiting &w : waiting_) ::close(w.connection);
        waiting_.clear();
        gateways_.closeAll();
        table_.stopAll(Clock::now() + std::chrono::milliseconds(4500));
    }

  private:
    // Each node reopens its own log at its next line; a line with something
    // to reload (a certificate) reloads it here, for the connections to come.
    void reload() {
        hangUpAsked = 0;
        log_.write(1, "log reopened (SIGHUP)");
        table_.signalNodes(SIGHUP);
        for (const Bound &b : lines_)
            if (b.line.kind->reload) b.line.kind->reload(setup_, log_);
        if (onReload_) onReload_();
    }

    void accept(size_t k) {
        sockaddr_storage peer{};
        socklen_t peerLength = sizeof peer;
        const int connection =
            ::accept4(lines_[k].socket, reinterpret_cast<sockaddr *>(&peer), &peerLength, SOCK_CLOEXEC);
        if (connection < 0) return;
        const Address from = Address::of(peer);
        if (blocked(connection, from)) return;  // a gateway's callers are looked at once it names them
        if (lines_[k].line.kind->pageFirst)
            servePage(connection, k, from);
        else if (inAny(settings_.proxyFrom, from))
            gateways_.add(connection, k, from);
        else
            serve(connection, k, from, from);
    }

    // The callers waiting for a node: served once one is free, told that all
    // are busy once their moment is up.
    void serveWaiting() {
        for (size_t k = 0; k < waiting_.size();) {
            Waiting w = waiting_[k];
            if (table_.nodesInUse() < table_.nodes() || Clock::now() >= w.until) {
                waiting_.erase(waiting_.begin() + static_cast<long>(k));
                serve(w.connection, w.line, w.from, w.peer, true);
            } else {
                ++k;
            }
        }
    }

    // Whether `from` is on the block list: then its connection is closed
    // before any word (logged once a minute an address).
    bool blocked(int connection, const Address &from) {
        if (!blocks_.now().blocksAddress(from, std::time(nullptr))) return false;
        ::close(connection);
        table_.turnedAway(from);
        return true;
    }

    // A caller whose address is known: capped, given a node, or turned away.
    // When every node is taken the caller waits a moment for one: a node
    // whose caller just hung up is free as soon as it sees the hang-up.
    void serve(int connection, size_t line, const Address &from, const Address &peer, bool waited = false) {
        size_t slot = 0;
        table_.reap();
        if (!waited && table_.nodesInUse() == table_.nodes() && waiting_.size() < kMostWaiting) {
            waiting_.push_back({connection, line, from, peer, Clock::now() + std::chrono::seconds(1)});
            return;
        }
        if (const Refusal refused = table_.refusalFor(from, slot); refused != Refusal::None) {
            sendAndClose(connection, refusalWords(refused));
            return;
        }
        int channel[2];
        if (!claimPair(channel)) {
            ::close(connection);
            log_.write(2, std::string("cannot start a node: ") + std::strerror(errno));
            return;
        }
        const pid_t child = fork();
        if (child == 0) {
            ::close(channel[0]);
            becomeChild(connection, channel[1]);
            std::unique_ptr<NetworkLine> opened = lines_[line].line.kind->open(setup_, connection, peer);
            opened->hearFrom(nodeEvents());
            runNode(*opened, static_cast<int>(slot) + 1, from, channel[1], lines_[line].line.kind->name);
        }
        ::close(connection);
        ::close(channel[1]);
        if (child < 0) {
            ::close(channel[0]);
            log_.write(2, std::string("cannot start a node: ") + std::strerror(errno));
            return;
        }
        table_.occupy(slot, child, channel[0], from, lines_[line].line.kind->name);
    }

    // A page-first connection: a process of its own now, a node when it claims one.
    void servePage(int connection, size_t line, const Address &peer) {
        table_.reap();
        if (!table_.pageAllowed(peer)) {
            ::close(connection);
            return;
        }
        int channel[2];
        if (!claimPair(channel)) {
            ::close(connection);
            return;
        }
        const pid_t child = fork();
        if (child == 0) {
            ::close(channel[0]);
            becomeChild(connection, channel[1]);
            setProcessTitle(std::string("board: ") + lines_[line].line.kind->name + " page");
            std::unique_ptr<NetworkLine> opened = lines_[line].line.kind->open(setup_, connection, peer);
            opened->hearFrom(nodeEvents());
            int number = 0;
            Address caller = peer;
            if (!opened->becomeCaller(pageChannel(channel[1]), number, caller)) {
                opened->finish();
                _exit(0);
            }
            runNode(*opened, number, caller, channel[1], lines_[line].line.kind->name);
        }
        ::close(connection);
        ::close(channel[1]);
        if (child < 0) {
            ::close(channel[0]);
            log_.write(2, std::string("cannot start a page connection: ") + std::strerror(errno));
            return;
        }
        table_.addPage(child, channel[0], peer, lines_[line].line.kind->name);
    }

    // A page connection's questions to the listener, over its channel, and
    // its own look at the block list.
    PageChannel pageChannel(int toListener) {
        PageChannel asks;
        asks.blocked = [this, toListener](const Address &caller) {
            if (!blocks_.now().blocksAddress(caller, std::time(nullptr))) return false;
            ClaimMessage m;
            m.kind = ClaimKind::Blocked;
            m.caller = caller;
            sendClaim(toListener, m);
            return true;
        };
        asks.named = [toListener](const Address &caller) {
            ClaimMessage m;
            m.kind = ClaimKind::Caller;
            m.caller = caller;
            auto answer = sendClaim(toListener, m) ? awaitClaim(toListener, Clock::now() + std::chrono::seconds(5))
                                                   : std::nullopt;
            return answer && answer->kind == ClaimKind::Answer && answer->refusal == Refusal::None;
        };
        asks.claim = [toListener](const Address &caller, std::string &refusal) {
            ClaimMessage m;
            m.kind = ClaimKind::Claim;
            m.caller = caller;
            auto answer = sendClaim(toListener, m) ? awaitClaim(toListener, Clock::now() + std::chrono::seconds(5))
                                                   : std::nullopt;
            if (answer && answer->kind == ClaimKind::Answer && answer->node > 0) return answer->node;
            refusal = refusalWords(answer ? answer->refusal : Refusal::Closed);
            return 0;
        };
        return asks;
    }

    // What every forked process of the listener does first: nothing of the
    // listener's kept open but its own connection and channel, and a node's
    // own signals.
    void becomeChild(int keep, int channel) {
        for (const Bound &b : lines_) ::close(b.socket);
        gateways_.closeInChild(keep);
        table_.closeInChild(channel);
        for (const Waiting &w : waiting_)
            if (w.connection != keep) ::close(w.connection);
        if (desk_) desk_->closeInChild();
        struct sigaction nodeStop {};
        nodeStop.sa_handler = onNodeStop;  // no SA_RESTART: a blocked write ends on it
        sigemptyset(&nodeStop.sa_mask);
        sigaction(SIGTERM, &nodeStop, nullptr);
        struct sigaction nodeHangUp {};
        nodeHangUp.sa_handler = onNodeHangUp;
        nodeHangUp.sa_flags = SA_RESTART;
        sigemptyset(&nodeHangUp.sa_mask);
        sigaction(SIGHUP, &nodeHangUp, nullptr);
        signal(SIGINT, SIG_IGN);
        int yes = 1;
        setsockopt(keep, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    }

    // Serves the caller on `line` as node `number` (in the child), then ends:
    // the listener hears the node is done before the caller sees the line close.
    [[noreturn]] void runNode(NetworkLine &line, int number, const Address &from, int channel, const char *kind) {
        ownNodeStatus(table_.statusOf(number), number, kind);
        openInbox(channel);
        NodeSettings mine = node_;
        mine.node = number;
        mine.address = from;
        const int status = serveCaller(line, mine);
        tellNodeDone();  // before the line's own ending (SSH closes its channel)
        line.finish();
        _exit(status);
    }

    std::vector<Bound> &lines_;
    LineSetup &setup_;
    const ListenerSettings &settings_;
    const NodeSettings &node_;
    EventLog &log_;
    struct Waiting {
        int connection;
        size_t line;
        Address from, peer;
        Clock::time_point until;
    };
    static constexpr size_t kMostWaiting = 16;
    std::vector<Waiting> waiting_;
    NodeTable table_;
    LiveDesk *desk_;
    std::function<void()> onReload_;
    BlockWatch blocks_;
    ProxyQueue gateways_;
    LogSummary summary_;
};

void Listener::catchSignals() {
    struct sigaction stop {};
    stop.sa_handler = onListenerStop;
    sigemptyset(&stop.sa_mask);
    for (int sig : {SIGTERM, SIGINT}) sigaction(sig, &stop, nullptr);
    struct sigaction hangUp {};
    hangUp.sa_handler = onListenerHangUp;
    sigemptyset(&hangUp.sa_mask);
    sigaction(SIGHUP, &hangUp, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

void Listener::run(const ListenerSettings &settings, const NodeSettings &node, EventLog &log) {
    catchSignals();
    readyCodeChecks();
    Run running(*this, settings, node, log);
    running.loop();
    running.stop();
}

}  // namespace board
