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

#include "board/net/address.h"
#include "board/net/network_line.h"
#include "board/net/web_page.h"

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
};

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
    std::optional<int> start(LoginDesk &desk) override;
    std::optional<Charset> charset() const override { return Charset::Utf8; }
    void write(std::string_view bytes) override;
    bool hungUp() override;
    void finish() override;
    const char *kind() const override { return "web"; }

    struct Connection;  // the Beast side, plain or TLS

  private:
    void await(std::chrono::steady_clock::time_point until) override;
    void closing() override;

    std::unique_ptr<Connection> connection_;
};

}  // namespace board
