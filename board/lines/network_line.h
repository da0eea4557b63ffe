// A network caller's line, whatever its protocol: the node (login, guard,
// roles, prompt) sees only this. A kind of line adds its own protocol and
// nothing else: telnet its negotiation, SSH its channel.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "board/base/cp437.h"
#include "board/base/address.h"
#include "board/terminal/caller.h"

namespace board {

class LineLogin;

// What the node tells its line while it serves a caller, asked at every
// slice of a wait: a line is bytes in and out and these, nothing of the
// node's own state, so a test drives one with events of its own. A line
// told of none (the default) hears nothing and never stops on its own.
class LineEvents {
  public:
    virtual ~LineEvents() = default;
    // The sysop's lines for the caller that came since the last ask.
    virtual std::vector<std::string> notices() { return {}; }
    // Lines for the caller that wake any wait (Caller::takeStatus).
    virtual std::vector<std::string> statusLines() { return {}; }
    // Whether the call is to end now, and why (for the log): the node told
    // to stop, or the sysop's kick.
    virtual bool stopAsked() const { return false; }
    virtual std::string stopReason() const { return "the node was told to stop"; }
    // Whether the node has something to do at once, wherever the caller is
    // (a sysop who starts watching or chatting): the wait for a key ends
    // as for a notice.
    virtual bool urgent() { return false; }
    // A key came from the caller.
    virtual void keyHeard() {}
    // The line is about to close: the node is free from here on.
    virtual void closing() {}
};

// A page connection's way to the listener (node_claim.h): `named` tells it
// the caller the first request names (a gateway's caller: for the cap on
// page connections from one address) and waits for its word: false when the
// cap closes the connection, before anything is answered; `claim` asks for a node for the
// caller: the node's number, or 0 with `refusal` what to tell them;
// `blocked` whether a request's caller is on the block list (the listener
// hears of it).
struct PageChannel {
    std::function<bool(const Address &caller)> named;
    std::function<bool(const Address &caller)> blocked;
    std::function<int(const Address &caller, std::string &refusal)> claim;
};

class NetworkLine : public Caller {
  public:
    // `writeLimit`: a caller who takes none of our output this long is hung up.
    explicit NetworkLine(std::chrono::milliseconds writeLimit = std::chrono::seconds(60));
    // For a line whose connection is no caller yet (a browser loads its page
    // before its WebSocket opens): serves it until it becomes one, then
    // claims a node. False: it ended without a caller (or none could be had).
    virtual bool becomeCaller(const PageChannel &, int &, Address &) { return true; }
    // The protocol's own opening (telnet's option negotiation, SSH's key
    // exchange). A line whose protocol logs the caller in (SSH) does it
    // here with `login` and returns the caller's record (or kLineApplies);
    // one that does not returns nothing and the node asks at the prompts.
    // Throws CallerGone when the line closes or the login fails.
    virtual std::optional<int> start(LineLogin &login) = 0;
    // Where the line hears of its events from now on (the node's).
    void hearFrom(LineEvents &events) { events_ = &events; }
    // A wait for a key that lasts longer than this ends the call with `farewell`.
    void setIdleLimit(std::chrono::milliseconds limit, std::string farewell);
    // At `at` the call ends with `farewell`, whatever the caller sends
    // meanwhile (the login's one deadline); time_point::max() for none.
    void setDeadline(std::chrono::steady_clock::time_point at, std::string farewell);
    // A key, waited for alike on every line: the idle limit, the login's
    // deadline and a stop signal end the call whatever the protocol.
    int readByte(int timeoutMs) final;
    // The character set the line's terminal shows, when the line knows it
    // (a browser's is UTF-8); else the node asks the terminal.
    virtual std::optional<Charset> charset() const { return std::nullopt; }
    // The protocol's own ending, once the node is done with the caller
    // (SSH's exit status and close); the connection stays open.
    virtual void finish() {}
    // The kind of line, for the log and --editor-lines: "telnet", "ssh".
    virtual const char *kind() const = 0;
    // The terminal's size as the line was told it (80 x 24 when it was not).
    virtual std::pair<int, int> terminalSize() const { return {80, 24}; }

    // Bytes of the caller's that were read for another purpose (typed while
    // the board asked their terminal): read again first, in their order.
    void putBack(const std::string &bytes) { in_.insert(in_.begin(), bytes.begin(), bytes.end()); }

    // The sysop's lines for the caller (node_inbox.h), looked for at every
    // slice of a wait, alike on every line.
    void wakeForNotices(bool on) final { wakeForNotices_ = on; }
    std::vector<std::string> takeNotices() final;
    std::vector<std::string> takeStatus() final;

  protected:
    LineEvents &events() const { return *events_; }
    // Serves the connection until `until` or until the caller's bytes are
    // in `in_`; a close is noted in closed_ and closedWhy_.
    virtual void await(std::chrono::steady_clock::time_point until) = 0;
    // Ends the call for `why`: the line is closed (closing() first), CallerGone thrown.
    [[noreturn]] void hangUp(const std::string &why);
    // The protocol's own close when the board hangs up (the browser's WebSocket).
    virtual void closing() {}
    // How long a write may wait for the caller now: the line's limit, or
    // half a second once the node was told to stop (the goodbye may wait a
    // moment only, whatever the caller reads).
    std::chrono::milliseconds writeLimit();
    // The protocol's own way of bounding its writes anew, when that happens.
    virtual void limitWrites(std::chrono::milliseconds) {}

    std::deque<unsigned char> in_;  // the caller's bytes, not yet read
    bool closed_ = false;
    std::string closedWhy_;
    std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();

  private:
    // Waits up to timeoutMs (negative: the idle limit) for bytes: Timeout,
    // or Notice when the sysop's lines came and the host asked to hear it.
    enum class Filled { Bytes, Timeout, Notice };
    Filled fill(int timeoutMs);
    bool noticeWaits();
    bool statusWaits();

    LineEvents *events_;
    bool wakeForNotices_ = false;
    std::vector<std::string> notices_, status_;

    std::chrono::milliseconds writeLimit_;
    bool stopping_ = false;
    std::chrono::milliseconds idleLimit_{600000};
    std::string farewell_ = "\r\nIdle too long: goodbye.\r\n";
    std::string deadlineFarewell_;
};

}  // namespace board
