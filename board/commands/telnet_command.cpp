// board telnet: the board on the network, to telnet callers: the command
// line read into the node's settings, the files checked before anyone
// calls, then the listener (board/net) serves.
#include <arpa/inet.h>

#include <chrono>
#include <memory>
#include <vector>

#include "board/commands/command_args.h"
#include "board/commands/commands.h"
#include "board/base/event_log.h"
#include "board/net/listener.h"
#include "board/net/telnet_line.h"
#include "board/net/node.h"
#include "board/store/user_file.h"

namespace board {

const char kTelnetUsage[] =
    "usage: board telnet --listen [ADDR:]PORT --users FILE [--nodes N]\n"
    "                    [--sysop-level L] [--cosysop-level M] [--log F]\n"
    "                    [--messages F] [--journal F]\n"
    "                    [--date-order N] [--record-size N] [--plugins DIR]\n"
    "                    [--idle-minutes M] [--login-seconds S]\n"
    "\n"
    "Serves the board to telnet callers. Each caller logs in with their name\n"
    "(or alias) and password; a record at or above the sysop level gets the\n"
    "prompt with Alt-E for the editor, one at or above the co-sysop level the\n"
    "editor restricted (private values hidden), everyone else the prompt with G\n"
    "only. Several nodes share the user file safely.\n"
    "  --listen [ADDR:]PORT   where to listen (127.0.0.1 unless ADDR is given;\n"
    "                         port 0 picks a free one, printed at start)\n"
    "  --nodes N              callers at once (default 4)\n"
    "  --sysop-level L        default 255\n"
    "  --cosysop-level M      default: the sysop level\n"
    "  --idle-minutes M       a prompt waited on longer hangs up (default 10)\n"
    "  --login-seconds S      the login waited on longer hangs up (default 60)\n"
    "  (the other options as for the console board: board --help)\n";

int telnetCommand(CommandSetup &setup, std::ostream &out, std::ostream &err) {
    const CommandArgs &a = setup.args;
    auto bad = [&](const std::string &what) {
        err << "board telnet: " << what << " (board telnet --help shows the options)\n";
        return 2;
    };
    if (a.value("--listen").empty()) return bad("--listen [ADDR:]PORT is required");
    std::string listen = a.value("--listen"), host = "127.0.0.1", portText = listen;
    if (size_t colon = listen.rfind(':'); colon != std::string::npos) {
        host = listen.substr(0, colon);
        portText = listen.substr(colon + 1);
    }
    auto port = parseNumber(portText, 0, 65535);
    in_addr bindAddress{};
    if (!port || inet_pton(AF_INET, host.c_str(), &bindAddress) != 1)
        return bad("--listen takes [ADDR:]PORT with an IPv4 address, not \"" + listen + "\"");
    auto nodes = parseNumber(a.value("--nodes", "4"), 1, 1000);
    auto sysop = parseNumber(a.value("--sysop-level", "255"), 0, 65535);
    auto cosysop = parseNumber(a.value("--cosysop-level", a.value("--sysop-level", "255")), 0, 65535);
    auto dateOrder = parseNumber(a.value("--date-order", "0"), -32768, 32767);
    auto idle = parseNumber(a.value("--idle-minutes", "10"), 1, 24 * 60);
    auto login = parseNumber(a.value("--login-seconds", "60"), 1, 3600);
    if (!nodes) return bad("--nodes takes a number from 1 to 1000");
    if (!sysop || !cosysop) return bad("--sysop-level and --cosysop-level take a level from 0 to 65535");
    if (!dateOrder) return bad("--date-order takes a number (0: month first)");
    if (!idle || !login) return bad("--idle-minutes takes 1 to 1440, --login-seconds 1 to 3600");

    NodeSettings settings;
    settings.usersPath = setup.users;
    settings.logPath = sidePathFor(a, "--log", logPathFor(settings.usersPath));
    settings.messagesPath = sidePathFor(a, "--messages", inUsersFolder(settings.usersPath, "messages.txt"));
    settings.journalPath = setup.journal;
    settings.pluginFolder = a.value("--plugins", programFolder() + "/plugins");
    settings.loginGuardPath = afterUsersName(settings.usersPath, ".logins");
    settings.recordSize = setup.recordSize;
    settings.dateOrder = static_cast<int>(*dateOrder);
    settings.sysopLevel = static_cast<int>(*sysop);
    settings.cosysopLevel = static_cast<int>(*cosysop);
    settings.promptIdle = std::chrono::minutes(*idle);
    settings.loginIdle = std::chrono::seconds(*login);

    std::vector<std::string> warnings;
    try {
        // A bad file (the dispatcher opened it), or a side file that may not
        // be used, is refused before anyone calls.
        checkSideFiles({{settings.logPath, "log"},
                        {settings.messagesPath, "message file"},
                        {settings.journalPath, "journal"},
                        {settings.loginGuardPath, "login guard's file"}});
        warnings = secretsReadable(settings.usersPath, settings.journalPath.path);
        setup.file.reset();  // the nodes open their own
    } catch (const std::exception &e) {
        err << "board telnet: " << e.what() << "\n";
        return 2;
    }
    std::unique_ptr<EventLog> opened;
    try {
        opened = std::make_unique<EventLog>(settings.logPath);
    } catch (const std::exception &e) {
        err << "board telnet: " << e.what() << "\n";
        return 2;
    }
    EventLog &log = *opened;
    for (const std::string &w : warnings) {
        err << "board telnet: " << w << "\n";
        log.write(2, w);
    }

    std::unique_ptr<Listener> listener;
    try {
        listener =
            std::make_unique<Listener>(std::vector<LineSpec>{{"telnet", host, static_cast<int>(*port), [](int socket) {
                                                                  return std::make_unique<TelnetLine>(socket);
                                                              }}});
    } catch (const ListenError &e) {
        err << "board telnet: " << e.what() << "\n";
        return 2;
    }
    const std::string where = listener->address(0);
    log.write(1, "telnet board listening on " + where + " with " + std::to_string(*nodes) + " nodes");
    out << "board telnet: listening on " << where << " (" << *nodes << " nodes)" << std::endl;
    listener->run(static_cast<int>(*nodes), settings, log);
    log.write(1, "telnet board stopped");
    return 0;
}

}  // namespace board
