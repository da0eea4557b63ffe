// A browser's WebSocket without the browser, for the tests and benchmarks
// of the web line: Beast's client, the page's own Origin, binary frames
// both ways, the screen read back as the other callers read theirs. Built
// once (web_client.cpp): Beast's WebSocket is slow to compile.
#pragma once

#include <memory>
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
                       int receiveBuffer = 0);
    ~WebClient() override;
    bool connected() const { return connected_; }
    void send(const std::string &bytes) override;
    bool pump(std::chrono::milliseconds wait) override;
    bool logIn(const std::string &name, const std::string &password = "demo", std::chrono::milliseconds within = 10s) {
        if (!waitFor("Name: ", within)) return false;
        send(name + "\r");
        if (!waitFor("Password: ", within)) return false;
        send(password + "\r");
        return waitFor("to log off:", within);
    }

  private:
    struct Socket;
    std::unique_ptr<Socket> socket_;
    bool connected_ = false, reading_ = false;
};

}  // namespace boardtest
