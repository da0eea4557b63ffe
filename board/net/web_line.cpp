/*
 * Serves the board's web page over HTTP, plain or under TLS, and turns a WebSocket opened at /ws
 * into a caller's line. becomeCaller() comes first: it answers page requests until the upgrade and
 * then claims a node; after that await() and write() carry the terminal's bytes as WebSocket
 * messages. Asio's asynchronous calls are driven from inside each method on the connection's own
 * io_context, so to WebLine they look like blocking calls with a time limit. Once the connection
 * is closed it stays so, and its `why` becomes the text of the CallerGone that ends the call.
 */
#include "board/net/web_line.h"

#include <strings.h>
#include <sys/socket.h>

#include <utility>  // asio's awaitable.hpp wants std::exchange declared first

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "board/terminal/caller.h"

namespace board {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

std::shared_ptr<asio::ssl::context> loadWebTls(const std::string &cert, const std::string &key) {
    auto tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    // With the older protocols switched off, TLS 1.2 is the lowest a browser can use.
    tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                     asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1 |
                     asio::ssl::context::single_dh_use);
    beast::error_code ec;
    tls->use_certificate_chain_file(cert, ec);
    if (ec) throw std::runtime_error(cert + ": not a PEM certificate chain: " + ec.message());
    // Loaded after the certificate, so that OpenSSL can refuse a key that doesn't belong to it
    // here, at the start, and not at the first handshake.
    tls->use_private_key_file(key, asio::ssl::context::pem, ec);
    if (ec) throw std::runtime_error(key + ": not a PEM private key for it: " + ec.message());
    return tls;
}

namespace {

// A Host header's name part, without its port: "[::1]:80" -> "::1".
std::string hostName(const std::string &host) {
    if (!host.empty() && host[0] == '[') {
        const size_t close = host.find(']');
        // A bracket never closed gives an empty name, which hostAllowed() refuses.
        return close == std::string::npos ? std::string() : host.substr(1, close - 1);
    }
    const size_t colon = host.rfind(':');
    return colon == std::string::npos ? host : host.substr(0, colon);
}

// An address or "localhost" can't be rebound by anyone's DNS; any other
// name must be one the sysop gave.
bool hostAllowed(const std::string &host, const std::vector<std::string> &origins) {
    const std::string name = hostName(host);
    // Covers a request with no Host header, whose value reads as empty.
    if (name.empty()) return false;
    if (Address::parse(name) || strcasecmp(name.c_str(), "localhost") == 0) return true;
    // Compared without the port and in any case, as host names have none.
    for (const std::string &o : origins)
        if (strcasecmp(o.c_str(), name.c_str()) == 0) return true;
    return false;
}

std::string trim(std::string_view s) {
    const size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
    return a == std::string_view::npos ? std::string() : std::string(s.substr(a, b - a + 1));
}

}  // namespace

// What WebLine needs from a connection, whichever stream lies under it. A method that returns
// false leaves `closed` set and the reason in `why`.
struct WebLine::Connection {
    virtual ~Connection() = default;
    // The page until the upgrade: true once the WebSocket is open, with the
    // caller's address in `caller`.
    virtual bool serveUntilUpgrade(Address &caller) = 0;
    // Waits until `until` for bytes into `in`; false once the line is closed.
    virtual bool pump(std::deque<unsigned char> &in, Clock::time_point until) = 0;
    virtual bool send(std::string_view bytes, Clock::time_point until) = 0;
    virtual void close() = 0;
    bool closed = false;
    std::string why = "the caller hung up";
};

namespace {

// Both kinds of connection in one class. Page requests are read and answered on ws_.next_layer(),
// beneath the WebSocket; after the upgrade everything goes through ws_ itself. Each operation but
// the WebSocket read is started and finished within run().
template <class Next>  // beast::tcp_stream, or beast::ssl_stream over it
class Stream : public WebLine::Connection {
  public:
    // Tested with if constexpr, because a plain tcp_stream has no handshake to call and the code
    // must not be compiled for it.
    static constexpr bool kTls = !std::is_same_v<Next, beast::tcp_stream>;

