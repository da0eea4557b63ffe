// A network caller's line, whatever its protocol: the node (login, guard,
// roles, prompt) sees only this. A kind of line adds its own protocol and
// nothing else: telnet its negotiation, later SSH its channel.
#pragma once

#include <chrono>
#include <string>

#include "board/terminal/caller.h"

namespace board {

class NetworkLine : public Caller {
  public:
    // The protocol's own opening (telnet's option negotiation). Throws
    // CallerGone when the line closes.
    virtual void start() = 0;
    // A wait for a key that lasts longer than this ends the call with `farewell`.
    virtual void setIdleLimit(std::chrono::milliseconds limit, std::string farewell) = 0;
    // At `at` the call ends with `farewell`, whatever the caller sends
    // meanwhile (the login's one deadline); time_point::max() for none.
    virtual void setDeadline(std::chrono::steady_clock::time_point at, std::string farewell) = 0;
    // The kind of line, for the log: "telnet".
    virtual const char *kind() const = 0;
};

// From a stop signal: every line's next wait ends its call.
void requestLineStop();
bool lineStopAsked();

}  // namespace board
