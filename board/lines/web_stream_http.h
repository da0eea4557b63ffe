// The page connection's half of the web line's stream: TLS, the requests,
// the Host check, the files; until the upgrade, which the socket's half
// makes (web_stream_socket.h).
#pragma once

#include "board/lines/web_stream.h"

namespace board::web {

template <class Next>
bool Stream<Next>::serveUntilUpgrade(Address &caller, const PageChannel &channel) {
    // The whole connection until its upgrade lives this long, besides
    // each request's own limit: a request every few seconds holds nothing.
    lifeEnds_ = Clock::now() + settings_.pageLifetime;
    if (!handshake()) return false;
    beast::flat_buffer buffer;
    for (int n = 0; n < settings_.requestsPerConnection; ++n) {
        http::request_parser<http::empty_body> parser;
        if (!readRequest(buffer, parser)) return false;
        const http::request<http::empty_body> &request = parser.get();
        // Each request names its caller (behind a gateway): a blocked one
        // is closed on, whichever request of the connection names them.
        const Address named = callerOf(request);
        if (n == 0 && channel.named && !channel.named(named)) return fail("too many page loads at once");
        if (channel.blocked && channel.blocked(named)) return fail("the caller's address is blocked");
        if (!acceptable(request, parser.is_done())) return false;
        const std::string target(request.target());
        if (target.substr(0, target.find('?')) == "/ws") return upgrade(request, caller);
        if (!serveFile(request, target.substr(0, target.find('?')))) return false;
        if (!request.keep_alive()) return fail("the browser was done");
    }
    return fail("too many requests on one connection");
}

template <class Next>
bool Stream<Next>::handshake() {
    if constexpr (kTls) {
        // A browser sent to this port by http:// is told in one line where
        // the board is, not left with a broken handshake.
        const int fd = beast::get_lowest_layer(ws_).socket().native_handle();
        pollfd p{fd, POLLIN, 0};
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(requestDeadline() - Clock::now());
        char first[4] = {};
        if (::poll(&p, 1, static_cast<int>(std::max<int64_t>(wait.count(), 0))) > 0 &&
            ::recv(fd, first, sizeof first, MSG_PEEK) == static_cast<ssize_t>(sizeof first) &&
            (std::memcmp(first, "GET ", 4) == 0 || std::memcmp(first, "HEAD", 4) == 0 ||
             std::memcmp(first, "POST", 4) == 0)) {
            static const char plain[] =
                "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n"
                "Content-Length: 53\r\n\r\nThis board answers https:// here, not plain http://.\n";
            (void)::send(fd, plain, sizeof plain - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            return fail("plain HTTP on the TLS port");
        }
        if (!run([&](auto h) { ws_.next_layer().async_handshake(Next::server, h); }, requestDeadline()))
            return fail("no TLS handshake in time or a bad one");
    }
    return true;
}

// The whole request within the limit, however slowly it drips.
template <class Next>
bool Stream<Next>::readRequest(beast::flat_buffer &buffer, http::request_parser<http::empty_body> &parser) {
    parser.header_limit(8192);
    if (!run([&](auto h) { http::async_read_header(ws_.next_layer(), buffer, parser, h); }, requestDeadline()))
        return fail("the browser sent no whole request in time");
    return true;
}

// GET only, without a body, for a host of ours named once: anything else
// is answered and ends the connection.
template <class Next>
bool Stream<Next>::acceptable(const http::request<http::empty_body> &request, bool whole) {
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

template <class Next>
bool Stream<Next>::serveFile(const http::request<http::empty_body> &request, const std::string &path) {
    const PageFile *file = settings_.page->find(path);
    if (!file) return answer(request, http::status::not_found, "Not found.\n");
    std::string encoding;
    const std::string &body = file->bodyFor(std::string(request[http::field::accept_encoding]), encoding);
    return answer(request, http::status::ok, body, file, encoding);
}

template <class Next>
bool Stream<Next>::answer(const http::request<http::empty_body> &request, http::status status, const std::string &body,
                          const PageFile *file, const std::string &encoding) {
    http::response<http::string_body> response{status, request.version()};
    response.set(http::field::content_type, file ? file->type : "text/plain; charset=utf-8");
    if (file && (!file->gzip.empty() || !file->brotli.empty())) response.set(http::field::vary, "Accept-Encoding");
    if (!encoding.empty()) response.set(http::field::content_encoding, encoding);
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
template <class Next>
Address Stream<Next>::callerOf(const http::request<http::empty_body> &request) const {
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

}  // namespace board::web
