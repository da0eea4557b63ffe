// The Beast side of the web line for one kind of stream (a TCP stream, or
// TLS over it): the page until the upgrade (web_stream_http.h), then the
// WebSocket (web_stream_socket.h); web_stream_kinds.h says how they are
// built.
#pragma once

#include <poll.h>
#include <strings.h>
#include <sys/socket.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <utility>  // asio's awaitable.hpp wants std::exchange declared first

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "board/lines/network_line.h"
#include "board/lines/web_connection.h"

namespace board::web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// A Host header's name part, without its port: "[::1]:80" -> "::1"; empty
// when its port is no number.
inline std::string hostName(const std::string &host) {
    auto port = [](const std::string &p) {
        return p.empty() || (p.size() <= 5 && p.find_first_not_of("0123456789") == std::string::npos);
    };
    if (!host.empty() && host[0] == '[') {
        const size_t close = host.find(']');
        if (close == std::string::npos) return "";
        const std::string rest = host.substr(close + 1);
        if (!rest.empty() && (rest[0] != ':' || !port(rest.substr(1)) || rest.size() == 1)) return "";
        return host.substr(1, close - 1);
    }
    const size_t colon = host.rfind(':');
    if (colon == std::string::npos) return host;
    const std::string p = host.substr(colon + 1);
    return p.empty() || !port(p) ? std::string() : host.substr(0, colon);
}

// An address or "localhost" can't be rebound by anyone's DNS; any other
// name must be one the sysop gave.
inline bool hostAllowed(const std::string &host, const std::vector<std::string> &origins) {
    const std::string name = hostName(host);
    if (name.empty()) return false;
    if (Address::parse(name) || strcasecmp(name.c_str(), "localhost") == 0) return true;
    for (const std::string &o : origins)
        if (strcasecmp(o.c_str(), name.c_str()) == 0) return true;
    return false;
}

inline std::string trim(std::string_view s) {
    const size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
    return a == std::string_view::npos ? std::string() : std::string(s.substr(a, b - a + 1));
}

inline constexpr auto kPingEvery = std::chrono::seconds(30);
inline constexpr int kSendBuffer = 32 * 1024;
inline constexpr uint64_t kLargestApiBody = 1024 * 1024;

template <class Next>  // beast::tcp_stream, or beast::ssl_stream over it
class Stream : public WebConnection {
  public:
    static constexpr bool kTls = !std::is_same_v<Next, beast::tcp_stream>;

    template <class... Args>
    Stream(const WebSettings &settings, Address peer, std::chrono::milliseconds writeLimit, int fd, Args &&...args)
        : settings_(settings), peer_(peer), writeLimit_(writeLimit), ws_(adopt(fd), std::forward<Args>(args)...) {}

    bool serveUntilUpgrade(Address &caller, const PageChannel &channel) override;
    bool pump(std::deque<unsigned char> &in, Clock::time_point until) override;
    bool send(std::string_view bytes, Clock::time_point until) override;
    void close() override;

  private:
    // The page's half (web_stream_http.h); answer and callerOf serve the
    // upgrade too.
    bool answer(const http::request<http::string_body> &request, http::status status, const std::string &body,
                const PageFile *file = nullptr, const std::string &encoding = "");
    Address callerOf(const http::request<http::string_body> &request) const;
    bool handshake();
    bool readRequest(beast::flat_buffer &buffer, http::request_parser<http::string_body> &parser);
    bool acceptable(const http::request<http::string_body> &request, bool whole, bool api);
    bool serveFile(const http::request<http::string_body> &request, const std::string &path);
    bool tooLarge(const http::request<http::string_body> &request);
    bool serveApi(http::request_parser<http::string_body> &parser, beast::flat_buffer &buffer, const Address &caller);
    // The socket's half (web_stream_socket.h), with pump, send and close.
    bool upgrade(const http::request<http::string_body> &request, Address &caller);

    Clock::time_point requestDeadline() const { return std::min(Clock::now() + settings_.requestLimit, lifeEnds_); }

    tcp::socket adopt(int fd) {
        // A small send buffer: a caller who stops reading stops our writes
        // soon, and the write limit hangs them up (not after megabytes).
        int buffer = kSendBuffer;
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
        sockaddr_storage local{};
        socklen_t length = sizeof local;
        getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length);
        tcp::socket socket(ioc_);
        socket.assign(local.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd);
        return socket;
    }

    bool fail(const std::string &reason) {
        closed = true;
        why = reason;
        return false;
    }

    // Starts an operation and serves until it ends or `until` passes (then
    // the connection is closed: nothing waits on a caller for ever).
    template <class Start>
    bool run(Start start, Clock::time_point until) {
        bool done = false;
        beast::error_code result;
        start([&](beast::error_code ec, auto &&...) {
            result = ec;
            done = true;
        });
        while (!done) {  // NOLINT(bugprone-infinite-loop): the handler, run by the io_context, sets it
            if (ioc_.stopped()) ioc_.restart();
            const auto now = Clock::now();
            // A stop ends a page connection at once, as a deadline would.
            if (now >= until || (!upgraded_ && stopAsked())) {
                beast::error_code ignored;
                beast::get_lowest_layer(ws_).socket().close(ignored);
                while (!done) {  // NOLINT(bugprone-infinite-loop): as above
                    if (ioc_.stopped()) ioc_.restart();
                    ioc_.run_one();
                }
                closed = true;
                return false;
            }
            ioc_.run_one_for(std::min<Clock::duration>(until - now, std::chrono::milliseconds(250)));
        }
        if (result) {
            closed = true;
            why = result.message();
        }
        return !result;
    }

    const WebSettings &settings_;
    Address peer_;
    std::chrono::milliseconds writeLimit_;
    asio::io_context ioc_{1};
    websocket::stream<Next> ws_;
    beast::flat_buffer readBuffer_;
    bool reading_ = false;
    bool upgraded_ = false;  // a caller's line now, no longer a page connection
    Clock::time_point lifeEnds_ = Clock::time_point::max();
    Clock::time_point lastSent_{};  // the last write or ping: a gateway cuts a silent line
};

}  // namespace board::web
