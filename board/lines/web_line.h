// A caller in a web browser, the web kind of network line, through
// Boost.Beast: first the connection serves the page (bounded: each request
// within a few seconds, a few requests per connection, GET only, the Host
// one of ours), then /ws upgrades to a WebSocket whose binary frames carry
// the caller's bytes both ways; only then does it ask the listener for a
// node. The upgrade is refused unless its Origin is the page's own. Over
// TLS when the line has a certificate.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "board/base/address.h"
#include "board/lines/network_line.h"
#include "board/lines/web_connection.h"

namespace board {

// A TLS context from PEM files; throws std::runtime_error naming the file.
std::shared_ptr<boost::asio::ssl::context> loadWebTls(const std::string &cert, const std::string &key);

class WebLine : public NetworkLine {
  public:
    WebLine(int socket, const WebSettings &settings, Address peer,
            std::chrono::milliseconds writeLimit = std::chrono::seconds(60));
    ~WebLine() override;
    WebLine(const WebLine &) = delete;
    WebLine &operator=(const WebLine &) = delete;

    bool becomeCaller(const PageChannel &channel, int &node, Address &caller) override;
    std::optional<int> start(LineLogin &login) override;
    std::optional<Charset> charset() const override { return Charset::Utf8; }
    void write(std::string_view bytes) override;
    bool hungUp() override;
    void finish() override;
    const char *kind() const override { return "web"; }

  private:
    void await(std::chrono::steady_clock::time_point until) override;
    void closing() override;

    std::unique_ptr<WebConnection> connection_;  // the Beast side, plain or TLS
};

}  // namespace board
