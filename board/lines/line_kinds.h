// The kinds of network line, one row each: its name, the option of board
// serve that gives its addresses, its other options and their help, whether
// its page comes before its caller, and how a connection becomes the line,
// what it reloads on SIGHUP and how it names itself at start. board serve,
// its row of the command table and --editor-lines go over the rows; a new
// kind of line is its own file and one row here. The lean board reads the
// rows for their names and options; their code is board-lines' alone
// (line_openers.cpp), null in the lean board.
#pragma once

#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "board/base/event_log.h"
#include "board/base/option_row.h"
#include "board/base/address.h"
#include "board/lines/network_line.h"

struct ssh_bind_struct;

namespace board {

struct WebSettings;

// What board serve prepared for the lines from its command line.
struct LineSetup {
    std::chrono::milliseconds writeLimit{60000};
    ssh_bind_struct *sshBind = nullptr;  // the SSH line's host key, bound
    std::string authorizedKeys;  // the SSH line's keys, or empty
    std::shared_ptr<WebSettings> web;  // the web line's
    std::shared_ptr<WebSettings> admin;  // the admin's (its desk answers /api/)
    std::string webCert, webKey;  // reloaded on SIGHUP, when given
};

struct LineKind {
    const char *name;  // "telnet": the log, --editor-lines, board who
    const char *option;  // "--telnet": board serve's option for its addresses
    // That option's row, then its kind's other options of board serve.
    std::span<const OptionRow> options;
    // A page before the caller (a browser loads it before its WebSocket):
    // each connection gets a process at once, a node only when it claims
    // one; its gateways name callers in HTTP, not in a PROXY header.
    bool pageFirst;
    // The line for an accepted connection, in the node's process (it takes
    // the socket); `peer` is its other end.
    std::unique_ptr<NetworkLine> (*open)(const LineSetup &setup, int socket, const Address &peer);
    // On SIGHUP, in the listener; null for a kind with nothing to reload.
    void (*reload)(LineSetup &setup, EventLog &log);
    // How it names itself at start, on the line scripts read the port from:
    // "telnet 127.0.0.1:2323", "web https://[::1]:8443/".
    std::string (*shown)(const LineSetup &setup, const std::string &address);

    // The other options' names, taking a value or (`bare`) none.
    std::vector<std::string> moreOptions(bool bare) const;
};

// Each kind's code (line_openers.cpp): weak, so that the lean board links
// the table without the lines.
[[gnu::weak]] std::unique_ptr<NetworkLine> openTelnetLine(const LineSetup &, int socket, const Address &peer);
[[gnu::weak]] std::unique_ptr<NetworkLine> openSshLine(const LineSetup &, int socket, const Address &peer);
[[gnu::weak]] std::unique_ptr<NetworkLine> openWebLine(const LineSetup &, int socket, const Address &peer);
[[gnu::weak]] std::unique_ptr<NetworkLine> openAdminLine(const LineSetup &, int socket, const Address &peer);
[[gnu::weak]] void reloadWebLine(LineSetup &setup, EventLog &log);
[[gnu::weak]] std::string shownTelnetLine(const LineSetup &, const std::string &address);
[[gnu::weak]] std::string shownSshLine(const LineSetup &, const std::string &address);
[[gnu::weak]] std::string shownWebLine(const LineSetup &, const std::string &address);
[[gnu::weak]] std::string shownAdminLine(const LineSetup &, const std::string &address);

std::span<const LineKind> lineKinds();
// The row called `name`, or null.
const LineKind *lineKind(std::string_view name);

}  // namespace board
