// What board serve and board telnet share: the options every serving
// command takes beside its own lines, and their help.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace board {

// Their lines in --help, after each command's own.
#define BOARD_SERVING_OPTIONS                                                         \
    "  --nodes N              callers at once, on every line (default 4)\n"           \
    "  --sysop-level L        default 255\n"                                          \
    "  --cosysop-level M      default: the sysop level; a co-sysop changes no user\n" \
    "                         at or above their own level, gives no level as high,\n" \
    "                         and sets or clears no flag they lack\n"                 \
    "  --cosysop-new-users N  new users a co-sysop may add in one call (default 5)\n" \
    "  --idle-minutes M       a prompt waited on longer hangs up (default 10)\n"      \
    "  --login-seconds S      the login must be done within this from the\n"          \
    "                         connection, whatever is sent (default 60)\n"            \
    "  --write-seconds S      a caller who takes no output this long is hung\n"       \
    "                         up (default 60)\n"                                      \
    "  --nodes-per-address N  calls from one address at once (an IPv6 /64;\n"         \
    "                         default 2); loopback and --trust are not capped\n"      \
    "  --trust ADDR[/BITS]    never locked out by failed logins nor capped\n"         \
    "  --proxy-from ADDR[/BITS]  a gateway whose connections begin with a\n"          \
    "                         PROXY header (v1 or v2) naming the caller\n"            \
    "  --guard-escalates      an address the login guard refuses a second time\n"     \
    "                         in a day is blocked an hour, a third time a day,\n"     \
    "                         a fourth a week (IPv6 by its /64, four of a /48\n"      \
    "                         as the /48; never loopback or --trust). Beware of\n"    \
    "                         addresses many callers share (a school, a CGNAT)\n"     \
    "  --guard-hour-seconds N the escalation's hour, 1 to 3600 (default 3600;\n"      \
    "                         shorter only for tests)\n"                              \
    "  (the other options as for the console board: board --help)\n"

// Their names, taking a value.
std::set<std::string> servingOptions();

// Why a start of serve or telnet with these words would refuse their values
// (empty when it would not); their lines may be left out. In board-lines
// alone (serve_run.cpp).
[[gnu::weak]] std::string servingValuesRefusal(const std::string &command, const std::vector<std::string> &words);

}  // namespace board
