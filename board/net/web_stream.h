// The Beast side of the web line for one kind of stream (a TCP stream, or
// TLS over it): the page until the upgrade, then the WebSocket. Included by
// the two files that build it, one kind each.
#pragma once

#include <strings.h>
#include <sys/socket.h>

#include <functional>
#include <iterator>
#include <utility>  // asio's awaitable.hpp wants std::exchange declared first

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "board/net/network_line.h"
#include "board/net/web_connection.h"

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

template <class Next>  // beast::tcp_stream, or beast::ssl_stream over it
class Stream : public WebLine::Connection {
  public:
    static constexpr bool kTls = !std::is_same_v<Next, beast::tcp_stream>;

    template <class... Args>
    Stream(const WebSettings &settings, Address peer, std::chrono::milliseconds writeLimit, int fd, Args &&...args)
        : settings_(settings), peer_(peer), writeLimit_(writeLimit), ws_(adopt(fd), std::forward<Args>(args)...) {}

    bool serveUntilUpgrade(Address &caller, const std::function<void(const Address &)> &named) override {
        // The whole connection until its upgrade lives this long, besides
        // each request's own limit: a request every few seconds holds nothing.
        lifeEnds_ = Clock::now() + settings_.pageLifetime;
        if (!handshake()) return false;
        beast::flat_buffer buffer;
        for (int n = 0; n < settings_.requestsPerConnection; ++n) {
            http::request_parser<http::empty_body> parser;
            if (!readRequest(buffer, parser)) return false;
            const http::request<http::empty_body> &request = parser.get();
            if (n == 0 && named) named(callerOf(request));
            if (!acceptable(request, parser.is_done())) return false;
            const std::string target(request.target());
            if (target.substr(0, target.find('?')) == "/ws") return upgrade(request, caller);
            if (!serveFile(request, target.substr(0, target.find('?')))) return false;
            if (!request.keep_alive()) return fail("the browser was done");
        }
        return fail("too many requests on one connection");
    }

    bool pump(std::deque<unsigned char> &in, Clock::time_point until) override {
        if (closed) return false;
        // A ping now and then: a gateway in front cuts a line that says
        // nothing for a minute. Its pong is no key of the caller's.
        if (upgraded_ && Clock::now() - lastSent_ >= kPingEvery) {
            lastSent_ = Clock::now();
            if (!run([&](auto h) { ws_.async_ping({}, h); }, Clock::now() + writeLimit_))
                return !fail("the caller took nothing of what was sent for too long");
        }
        if (!reading_) {
            reading_ = true;
            ws_.async_read(readBuffer_, [this, &in](beast::error_code ec, std::size_t size) {
                reading_ = false;
                if (ec) {
                    closed = true;
                    why = ec == websocket::error::closed ? "the caller hung up" : "the line broke: " + ec.message();
                    return;
                }
                const auto *bytes = static_cast<const unsigned char *>(readBuffer_.data().data());
                in.insert(in.end(), bytes, bytes + size);
                readBuffer_.consume(size);
            });
        }
        if (ioc_.stopped()) ioc_.restart();
        ioc_.poll();  // what has come already, even with no time to wait
        while (reading_ && !closed) {
            if (ioc_.stopped()) ioc_.restart();
            const auto now = Clock::now();
            if (now >= until) break;
            ioc_.run_one_for(until - now);
        }
        return !closed;
    }

    bool send(std::string_view bytes, Clock::time_point until) override {
        if (closed) return false;
        lastSent_ = Clock::now();
        return run([&](auto h) { ws_.async_write(asio::buffer(bytes.data(), bytes.size()), h); }, until) ||
            fail("the caller took nothing of what was sent for too long");
    }

    void close() override {
        if (closed) return;
        if (ws_.is_open())
            run([&](auto h) { ws_.async_close(websocket::close_code::normal, h); },
                Clock::now() + std::chrono::seconds(1));
        closed = true;
    }

  private:
    Clock::time_point requestDeadline() const { return std::min(Clock::now() + settings_.requestLimit, lifeEnds_); }

    bool handshake() {
        if constexpr (kTls) {
            if (!run([&](auto h) { ws_.next_layer().async_handshake(Next::server, h); }, requestDeadline()))
                return fail("no TLS handshake in time or a bad one");
        }
        return true;
    }

    // The whole request within the limit, however slowly it drips.
    bool readRequest(beast::flat_buffer &buffer, http::request_parser<http::empty_body> &parser) {
        parser.header_limit(8192);
        if (!run([&](auto h) { http::async_read_header(ws_.next_layer(), buffer, parser, h); }, requestDeadline()))
            return fail("the browser sent no whole request in time");
        return true;
    }

