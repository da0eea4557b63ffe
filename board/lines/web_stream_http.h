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
        http::request_parser<http::string_body> parser;
        if (!readRequest(buffer, parser)) return false;
        const http::request<http::string_body> &request = parser.get();
        // Each request names its caller (behind a gateway): a blocked one
        // is closed on, whichever request of the connection names them.
        const Address named = callerOf(request);
        if (n == 0 && channel.named && !channel.named(named)) return fail("too many page loads at once");
        if (channel.blocked && channel.blocked(named)) return fail("the caller's address is blocked");
        const std::string target(request.target());
        const std::string path = target.substr(0, target.find('?'));
        const bool api = settings_.api && path.rfind("/api/", 0) == 0;
        if (!acceptable(request, parser.is_done(), api)) return false;
        if (api) {
            if (!serveApi(parser, buffer, named)) return false;
            continue;
        }
        if (path == "/ws" && !settings_.api) return upgrade(request, caller);
        if (!serveFile(request, path)) return false;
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
bool Stream<Next>::readRequest(beast::flat_buffer &buffer, http::request_parser<http::string_body> &parser) {
    parser.header_limit(8192);
    parser.body_limit(kLargestApiBody);
    beast::error_code result;
    auto read = [&](auto h) {
        http::async_read_header(ws_.next_layer(), buffer, parser, [&, h](beast::error_code ec, size_t n) mutable {
            result = ec;
            h(ec == http::error::body_limit ? beast::error_code{} : ec, n);
        });
    };
    if (!run(read, requestDeadline())) return fail("the browser sent no whole request in time");
    return result != http::error::body_limit || tooLarge(parser.get());
}

// A body past the limit, said before it is sent: answered, and the
// connection ends (the rest of it is never read).
template <class Next>
bool Stream<Next>::tooLarge(const http::request<http::string_body> &request) {
    answer(request, http::status::payload_too_large, "{\"error\": \"a body over 1 MB\"}\n");
    return fail("a body over 1 MB");
}

// GET only, without a body (besides the desk's own requests under /api/),
// for a host of ours named once: anything else is answered and ends the
// connection.
template <class Next>
bool Stream<Next>::acceptable(const http::request<http::string_body> &request, bool whole, bool api) {
    const http::verb m = request.method();
    const bool desks = m == http::verb::post || m == http::verb::patch || m == http::verb::delete_;
    if (!(m == http::verb::get && whole) && !(api && (m == http::verb::get || desks))) {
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
bool Stream<Next>::serveFile(const http::request<http::string_body> &request, const std::string &path) {
    const PageFile *file = settings_.page->find(path);
    if (!file) return answer(request, http::status::not_found, "Not found.\n");
    std::string encoding;
    const std::string &body = file->bodyFor(std::string(request[http::field::accept_encoding]), encoding);
    return answer(request, http::status::ok, body, file, encoding);
}

template <class Next>
bool Stream<Next>::answer(const http::request<http::string_body> &request, http::status status, const std::string &body,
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
Address Stream<Next>::callerOf(const http::request<http::string_body> &request) const {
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

// A request of the desk's (the admin's JSON): its body read within the
// limit, handed over without Beast's types, its answer never cached.
template <class Next>
bool Stream<Next>::serveApi(http::request_parser<http::string_body> &parser, beast::flat_buffer &buffer,
                            const Address &caller) {
    if (!parser.is_done()) {
        parser.body_limit(kLargestApiBody);
        beast::error_code result;
        bool done = run(
            [&](auto h) {
                http::async_read(ws_.next_layer(), buffer, parser, [&, h](beast::error_code ec, size_t n) mutable {
                    result = ec;
                    h(ec == http::error::body_limit ? beast::error_code{} : ec, n);
                });
            },
            requestDeadline());
        if (done && result == http::error::body_limit) return tooLarge(parser.get());
        if (!done) return fail("the browser sent no whole request in time");
    }
    const http::request<http::string_body> &request = parser.get();
    HttpAsk ask;
    ask.method = std::string(request.method_string());
    const std::string target(request.target());
    const size_t question = target.find('?');
    ask.path = target.substr(0, question);
    ask.query = question == std::string::npos ? "" : target.substr(question + 1);
    ask.body = request.body();
    ask.cookie = std::string(request[http::field::cookie]);
    ask.origin = std::string(request[http::field::origin]);
    ask.token = std::string(request["X-Board-Token"]);
    ask.contentType = std::string(request[http::field::content_type]);
    ask.host = std::string(request[http::field::host]);
    ask.caller = caller;
    ask.tls = kTls;
    const HttpReply reply = settings_.api(ask);
    http::response<http::string_body> response{static_cast<http::status>(reply.status), request.version()};
    response.set(http::field::content_type, reply.type);
    response.set(http::field::cache_control, "no-store");
    for (const auto &[name, value] : WebPage::headers()) response.set(name, value);
    for (const auto &[name, value] : reply.headers) response.insert(name, value);
    response.keep_alive(request.keep_alive());
    response.body() = reply.body;
    response.prepare_payload();
    if (!run([&](auto h) { http::async_write(ws_.next_layer(), response, h); }, Clock::now() + writeLimit_))
        return false;
    return request.keep_alive() || fail("the browser was done");
}

}  // namespace board::web
