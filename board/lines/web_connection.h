// The web line's settings and its connection, plain or over TLS: what
// WebLine asks of the Beast side, which lives in web_stream.h (built a member at a time, see
// web_stream_kinds.h).
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "board/base/address.h"
#include "board/base/http_exchange.h"
#include "board/lines/network_line.h"
#include "board/lines/web_page.h"

namespace boost::asio::ssl {
class context;
}

namespace board {

struct WebSettings {
    std::shared_ptr<const WebPage> page;
    std::shared_ptr<boost::asio::ssl::context> tls;  // null: plain HTTP
    std::vector<std::string> origins;  // --web-origin: public names the Host may be
    std::vector<AddressRange> proxyFrom;  // whose X-Forwarded-For is believed
    std::chrono::milliseconds requestLimit{5000};  // each request within this
    std::chrono::milliseconds pageLifetime{30000};  // and the whole connection until its upgrade within this
    int requestsPerConnection = 32;
    size_t largestFrame = 64 * 1024;
    // The admin's: its JSON under /api/, answered by the desk; no caller's
    // WebSocket. Null on the callers' page.
    HttpDesk api;
};

struct WebConnection {
    virtual ~WebConnection() = default;
    // The page until the upgrade: true once the WebSocket is open, with the
    // caller's address in `caller`; `named` hears it after the first request.
    virtual bool serveUntilUpgrade(Address &caller, const PageChannel &channel) = 0;
    // Waits until `until` for bytes into `in`; false once the line is closed.
    virtual bool pump(std::deque<unsigned char> &in, std::chrono::steady_clock::time_point until) = 0;
    virtual bool send(std::string_view bytes, std::chrono::steady_clock::time_point until) = 0;
    virtual void close() = 0;
    // Whether the node was told to stop (its line's events): a page
    // connection ends at once.
    std::function<bool()> stopAsked = [] { return false; };
    bool closed = false;
    std::string why = "the caller hung up";
};

std::unique_ptr<WebConnection> plainConnection(const WebSettings &settings, const Address &peer,
                                               std::chrono::milliseconds writeLimit, int fd);
std::unique_ptr<WebConnection> tlsConnection(const WebSettings &settings, const Address &peer,
                                             std::chrono::milliseconds writeLimit, int fd);

}  // namespace board
