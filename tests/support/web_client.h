// A browser's WebSocket without the browser, for the tests and benchmarks
// of the web line: Beast's client, the page's own Origin, binary frames
// both ways, the screen read back as the other callers read theirs.
#pragma once

#include <utility>  // asio's awaitable.hpp wants std::exchange declared first

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/caller_screen.h"

namespace boardtest {

class WebClient : public CallerScreen {
  public:
    // Upgraded on 127.0.0.1:`port`/ws with `origin` (the page's own unless
    // given) and `headers` besides; connected() says whether the board took
    // it. `receiveBuffer` bytes at most taken in by the kernel for us when
    // not 0 (a caller who reads slowly).
    explicit WebClient(int port, std::string origin = "", std::vector<std::pair<std::string, std::string>> headers = {},
                       int receiveBuffer = 0)
        : ws_(ioc_) {
        namespace beast = boost::beast;
        const std::string host = "127.0.0.1:" + std::to_string(port);
        if (origin.empty()) origin = "http://" + host;
        beast::error_code ec;
        boost::asio::ip::tcp::endpoint to(boost::asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port));
        ws_.next_layer().open(boost::asio::ip::tcp::v4(), ec);
        if (receiveBuffer)
            ws_.next_layer().set_option(boost::asio::socket_base::receive_buffer_size(receiveBuffer), ec);
        ws_.next_layer().connect(to, ec);
        if (ec) return;
        ws_.next_layer().set_option(boost::asio::ip::tcp::no_delay(true));
        ws_.set_option(beast::websocket::stream_base::decorator([origin, headers](beast::websocket::request_type &r) {
            r.set(beast::http::field::origin, origin);
            for (const auto &[name, value] : headers) {
                if (name == "Host") r.erase(beast::http::field::host);
                r.insert(name, value);  // a header may come more than once
            }
        }));
        ws_.handshake(host, "/ws", ec);
        if (ec) return;
        ws_.binary(true);
        connected_ = true;
    }
    bool connected() const { return connected_; }
    void send(const std::string &bytes) override {
        boost::beast::error_code ec;
        if (connected_ && !closed_) ws_.write(boost::asio::buffer(bytes), ec);
    }
    bool pump(std::chrono::milliseconds wait) override {
        if (!connected_ || closed_) return false;
        if (!reading_) {
            reading_ = true;
            ws_.async_read(buffer_, [this](boost::beast::error_code ec, std::size_t size) {
                reading_ = false;
                if (ec) {
                    closed_ = true;
                    return;
                }
                take(static_cast<const char *>(buffer_.data().data()), size);
                buffer_.consume(size);
            });
        }
        const auto until = std::chrono::steady_clock::now() + wait;
        while (reading_ && std::chrono::steady_clock::now() < until) {
            if (ioc_.stopped()) ioc_.restart();
            ioc_.run_one_until(until);
        }
        return !closed_;
    }
    bool logIn(const std::string &name, const std::string &password = "demo", std::chrono::milliseconds within = 10s) {
        if (!waitFor("Name: ", within)) return false;
        send(name + "\r");
        if (!waitFor("Password: ", within)) return false;
        send(password + "\r");
        return waitFor("to log off:", within);
    }
    ~WebClient() override {
        boost::beast::error_code ec;
        ws_.next_layer().close(ec);
        while (reading_) {
            if (ioc_.stopped()) ioc_.restart();
            ioc_.run_one();
        }
    }

  private:
    boost::asio::io_context ioc_;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
    boost::beast::flat_buffer buffer_;
    bool connected_ = false, reading_ = false;
};

}  // namespace boardtest
