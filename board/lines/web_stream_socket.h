// The WebSocket's half of the web line's stream: the upgrade, the caller's
// bytes both ways, the pings, the close.
#pragma once

#include "board/lines/web_stream.h"

namespace board::web {

// The page's own origin only (either scheme: a TLS proxy may stand in
// front): no other site opens a line from a caller's browser.
template <class Next>
bool Stream<Next>::upgrade(const http::request<http::string_body> &request, Address &caller) {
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

template <class Next>
bool Stream<Next>::pump(std::deque<unsigned char> &in, Clock::time_point until) {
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

template <class Next>
bool Stream<Next>::send(std::string_view bytes, Clock::time_point until) {
    if (closed) return false;
    lastSent_ = Clock::now();
    return run([&](auto h) { ws_.async_write(asio::buffer(bytes.data(), bytes.size()), h); }, until) ||
        fail("the caller took nothing of what was sent for too long");
}

template <class Next>
void Stream<Next>::close() {
    if (closed) return;
    if (ws_.is_open())
        run([&](auto h) { ws_.async_close(websocket::close_code::normal, h); }, Clock::now() + std::chrono::seconds(1));
    closed = true;
}

}  // namespace board::web
