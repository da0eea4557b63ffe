#include "board/lines/line_kinds.h"

#include "board/lines/ssh_line.h"
#include "board/lines/telnet_line.h"
#include "board/lines/web_line.h"

namespace board {
namespace {

std::unique_ptr<NetworkLine> openTelnet(const LineSetup &setup, int socket, const Address &) {
    return std::make_unique<TelnetLine>(socket, setup.writeLimit);
}

std::unique_ptr<NetworkLine> openSsh(const LineSetup &setup, int socket, const Address &) {
    return std::make_unique<SshLine>(socket, setup.sshBind, setup.authorizedKeys, setup.writeLimit);
}

std::unique_ptr<NetworkLine> openWeb(const LineSetup &setup, int socket, const Address &peer) {
    return std::make_unique<WebLine>(socket, *setup.web, peer, setup.writeLimit);
}

// A renewed certificate counts from the next connection; a bad one keeps the old.
void reloadWeb(LineSetup &setup, EventLog &log) {
    if (!setup.web || !setup.web->tls) return;
    try {
        setup.web->tls = loadWebTls(setup.webCert, setup.webKey);
        log.write(1, "reloaded the web line's certificate " + setup.webCert);
    } catch (const std::exception &e) {
        log.write(2, std::string("kept the web line's old certificate: ") + e.what());
    }
}

std::string shownTelnet(const LineSetup &, const std::string &address) { return "telnet " + address; }
std::string shownSsh(const LineSetup &, const std::string &address) { return "ssh " + address; }
std::string shownWeb(const LineSetup &setup, const std::string &address) {
    return std::string("web ") + (setup.web && setup.web->tls ? "https://" : "http://") + address + "/";
}

const LineKind kLineKinds[] = {
    {"telnet", "--telnet",
     "  --telnet [ADDR:]PORT   a telnet line, again for more: PORT, ADDR:PORT,\n"
     "                         [V6ADDR]:PORT, [::]:PORT (127.0.0.1 unless ADDR is\n"
     "                         given; port 0 picks a free one, printed at start)\n",
     false, openTelnet, nullptr, shownTelnet},
    {"ssh", "--ssh",
     "  --ssh [ADDR:]PORT      an SSH line, the same way; the SSH user name is the\n"
     "                         board user's name or alias\n"
     "  --host-key FILE        the SSH host key (default FILE.ssh_host_ed25519_key\n"
     "                         beside the user file; made on the first start)\n"
     "  --authorized-keys FILE OpenSSH authorized_keys lines whose comment names\n"
     "                         the user each key logs in\n",
     false, openSsh, nullptr, shownSsh},
    {"web", "--web",
     "  --web [ADDR:]PORT      a browser line: the page at http(s)://ADDR:PORT/\n"
     "  --web-cert F --web-key F  PEM certificate chain and key: the page over\n"
     "                         https (SIGHUP reloads them); without them plain\n"
     "                         HTTP, on loopback only unless --web-insecure\n"
     "  --web-origin NAME      a public name the page is reached by (behind a\n"
     "                         reverse proxy); addresses and localhost always are\n"
     "  --page-seconds N       the most a page load's connection lives before its\n"
     "                         WebSocket opens, 2 to 30 (default 30)\n",
     true, openWeb, reloadWeb, shownWeb},
};

}  // namespace

std::span<const LineKind> lineKinds() { return kLineKinds; }

const LineKind *lineKind(std::string_view name) {
    for (const LineKind &k : kLineKinds)
        if (name == k.name) return &k;
    return nullptr;
}

}  // namespace board
