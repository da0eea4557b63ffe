// A plain TCP connection to the board on 127.0.0.1, for what no client
// would send (half a request, a header twice, a PROXY header) and for
// reading exactly what comes back.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace boardtest {

struct Raw {
    using Clock = std::chrono::steady_clock;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    explicit Raw(int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    }
    ~Raw() { ::close(fd); }
    Raw(const Raw &) = delete;
    Raw &operator=(const Raw &) = delete;
    void send(const std::string &bytes) { ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // The first bytes of the board's answer, waited for up to `within`.
    std::string answer(std::chrono::milliseconds within) {
        pollfd p{fd, POLLIN, 0};
        char buffer[4096];
        if (::poll(&p, 1, static_cast<int>(within.count())) <= 0) return "";
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
    }
    // What came until the board closed the connection, or until `within`
    // passed ("...TIMEOUT").
    std::string untilClosed(std::chrono::milliseconds within) {
        std::string got;
        const auto until = Clock::now() + within;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            pollfd p{fd, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return got + "TIMEOUT";
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return got;
            got.append(buffer, static_cast<size_t>(n));
        }
    }
};

}  // namespace boardtest
