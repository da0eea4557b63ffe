// What a start of serve or telnet reads from its command line, in
// board-lines alone (serve_run.cpp): board doctor looks at what a start
// would use through the same reading.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "board/door/admin_sessions.h"
#include "board/commands/command_row.h"
#include "board/switchboard/listener.h"
#include "board/switchboard/node.h"

namespace board {

// What a start of serve or telnet read from its command line.
struct ServeStart {
    std::string command;
    std::vector<ListenLine> wanted;
    std::set<std::string> kinds;
    ListenerSettings serving;
    NodeSettings node;
    SidePath hostKey;
    std::string authorizedKeys, webCert, webKey;
    AdminSessions::Limits adminLimits;
};

// The lines, the listener's limits and the nodes' settings `command`
// (serve or telnet) would start with, or why it would refuse its values
// (with `linesNeeded`, none given is a refusal too).
std::string readServeStart(const CommandSetup &setup, const std::string &command, ServeStart &s,
                           bool linesNeeded = false);

}  // namespace board