    template <class... Args>
    Stream(const WebSettings &settings, Address peer, std::chrono::milliseconds writeLimit, int fd, Args &&...args)
        : settings_(settings), peer_(peer), writeLimit_(writeLimit), ws_(adopt(fd), std::forward<Args>(args)...) {}

    bool serveUntilUpgrade(Address &caller) override {
        if constexpr (kTls) {
            if (!run([&](auto h) { ws_.next_layer().async_handshake(asio::ssl::stream_base::server, h); },
                     Clock::now() + settings_.requestLimit))
                return fail("no TLS handshake in time or a bad one");
        }
        // Shared by all requests of the connection, since one read may bring the start of the next
        // request along.
        beast::flat_buffer buffer;
        for (int n = 0; n < settings_.requestsPerConnection; ++n) {
            http::request_parser<http::empty_body> parser;
            // A header beyond 8192 bytes fails the read and ends the connection.
            parser.header_limit(8192);
            // The whole request within the limit, however slowly it drips.
            if (!run([&](auto h) { http::async_read_header(ws_.next_layer(), buffer, parser, h); },
                     Clock::now() + settings_.requestLimit))
                return fail("the browser sent no whole request in time");
            const http::request<http::empty_body> &request = parser.get();
            // GET only, and no body: anything else ends the connection.
            if (request.method() != http::verb::get || !parser.is_done()) {
                answer(request, http::status::method_not_allowed, "Only GET is served here.\n");
                return fail("a request other than GET");
            }
            const std::string host(request[http::field::host]);
            if (!hostAllowed(host, settings_.origins)) {
                answer(request, http::status::misdirected_request, "This board is not served under that name.\n");
                return fail("a request for another host");
            }
            const std::string target(request.target());
            // The query is cut off: "/ws?a=1" is looked up as "/ws", and a target without "?"
            // stays whole.
            const std::string path = target.substr(0, target.find('?'));
            if (path == "/ws") {
                const std::string origin(request[http::field::origin]);
                // The page's own origin only (either scheme: a TLS proxy may
                // stand in front): no other site opens a line from a
                // caller's browser.
                if (!websocket::is_upgrade(request) || (origin != "http://" + host && origin != "https://" + host)) {
                    answer(request, http::status::forbidden, "Forbidden.\n");
                    return fail("an upgrade from another origin (\"" + origin.substr(0, 80) + "\")");
                }
                caller = callerOf(request);
                websocket::permessage_deflate noCompression;
                noCompression.server_enable = false;
                ws_.set_option(noCompression);
                ws_.read_message_max(settings_.largestFrame);
                // Terminal bytes need not be valid UTF-8, which a WebSocket text message would
                // have to be.
                ws_.binary(true);
                ws_.set_option(websocket::stream_base::decorator([](websocket::response_type &response) {
                    for (const auto &[name, value] : WebPage::headers()) response.set(name, value);
                }));
                if (!run([&](auto h) { ws_.async_accept(request, h); }, Clock::now() + settings_.requestLimit))
                    return fail("the WebSocket handshake failed");
                // Set only now, so until the handshake is through a stop request still cuts the
                // connection off at once.
                upgraded_ = true;
                return true;
            }
            const PageFile *file = settings_.page->find(path);
            if (!file) {
                if (!answer(request, http::status::not_found, "Not found.\n")) return false;
            } else if (!answer(request, http::status::ok, file->bytes, file)) {
                return false;
            }
            if (!request.keep_alive()) return fail("the browser was done");
        }
        return fail("too many requests on one connection");
    }

