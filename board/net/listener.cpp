#include "board/net/listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

namespace board {
namespace {

volatile std::sig_atomic_t stopListening = 0;
void onListenerStop(int) { stopListening = 1; }
void onNodeStop(int) { requestLineStop(); }

}  // namespace

Listener::Listener(std::vector<LineSpec> lines) {
    for (LineSpec &spec : lines) {
        Bound b;
        b.spec = std::move(spec);
        const std::string where = b.spec.host + ":" + std::to_string(b.spec.port);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(b.spec.port));
        if (inet_pton(AF_INET, b.spec.host.c_str(), &address.sin_addr) != 1)
            throw ListenError("cannot listen on " + where + ": not an IPv4 address");
        b.socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int yes = 1;
        if (b.socket >= 0) setsockopt(b.socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (b.socket < 0 || ::bind(b.socket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::listen(b.socket, 64) != 0) {
            std::string why = std::strerror(errno);
            if (b.socket >= 0) ::close(b.socket);
            throw ListenError("cannot listen on " + where + ": " + why);
        }
        socklen_t length = sizeof address;
        getsockname(b.socket, reinterpret_cast<sockaddr *>(&address), &length);
        b.port = ntohs(address.sin_port);
        lines_.push_back(std::move(b));
    }
}

Listener::~Listener() {
    for (Bound &b : lines_)
        if (b.socket >= 0) ::close(b.socket);
}

std::string Listener::address(size_t k) const { return lines_.at(k).spec.host + ":" + std::to_string(lines_[k].port); }

void Listener::run(int nodes, const NodeSettings &node, EventLog &log) {
    struct sigaction stop {};
    stop.sa_handler = onListenerStop;
    sigemptyset(&stop.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &stop, nullptr);
    signal(SIGPIPE, SIG_IGN);

    std::vector<pid_t> slots(static_cast<size_t>(nodes), 0);
    auto reap = [&] {
        int status = 0;
        for (pid_t pid; (pid = waitpid(-1, &status, WNOHANG)) > 0;)
            for (size_t i = 0; i < slots.size(); ++i)
                if (slots[i] == pid) {
                    slots[i] = 0;
                    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                        log.write(2,
                                  "node " + std::to_string(i + 1) + " ended abnormally (status " +
                                      std::to_string(status) + ")");
                }
    };
    std::vector<pollfd> polled;
    for (const Bound &b : lines_) polled.push_back({b.socket, POLLIN, 0});
    while (!stopListening) {
        reap();
        if (::poll(polled.data(), polled.size(), 200) <= 0) continue;
        for (size_t k = 0; k < polled.size() && !stopListening; ++k) {
            if (!(polled[k].revents & POLLIN)) continue;
            sockaddr_in peer{};
            socklen_t peerLength = sizeof peer;
            int connection =
                ::accept4(lines_[k].socket, reinterpret_cast<sockaddr *>(&peer), &peerLength, SOCK_CLOEXEC);
            if (connection < 0) continue;
            char text[INET_ADDRSTRLEN] = "?";
            inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
            const std::string from = text;
            reap();
            size_t slot = 0;
            while (slot < slots.size() && slots[slot] != 0) ++slot;
            if (slot == slots.size()) {
                static const char busy[] = "All nodes are busy, call again later.\r\n";
                ssize_t ignored = ::send(connection, busy, sizeof busy - 1, MSG_NOSIGNAL);
                (void)ignored;
                ::close(connection);
                log.write(1, "caller from " + from + " turned away: all nodes are busy");
                continue;
            }
            pid_t child = fork();
            if (child == 0) {
                for (const Bound &b : lines_) ::close(b.socket);
                struct sigaction nodeStop {};
                nodeStop.sa_handler = onNodeStop;
                sigemptyset(&nodeStop.sa_mask);
                for (int sig : {SIGTERM, SIGHUP}) sigaction(sig, &nodeStop, nullptr);
                signal(SIGINT, SIG_IGN);
                NodeSettings mine = node;
                mine.node = static_cast<int>(slot) + 1;
                mine.address = from;
                std::unique_ptr<NetworkLine> line = lines_[k].spec.open(connection);
                _exit(serveCaller(*line, mine));
            }
            ::close(connection);
            if (child < 0) {
                log.write(2, std::string("cannot start a node: ") + std::strerror(errno));
                continue;
            }
            slots[slot] = child;
        }
    }

    // Every node ends as a hang-up would: its plug-ins unwind, a store in
    // progress completes. Then the listener.
    for (Bound &b : lines_) ::close(b.socket), b.socket = -1;
    for (pid_t pid : slots)
        if (pid) ::kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        reap();
        bool left = false;
        for (pid_t pid : slots) left = left || pid != 0;
        if (!left) break;
        if (std::chrono::steady_clock::now() > deadline) {
            for (pid_t pid : slots)
                if (pid) ::kill(pid, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace board
