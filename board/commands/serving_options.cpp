#include "board/commands/serving_options.h"

namespace board {
namespace {

constinit const OptionRow kServing[] = {
    {"--log", "FILE", "default: board.log beside the user file"},
    {"--messages", "FILE", "default: messages.txt beside the user file"},
    {"--plugins", "DIR", "the NAME.pex plug-ins (default: plugins/ beside board)"},
    {"--date-order", "N", "0: month first, anything else: day first (default 0)"},
    // From here on, the serving commands' alone.
    {"--nodes", "N", "callers at once, on every line (default 4)"},
    {"--sysop-level", "L", "default 255"},
    {"--cosysop-level", "M",
     "default: the sysop level; a co-sysop changes no user at or above their own level, gives no level as high, "
     "and sets or clears no flag they lack"},
    {"--cosysop-new-users", "N", "new users a co-sysop may add in one call (default 5)"},
    {"--idle-minutes", "M", "a prompt waited on longer hangs up (default 10)"},
    {"--login-seconds", "S", "the login must be done within this from the connection, whatever is sent (default 60)"},
    {"--write-seconds", "S", "a caller who takes no output this long is hung up (default 60)"},
    {"--nodes-per-address", "N",
     "calls from one address at once (an IPv6 /64; default 2); loopback and --trust are not capped"},
    {"--trust", "ADDR[/BITS]", "never locked out by failed logins nor capped; again for more"},
    {"--proxy-from", "ADDR[/BITS]",
     "a gateway whose connections begin with a PROXY header (v1 or v2) naming the caller"},
    {"--new-users", "open|closed",
     "open: a caller who types NEW at Name: (over SSH: logs in as NEW) applies for an account (default closed)"},
    {"--new-user-level", "N", "the level a new user gets (default 10)"},
    {"--new-user-flags", "LETTERS", "the flags a new user gets, A-Z and 1-6 (default none)"},
    {"--new-user-password-min", "N", "a new user's shortest password, 1 to 15 (default 6)"},
    {"--new-users-per-address", "N",
     "new users from one address a day, 1 to 1000 (default 1; loopback and --trust aside)"},
    {"--new-users-per-hour", "N", "new users an hour for the board, 1 to 100000 (default 20)"},
    {"--require-second-factor-level", "N",
     "a user at or above N without a second factor logs in over a line as a plain caller only, the editor shut "
     "(also while FILE.totp is missing or damaged)"},
    {"--sysop-keys-only", nullptr,
     "users at or above --sysop-level log in over SSH with a listed key only, and as plain callers on telnet and "
     "the browser unless they have a second factor"},
    {"--guard-escalates", nullptr,
     "an address the login guard refuses a second time in a day is blocked an hour, a third time a day, a fourth "
     "a week (IPv6 by its /64, four of a /48 as the /48; never loopback or --trust). Beware of addresses many "
     "callers share (a school, a CGNAT)"},
    {"--guard-hour-seconds", "N", "the escalation's hour, 1 to 3600 (default 3600; shorter only for tests)"},
};

constexpr size_t kConsoles = 4;

}  // namespace

std::span<const OptionRow> servingOptions() { return kServing; }
std::span<const OptionRow> consoleAndServingOptions() { return std::span(kServing).first(kConsoles); }

}  // namespace board