    bool pump(std::deque<unsigned char> &in, Clock::time_point until) override {
        if (closed) return false;
        // One read at a time: it may outlast this call when `until` passes first, and a later call
        // then goes on waiting for the same one instead of starting another.
        if (!reading_) {
            reading_ = true;
            // The handler writes to `in` whenever it runs, perhaps during a later send() or
            // close(), so each call must pass the same queue and it must live as long as the read.
            ws_.async_read(readBuffer_, [this, &in](beast::error_code ec, std::size_t size) {
                reading_ = false;
                if (ec) {
                    closed = true;
                    why = ec == websocket::error::closed ? "the caller hung up" : "the line broke: " + ec.message();
                    return;
                }
                // A flat_buffer keeps its bytes in one piece, so a single pointer reaches the
                // whole message.
                const auto *bytes = static_cast<const unsigned char *>(readBuffer_.data().data());
                in.insert(in.end(), bytes, bytes + size);
                readBuffer_.consume(size);
            });
        }
        // An io_context that ran out of work is stopped and would run nothing more until
        // restarted.
        if (ioc_.stopped()) ioc_.restart();
        ioc_.poll();  // what has come already, even with no time to wait
        // Left as soon as one message is in, the line closes or the time is up. The result is true
        // even if nothing came; the caller looks at `in`.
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
        return run([&](auto h) { ws_.async_write(asio::buffer(bytes.data(), bytes.size()), h); }, until) ||
            fail("the caller took nothing of what was sent for too long");
    }

    void close() override {
        if (closed) return;
        // The closing handshake gets one second; a connection that never became a WebSocket is
        // only marked closed, and its socket goes when the object does.
        if (ws_.is_open())
            run([&](auto h) { ws_.async_close(websocket::close_code::normal, h); },
                Clock::now() + std::chrono::seconds(1));
        closed = true;
    }

  private:
    // Takes over the descriptor, which the socket closes from here on. Asio must be told the
    // address family, so it is read from the socket's own local address.
    tcp::socket adopt(int fd) {
        sockaddr_storage local{};
        socklen_t length = sizeof local;
        getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length);
        tcp::socket socket(ioc_);
        socket.assign(local.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd);
        return socket;
    }

    // Returns false so that a caller can close, give the reason and leave in one statement.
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
        // The handler refers to this call's locals, and the operations started here refer to those
        // of the calling method (buffer, parser, response). That holds because run() never returns
        // before the handler has run.
        start([&](beast::error_code ec, auto &&...) {
            result = ec;
            done = true;
        });
        while (!done) {
            if (ioc_.stopped()) ioc_.restart();
            const auto now = Clock::now();
            // A stop ends a page connection at once, as a deadline would.
            if (now >= until || (lineStopAsked() && !upgraded_)) {
                beast::error_code ignored;
                beast::get_lowest_layer(ws_).socket().close(ignored);
                // Closing the socket makes the operation end with an error, but its handler still
                // has to be run before the locals it writes to go away.
                while (!done) {
                    if (ioc_.stopped()) ioc_.restart();
                    ioc_.run_one();
                }
                closed = true;
                return false;
            }
            // Slices of at most 250 ms, so a stop request is noticed soon although no network
            // event announces it.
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
        // A versioned file may be kept for 365 days (31536000 seconds) without asking again;
        // anything else must be checked with the board before each use.
        response.set(http::field::cache_control,
                     file && file->versioned ? "public, max-age=31536000, immutable" : "no-cache");
        for (const auto &[name, value] : WebPage::headers()) response.set(name, value);
        response.keep_alive(request.keep_alive() && status == http::status::ok);
        response.body() = body;
        // After the body is set, since this works out the Content-Length from it.
        response.prepare_payload();
        return run([&](auto h) { http::async_write(ws_.next_layer(), response, h); }, Clock::now() + writeLimit_);
    }

