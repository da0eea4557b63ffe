/*
 * Holds the constant table that ties each kind of network line to its options and to the functions
 * that open, reload and name it. lineKinds hands out the whole table, lineKind finds one row by
 * name, and moreOptions sorts a row's further options by whether they take a value. The table is
 * static, so pointers and spans into it stay valid for the whole run.
 */
#include "board/lines/line_kinds.h"

#include <algorithm>

namespace board {
namespace {

constinit const OptionRow kTelnet[] = {
    {"--telnet", "[ADDR:]PORT",
     "a telnet line, again for more: PORT, ADDR:PORT, [V6ADDR]:PORT, [::]:PORT (127.0.0.1 unless ADDR is given; "
     "port 0 picks a free one, printed at start)"},
};
constinit const OptionRow kSsh[] = {
    {"--ssh", "[ADDR:]PORT", "an SSH line, the same way; the SSH user name is the board user's name or alias"},
    {"--host-key", "FILE",
     "the SSH host key (default FILE.ssh_host_ed25519_key beside the user file; made on the first start)"},
    {"--authorized-keys", "FILE", "OpenSSH authorized_keys lines whose comment names the user each key logs in"},
};
// A null value, as in --web-insecure, marks a switch without an argument; moreOptions goes by it.
constinit const OptionRow kWeb[] = {
    {"--web", "[ADDR:]PORT", "a browser line: the page at http(s)://ADDR:PORT/"},
    {"--web-cert", "FILE",
     "the PEM certificate chain, with --web-key: the page over https (SIGHUP reloads them); without them plain "
     "HTTP, on loopback only unless --web-insecure"},
    {"--web-key", "FILE", "the PEM key of --web-cert"},
    {"--web-insecure", nullptr,
     "plain HTTP off loopback too, for a front that speaks https (else passwords cross in the clear)"},
    {"--web-origin", "NAME",
     "a public name the page is reached by (behind a reverse proxy); addresses and localhost always are"},
    {"--page-seconds", "N", "the most a page load's connection lives before its WebSocket opens, 2 to 30 (default 30)"},
};
constinit const OptionRow kAdmin[] = {
    {"--admin", "[ADDR:]PORT",
     "the sysop's admin in a browser, for co-sysops and sysops: on loopback, or anywhere over https with "
     "--web-cert and --web-key (never plain HTTP off loopback, whatever --web-insecure says)"},
    {"--admin-idle-minutes", "N", "an admin session ends after N idle minutes, 1 to 120 (default 15)"},
    {"--admin-hours", "N", "and after N hours whatever is done, 1 to 24 (default 8)"},
};

// Each options array must begin with the kind's address option, since moreOptions skips the first
// row. web and admin share one reload function, as a single call renews the certificate for both.
constinit const LineKind kLineKinds[] = {
    {"telnet", "--telnet", kTelnet, false, openTelnetLine, nullptr, shownTelnetLine},
    {"ssh", "--ssh", kSsh, false, openSshLine, nullptr, shownSshLine},
    {"web", "--web", kWeb, true, openWebLine, reloadWebLine, shownWebLine},
    {"admin", "--admin", kAdmin, true, openAdminLine, reloadWebLine, shownAdminLine},
};

}  // namespace

std::span<const LineKind> lineKinds() { return kLineKinds; }

std::vector<std::string> LineKind::moreOptions(bool bare) const {
    std::vector<std::string> out;
    if (options.empty()) return out;
    // For web, bare gives --web-insecure alone, otherwise the other four; telnet has just its
    // address row, so both ways give nothing.
    for (const OptionRow &row : options.subspan(1))
        if ((row.value == nullptr) == bare) out.emplace_back(row.name);
    return out;
}

// The match is exact: "ssh" finds its row, "--ssh" gives null.
const LineKind *lineKind(std::string_view name) {
    for (const LineKind &k : kLineKinds)
        if (name == k.name) return &k;
    return nullptr;
}

}  // namespace board
