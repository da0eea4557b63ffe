// A telnet caller for the tests and benchmarks of the telnet board: it
// speaks telnet through libtelnet and reads its screen back.
#pragma once

#include <arpa/inet.h>
#include <libtelnet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/board_support.h"

namespace boardtest {

using namespace std::chrono_literals;

// A telnet caller: libtelnet refuses every option the board offers, which a
// plain client may well do; what the board sends lands on an emulated screen.
class Client {
  public:
    // On 127.0.0.1, or on `host` ("::1"); `receiveBuffer` bytes at most
    // taken in by the kernel for us when not 0 (a caller who reads slowly).
    explicit Client(int port, const std::string &host = "127.0.0.1", int receiveBuffer = 0) {
        const bool v6 = host.find(':') != std::string::npos;
        fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        if (v6) {
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_port = htons(static_cast<uint16_t>(port));
            inet_pton(AF_INET6, host.c_str(), &a.sin6_addr);
            connected_ = ::connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        } else {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(port));
            inet_pton(AF_INET, host.c_str(), &a.sin_addr);
            connected_ = ::connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        }
        static const telnet_telopt_t none[] = {{-1, 0, 0}};
        telnet_ = telnet_init(none, onEvent, 0, this);
        screen_.cp437 = true;  // no answer to the cursor report: the board picks CP437
    }
    ~Client() {
        telnet_free(telnet_);
        if (fd_ >= 0) ::close(fd_);
    }
    void send(const std::string &bytes) { telnet_send(telnet_, bytes.data(), bytes.size()); }
    void sendRaw(const std::string &bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    void hangUp() {
        ::close(fd_);
        fd_ = -1;
    }
    // Reads for up to `wait`; false when the board closed the line.
    bool pump(std::chrono::milliseconds wait) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return true;
        char buffer[8192];
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) {
            closed_ = true;
            return false;
        }
        telnet_recv(telnet_, buffer, static_cast<size_t>(n));
        return true;
    }
    // Waits until the received text (raw) holds `text`, or the screen shows it.
    bool waitFor(const std::string &text, std::chrono::milliseconds within = 10s) {
        auto until = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < until) {
            if (received_.find(text, seen_) != std::string::npos || screenText().find(text) != std::string::npos) {
                seen_ = received_.size();
                return true;
            }
            if (!pump(50ms)) return received_.find(text, seen_) != std::string::npos;
        }
        return false;
    }
    bool waitClosed(std::chrono::milliseconds within = 10s) {
        auto until = std::chrono::steady_clock::now() + within;
        while (!closed_ && std::chrono::steady_clock::now() < until) pump(50ms);
        return closed_;
    }
    std::string screenText() const {
        std::string s;
        for (auto &row : screen_.cell) {
            for (auto &c : row) s += c;
            s += '\n';
        }
        return s;
    }
    bool logIn(const std::string &name, const std::string &password = "demo", std::chrono::milliseconds within = 10s) {
        if (!waitFor("Name: ", within)) return false;
        send(name + "\r\n");
        if (!waitFor("Password: ", within)) return false;
        send(password + "\r\n");  // as telnet clients end a line: CR LF (or CR NUL)
        return waitFor("to log off:", within);
    }
    // Alt-E at the prompt, then the editor's first screen.
    bool openEditor(std::chrono::milliseconds within = 10s) {
        send(
            "\x1b"
            "e");
        return waitFor("Current User Number : 1", within);
    }
    bool connected() const { return connected_; }
    // Answer the board's character-set probe as a UTF-8 terminal does (no
    // second's wait for the answer that never comes).
    void answerProbe() { answersProbe_ = true; }
    // Row `row` (1-based) of the screen as the caller sees it.
    std::string row(int row) const {
        std::string s;
        for (auto &c : screen_.cell[row - 1]) s += c;
        return s;
    }
    const std::string &received() const { return received_; }

  private:
    static void onEvent(telnet_t *, telnet_event_t *event, void *self) {
        auto *me = static_cast<Client *>(self);
        if (event->type == TELNET_EV_DATA) {
            me->received_.append(event->data.buffer, event->data.size);
            me->screen_.feed(std::string(event->data.buffer, event->data.size));
            // A terminal that shows UTF-8 answers the board's probe at once.
            if (me->answersProbe_ &&
                std::string(event->data.buffer, event->data.size).find("\x1b[6n") != std::string::npos) {
                me->screen_.cp437 = false;
                telnet_send(me->telnet_, "\x1b[1;2R", 6);
            }
        } else if (event->type == TELNET_EV_SEND) {
            ::send(me->fd_, event->data.buffer, event->data.size, MSG_NOSIGNAL);
        }
    }
    int fd_ = -1;
    bool connected_ = false, closed_ = false;
    telnet_t *telnet_;
    Emulator screen_;
    std::string received_;
    size_t seen_ = 0;
    bool answersProbe_ = false;
};

}  // namespace boardtest