    // The caller's address: the peer's, or behind a --proxy-from gateway the
    // rightmost X-Forwarded-For entry that is not itself such a gateway.
    Address callerOf(const http::request<http::empty_body> &request) const {
        // Anyone can write this header, so it counts only when the connection itself comes from a
        // listed gateway.
        if (!inAny(settings_.proxyFrom, peer_)) return peer_;
        const std::string forwarded(request["X-Forwarded-For"]);
        Address caller = peer_;
        size_t end = forwarded.size();
        // Walks the list from the right, past the gateways. With gateways P1 and P2, peer P1 and
        // "A, B, P2", it takes P2, then B, and stops there; A is whatever B claimed and is never
        // read.
        while (end > 0 && inAny(settings_.proxyFrom, caller)) {
            const size_t comma = forwarded.rfind(',', end - 1);
            const size_t from = comma == std::string::npos ? 0 : comma + 1;
            auto entry = Address::parse(trim(std::string_view(forwarded).substr(from, end - from)));
            if (!entry) break;  // not an address: believe nothing further left
            caller = *entry;
            if (comma == std::string::npos) break;
            end = comma;
        }
        return caller;
    }

    // A reference: the settings must outlive the connection.
    const WebSettings &settings_;
    Address peer_;
    std::chrono::milliseconds writeLimit_;
    // Declared before ws_, because adopt() builds the socket on it while ws_ is being initialised,
    // and because ws_ must be destroyed first.
    asio::io_context ioc_{1};
    websocket::stream<Next> ws_;
    // A member and not a local of pump(), as a pending read goes on using it between calls.
    beast::flat_buffer readBuffer_;
    bool reading_ = false;
    bool upgraded_ = false;  // a caller's line now, no longer a page connection
};

}  // namespace

// The connection takes the socket. The write limit is kept twice: the connection's copy bounds
// page answers, this one the terminal's output.
WebLine::WebLine(int socket, const WebSettings &settings, Address peer, std::chrono::milliseconds writeLimit)
    : writeLimit_(writeLimit) {
    if (settings.tls)
        connection_ = std::make_unique<Stream<beast::ssl_stream<beast::tcp_stream>>>(settings, peer, writeLimit, socket,
                                                                                     *settings.tls);
    else
        connection_ = std::make_unique<Stream<beast::tcp_stream>>(settings, peer, writeLimit, socket);
}

// Defined here, where Connection is a complete type, as the unique_ptr needs that to delete it.
WebLine::~WebLine() = default;

bool WebLine::becomeCaller(const NodeClaim &claim, int &node, Address &caller) {
    if (!connection_->serveUntilUpgrade(caller)) return false;
    std::string refusal;
    // Claimed only after the upgrade, so a browser that merely loads the page takes no node.
    node = claim(caller, refusal);
    if (node > 0) return true;
    // The refusal goes out over the open WebSocket, so the caller reads it in the terminal; one
    // second is all it may take.
    connection_->send(refusal, Clock::now() + std::chrono::seconds(1));
    connection_->close();
    return false;
}

std::optional<int> WebLine::start(LoginDesk &) {
    // The handshake is already done in becomeCaller(), so all that is left is to notice a line
    // that closed since.
    if (connection_->closed) throw CallerGone(connection_->why);
    return std::nullopt;
}

void WebLine::closing() { connection_->close(); }

void WebLine::await(Clock::time_point until) {
    connection_->pump(in_, until);
    // Copied once, so the first reason stands. fill() looks at closed_ only when in_ is empty, so
    // bytes that came before the hang-up are still read.
    if (connection_->closed && !closed_) {
        closed_ = true;
        closedWhy_ = connection_->why;
    }
}

void WebLine::write(std::string_view bytes) {
    if (closed_ || connection_->closed) throw CallerGone(closed_ ? closedWhy_ : connection_->why);
    if (lineStopAsked() && !stopping_) {
        stopping_ = true;  // the goodbye may wait a moment only
        writeLimit_ = std::chrono::milliseconds(500);
    }
    // The limit applies to each write anew, not to the call as a whole.
    if (!connection_->send(bytes, Clock::now() + writeLimit_)) throw CallerGone(connection_->why);
}

bool WebLine::hungUp() {
    if (lineStopAsked() || closed_ || connection_->closed) return true;
    // With no time to wait this only collects what has already come, so a hang-up is noticed
    // without blocking.
    connection_->pump(in_, Clock::now());
    return connection_->closed && in_.empty();
}

void WebLine::finish() { connection_->close(); }

}  // namespace board
