// The code of each kind of line (line_kinds.h): in board-lines alone, so
// that the lean board, which reads the table for its names and options,
// never links libtelnet, libssh or Beast.
#include "board/lines/line_kinds.h"
#include "board/lines/ssh_line.h"
#include "board/lines/telnet_line.h"
#include "board/lines/web_line.h"

namespace board {

std::unique_ptr<NetworkLine> openTelnetLine(const LineSetup &setup, int socket, const Address &) {
    return std::make_unique<TelnetLine>(socket, setup.writeLimit);
}

std::unique_ptr<NetworkLine> openSshLine(const LineSetup &setup, int socket, const Address &) {
    return std::make_unique<SshLine>(socket, setup.sshBind, setup.authorizedKeys, setup.writeLimit);
}

std::unique_ptr<NetworkLine> openWebLine(const LineSetup &setup, int socket, const Address &peer) {
    return std::make_unique<WebLine>(socket, *setup.web, peer, setup.writeLimit);
}

std::unique_ptr<NetworkLine> openAdminLine(const LineSetup &setup, int socket, const Address &peer) {
    return std::make_unique<WebLine>(socket, *setup.admin, peer, setup.writeLimit);
}

// A renewed certificate counts from the next connection; a bad one keeps
// the old. The page and the admin share it: reloaded once for both.
void reloadWebLine(LineSetup &setup, EventLog &log) {
    if (!(setup.web && setup.web->tls) && !(setup.admin && setup.admin->tls)) return;
    try {
        auto tls = loadWebTls(setup.webCert, setup.webKey);
        for (auto *settings : {setup.web.get(), setup.admin.get()})
            if (settings && settings->tls) settings->tls = tls;
        log.write(1, "reloaded the web line's certificate " + setup.webCert);
    } catch (const std::exception &e) {
        log.write(2, std::string("kept the web line's old certificate: ") + e.what());
    }
}

std::string shownTelnetLine(const LineSetup &, const std::string &address) { return "telnet " + address; }
std::string shownSshLine(const LineSetup &, const std::string &address) { return "ssh " + address; }
std::string shownWebLine(const LineSetup &setup, const std::string &address) {
    return std::string("web ") + (setup.web && setup.web->tls ? "https://" : "http://") + address + "/";
}
std::string shownAdminLine(const LineSetup &setup, const std::string &address) {
    return std::string("admin ") + (setup.admin && setup.admin->tls ? "https://" : "http://") + address + "/";
}

}  // namespace board