    // GET only, without a body, for a host of ours named once: anything else
    // is answered and ends the connection.
    bool acceptable(const http::request<http::empty_body> &request, bool whole) {
        if (request.method() != http::verb::get || !whole) {
            answer(request, http::status::method_not_allowed, "Only GET is served here.\n");
            return fail("a request other than GET");
        }
        const auto hosts = request.equal_range(http::field::host);
        if (std::distance(hosts.first, hosts.second) != 1) {
            answer(request, http::status::bad_request, "One Host, please.\n");
            return fail("a request with no Host or more than one");
        }
        const std::string host(request[http::field::host]);
        if (hostName(host).empty()) {
            answer(request, http::status::bad_request, "That Host is not a name and port.\n");
            return fail("a request with a bad Host");
        }
        if (!hostAllowed(host, settings_.origins)) {
            answer(request, http::status::misdirected_request, "This board is not served under that name.\n");
            return fail("a request for another host");
        }
        return true;
    }

    // The page's own origin only (either scheme: a TLS proxy may stand in
    // front): no other site opens a line from a caller's browser.
    bool upgrade(const http::request<http::empty_body> &request, Address &caller) {
        const std::string host(request[http::field::host]), origin(request[http::field::origin]);
        if (!websocket::is_upgrade(request) || (origin != "http://" + host && origin != "https://" + host)) {
            answer(request, http::status::forbidden, "Forbidden.\n");
            return fail("an upgrade from another origin (\"" + origin.substr(0, 80) + "\")");
        }
        caller = callerOf(request);
        websocket::permessage_deflate noCompression;
        noCompression.server_enable = false;
        ws_.set_option(noCompression);
        ws_.read_message_max(settings_.largestFrame);
        ws_.binary(true);
        ws_.set_option(websocket::stream_base::decorator([](websocket::response_type &response) {
            // Beast names itself and its version unless a value is there:
            // an empty one tells nobody what serves the board.
            response.set(http::field::server, "");
            for (const auto &[name, value] : WebPage::headers()) response.set(name, value);
        }));
        if (!run([&](auto h) { ws_.async_accept(request, h); }, requestDeadline()))
            return fail("the WebSocket handshake failed");
        upgraded_ = true;
        lastSent_ = Clock::now();
        return true;
    }

    bool serveFile(const http::request<http::empty_body> &request, const std::string &path) {
        const PageFile *file = settings_.page->find(path);
        if (!file) return answer(request, http::status::not_found, "Not found.\n");
        return answer(request, http::status::ok, file->bytes, file);
    }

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
            if (now >= until || (lineStopAsked() && !upgraded_)) {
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

    bool answer(const http::request<http::empty_body> &request, http::status status, const std::string &body,
                const PageFile *file = nullptr) {
        http::response<http::string_body> response{status, request.version()};
        response.set(http::field::content_type, file ? file->type : "text/plain; charset=utf-8");
        response.set(http::field::cache_control,
                     file && file->versioned ? "public, max-age=31536000, immutable" : "no-cache");
        for (const auto &[name, value] : WebPage::headers()) response.set(name, value);
        response.keep_alive(request.keep_alive() && status == http::status::ok);
        response.body() = body;
        response.prepare_payload();
        return run([&](auto h) { http::async_write(ws_.next_layer(), response, h); }, Clock::now() + writeLimit_);
    }

    // The caller's address: the peer's, or behind a --proxy-from gateway the
    // rightmost X-Forwarded-For entry (every such line joined in order, as a
    // gateway may add one of its own) that is not itself a gateway. An entry
    // that is no address, or a gateway that names nobody, makes the caller
    // unknown: never the gateway, never one the caps pass over.
    Address callerOf(const http::request<http::empty_body> &request) const {
        if (!inAny(settings_.proxyFrom, peer_)) return peer_;
        std::string forwarded;
        for (auto [line, end] = request.equal_range("X-Forwarded-For"); line != end; ++line)
            forwarded += (forwarded.empty() ? "" : ",") + std::string(line->value());
        Address caller = peer_;
        for (size_t end = forwarded.size(); inAny(settings_.proxyFrom, caller);) {
            if (end == 0) return Address::unknownCaller();
            const size_t comma = end > 0 ? forwarded.rfind(',', end - 1) : std::string::npos;
            const size_t from = comma == std::string::npos ? 0 : comma + 1;
            auto entry = Address::parse(trim(std::string_view(forwarded).substr(from, end - from)));
            if (!entry || entry->unknown) return Address::unknownCaller();
            caller = *entry;
            end = comma == std::string::npos ? 0 : comma;
        }
        return caller;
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
