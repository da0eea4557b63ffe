#include "board/lines/line_kinds.h"

#include <algorithm>

namespace board {
namespace {

constinit const LineKind kLineKinds[] = {
    {"telnet", "--telnet",
     "  --telnet [ADDR:]PORT   a telnet line, again for more: PORT, ADDR:PORT,\n"
     "                         [V6ADDR]:PORT, [::]:PORT (127.0.0.1 unless ADDR is\n"
     "                         given; port 0 picks a free one, printed at start)\n",
     "", "", false, openTelnetLine, nullptr, shownTelnetLine},
    {"ssh", "--ssh",
     "  --ssh [ADDR:]PORT      an SSH line, the same way; the SSH user name is the\n"
     "                         board user's name or alias\n"
     "  --host-key FILE        the SSH host key (default FILE.ssh_host_ed25519_key\n"
     "                         beside the user file; made on the first start)\n"
     "  --authorized-keys FILE OpenSSH authorized_keys lines whose comment names\n"
     "                         the user each key logs in\n",
     "--host-key --authorized-keys", "", false, openSshLine, nullptr, shownSshLine},
    {"web", "--web",
     "  --web [ADDR:]PORT      a browser line: the page at http(s)://ADDR:PORT/\n"
     "  --web-cert F --web-key F  PEM certificate chain and key: the page over\n"
     "                         https (SIGHUP reloads them); without them plain\n"
     "                         HTTP, on loopback only unless --web-insecure\n"
     "  --web-origin NAME      a public name the page is reached by (behind a\n"
     "                         reverse proxy); addresses and localhost always are\n"
     "  --page-seconds N       the most a page load's connection lives before its\n"
     "                         WebSocket opens, 2 to 30 (default 30)\n",
     "--web-cert --web-key --web-origin --page-seconds", "--web-insecure", true, openWebLine, reloadWebLine,
     shownWebLine},
    {"admin", "--admin",
     "  --admin [ADDR:]PORT    the sysop's admin in a browser, for co-sysops and\n"
     "                         sysops: on loopback, or anywhere over https with\n"
     "                         --web-cert and --web-key (never plain HTTP off\n"
     "                         loopback, whatever --web-insecure says)\n"
     "  --admin-idle-minutes N an admin session ends after N idle minutes, 1 to\n"
     "                         120 (default 15)\n"
     "  --admin-hours N        and after N hours whatever is done, 1 to 24\n"
     "                         (default 8)\n",
     "--admin-idle-minutes --admin-hours", "", true, openAdminLine, reloadWebLine, shownAdminLine},
};

}  // namespace

std::span<const LineKind> lineKinds() { return kLineKinds; }

std::vector<std::string> LineKind::moreOptions(bool bare) const {
    std::vector<std::string> out;
    const std::string_view all = bare ? moreBare : more;
    for (size_t at = 0; at < all.size();) {
        const size_t space = std::min(all.find(' ', at), all.size());
        out.emplace_back(all.substr(at, space - at));
        at = space + 1;
    }
    return out;
}

const LineKind *lineKind(std::string_view name) {
    for (const LineKind &k : kLineKinds)
        if (name == k.name) return &k;
    return nullptr;
}

}  // namespace board
