/*
 * Plays a browser's side of a WebSocket line to the board over loopback, connecting and sending
 * synchronously but reading asynchronously so that a wait can time out. When the connection or the
 * upgrade fails, connected_ stays false and sending and pumping do nothing. One read at most is
 * outstanding, marked by reading_, and it may outlive the pump that started it.
 */
#include "tests/support/web_client.h"

#include <utility>  // asio's awaitable.hpp wants std::exchange declared first

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace boardtest {

namespace beast = boost::beast;
namespace asio = boost::asio;

struct WebClient::Socket {
    asio::io_context ioc;
    beast::websocket::stream<asio::ip::tcp::socket> ws{ioc};
    beast::flat_buffer buffer;
};

WebClient::WebClient(int port, std::string origin, std::vector<std::pair<std::string, std::string>> headers,
                     int receiveBuffer)
    : socket_(std::make_unique<Socket>()) {
    auto &ws = socket_->ws;
    const std::string host = "127.0.0.1:" + std::to_string(port);
    if (origin.empty()) origin = "http://" + host;
    beast::error_code ec;
    asio::ip::tcp::endpoint to(asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port));
    ws.next_layer().open(asio::ip::tcp::v4(), ec);
    // Set between open and connect, because TCP settles its window scale while connecting.
    if (receiveBuffer) ws.next_layer().set_option(asio::socket_base::receive_buffer_size(receiveBuffer), ec);
    ws.next_layer().connect(to, ec);
    if (ec) return;
    ws.next_layer().set_option(asio::ip::tcp::no_delay(true));
    ws.set_option(beast::websocket::stream_base::decorator([origin, headers](beast::websocket::request_type &r) {
        r.set(beast::http::field::origin, origin);
        for (const auto &[name, value] : headers) {
            // A Host given by the test replaces the one already in the request instead of standing
            // beside it.
            if (name == "Host") r.erase(beast::http::field::host);
            r.insert(name, value);  // a header may come more than once
        }
    }));
    ws.handshake(host, "/ws", ec);
    if (ec) return;
    ws.binary(true);
    connected_ = true;
}

void WebClient::send(const std::string &bytes) {
    beast::error_code ec;
    if (connected_ && !closed_) socket_->ws.write(asio::buffer(bytes), ec);
}

bool WebClient::pump(std::chrono::milliseconds wait) {
    if (!connected_ || closed_) return false;
    if (!reading_) {
        reading_ = true;
        socket_->ws.async_read(socket_->buffer, [this](beast::error_code ec, std::size_t size) {
            reading_ = false;
            if (ec) {
                closed_ = true;
                return;
            }
            take(static_cast<const char *>(socket_->buffer.data().data()), size);
            socket_->buffer.consume(size);
        });
    }
    const auto until = std::chrono::steady_clock::now() + wait;
    while (reading_ && std::chrono::steady_clock::now() < until) {
        // A context that ran out of work stays stopped and would return at once, so it is
        // restarted before it can run the read.
        if (socket_->ioc.stopped()) socket_->ioc.restart();
        socket_->ioc.run_one_until(until);
    }
    return !closed_;
}

// Closing the socket completes a pending read with an error; its handler must run before the
// members go, since it uses this and the buffer.
WebClient::~WebClient() {
    beast::error_code ec;
    socket_->ws.next_layer().close(ec);
    while (reading_) {
        if (socket_->ioc.stopped()) socket_->ioc.restart();
        socket_->ioc.run_one();
    }
}

}  // namespace boardtest
