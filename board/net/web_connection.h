// The web line's connection, plain or over TLS: what WebLine asks of the
// Beast side, which lives in web_stream.h (built a member at a time, see
// web_stream_kinds.h).
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "board/net/address.h"
#include "board/net/web_line.h"

namespace board {

struct WebLine::Connection {
    virtual ~Connection() = default;
    // The page until the upgrade: true once the WebSocket is open, with the
    // caller's address in `caller`; `named` hears it after the first request.
    virtual bool serveUntilUpgrade(Address &caller, const PageChannel &channel) = 0;
    // Waits until `until` for bytes into `in`; false once the line is closed.
    virtual bool pump(std::deque<unsigned char> &in, std::chrono::steady_clock::time_point until) = 0;
    virtual bool send(std::string_view bytes, std::chrono::steady_clock::time_point until) = 0;
    virtual void close() = 0;
    bool closed = false;
    std::string why = "the caller hung up";
};

std::unique_ptr<WebLine::Connection> plainConnection(const WebSettings &settings, const Address &peer,
                                                     std::chrono::milliseconds writeLimit, int fd);
std::unique_ptr<WebLine::Connection> tlsConnection(const WebSettings &settings, const Address &peer,
                                                   std::chrono::milliseconds writeLimit, int fd);

}  // namespace board
