// A caller on a telnet connection, the telnet kind of network line: the protocol through libtelnet (options
// negotiated, IAC doubled on the way out, whatever it does not know refused),
// Enter as CR NUL or CR LF taken as one key, and a line that goes quiet for
// too long hung up with a word.
#pragma once

#include <chrono>
#include <deque>
#include <string>

#include "board/lines/network_line.h"

struct telnet_t;
union telnet_event_t;

namespace board {

class TelnetLine : public NetworkLine {
  public:
    // `writeLimit`: a caller who takes none of our output for so long is
    // hung up (a reader who never reads cannot hold the node).
    explicit TelnetLine(int socket, std::chrono::milliseconds writeLimit = std::chrono::seconds(60));
    ~TelnetLine() override;
    TelnetLine(const TelnetLine &) = delete;
    TelnetLine &operator=(const TelnetLine &) = delete;

    void write(std::string_view bytes) override;
    bool hungUp() override;

    // Asks for what a BBS line needs: we echo, no go-ahead, the window size,
    // the terminal type, and 8-bit binary when the caller agrees.
    std::optional<int> start(LineLogin &login) override;
    const char *kind() const override { return "telnet"; }

    int columns() const { return columns_; }
    std::pair<int, int> terminalSize() const override { return {columns_, rows_}; }
    int rows() const { return rows_; }
    const std::string &terminalType() const { return terminalType_; }

  private:
    static void onEvent(telnet_t *telnet, telnet_event_t *event, void *self);
    void await(std::chrono::steady_clock::time_point until) override;
    void limitWrites(std::chrono::milliseconds limit) override;
    void take(const char *bytes, size_t size);

    int socket_;
    telnet_t *telnet_ = nullptr;
    bool afterCr_ = false;
    std::chrono::steady_clock::time_point crAt_{};
    int columns_ = 80, rows_ = 24;
    std::string terminalType_;
};

}  // namespace board
