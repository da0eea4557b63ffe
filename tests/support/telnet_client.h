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

#include "tests/support/caller_screen.h"

namespace boardtest {

// A telnet caller: libtelnet refuses every option the board offers, which a
// plain client may well do; what the board sends lands on an emulated screen.
class Client : public CallerScreen {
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
    }
    ~Client() {
        telnet_free(telnet_);
        if (fd_ >= 0) ::close(fd_);
    }
    void send(const std::string &bytes) override { telnet_send(telnet_, bytes.data(), bytes.size()); }
    void sendRaw(const std::string &bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    void hangUp() {
        ::close(fd_);
        fd_ = -1;
    }
    bool pump(std::chrono::milliseconds wait) override {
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
    bool logIn(const std::string &name, const std::string &password = "demo", std::chrono::milliseconds within = 10s) {
        if (!waitFor("Name: ", within)) return false;
        send(name + "\r\n");
        if (!waitFor("Password: ", within)) return false;
        send(password + "\r\n");  // as telnet clients end a line: CR LF (or CR NUL)
        return waitFor("to log off:", within);
    }
    bool connected() const { return connected_; }

  private:
    static void onEvent(telnet_t *, telnet_event_t *event, void *self) {
        auto *me = static_cast<Client *>(self);
        if (event->type == TELNET_EV_DATA) {
            me->take(event->data.buffer, event->data.size);
        } else if (event->type == TELNET_EV_SEND) {
            ::send(me->fd_, event->data.buffer, event->data.size, MSG_NOSIGNAL);
        }
    }
    int fd_ = -1;
    bool connected_ = false;
    telnet_t *telnet_;
};

}  // namespace boardtest
