// board telnet: the board on the network. A listener takes each caller on a
// node of their own, a process forked for them, so a crash or a hang-up
// touches one caller only; the caller beyond the last node hears that all
// are busy. SIGTERM ends every node cleanly, then the listener.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "board/commands/command_args.h"
#include "board/commands/commands.h"
#include "board/base/event_log.h"
#include "board/net/telnet_line.h"
#include "board/net/node.h"
#include "board/store/user_file.h"

namespace board {
namespace {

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

volatile std::sig_atomic_t stopListening = 0;
void onListenerStop(int) { stopListening = 1; }
void onNodeStop(int) { TelnetCaller::requestStop(); }

}  // namespace

int telnetCommand(const std::vector<std::string> &args, std::ostream &out, std::ostream &err) {
    int status = 0;
    auto read = readCommandLine(
        {"telnet",
         kTelnetUsage,
         {"--listen", "--users", "--nodes", "--sysop-level", "--cosysop-level", "--log", "--messages", "--journal",
          "--date-order", "--record-size", "--plugins", "--idle-minutes", "--login-seconds"},
         {},
         0},
        args, out, err, status);
    if (!read) return status;
    const CommandArgs &a = *read;
    auto bad = [&](const std::string &what) {
        err << "board telnet: " << what << " (board telnet --help shows the options)\n";
        return 2;
    };
    if (a.value("--listen").empty()) return bad("--listen [ADDR:]PORT is required");
    if (a.value("--users").empty()) return bad("--users FILE is required");
    std::string listen = a.value("--listen"), host = "127.0.0.1", portText = listen;
    if (size_t colon = listen.rfind(':'); colon != std::string::npos) {
        host = listen.substr(0, colon);
        portText = listen.substr(colon + 1);
    }
    auto port = parseWhole(portText, 0, 65535);
    in_addr bindAddress{};
    if (!port || inet_pton(AF_INET, host.c_str(), &bindAddress) != 1)
        return bad("--listen takes [ADDR:]PORT with an IPv4 address, not \"" + listen + "\"");
    auto nodes = parseWhole(a.value("--nodes", "4"), 1, 1000);
    auto sysop = parseWhole(a.value("--sysop-level", "255"), 0, 65535);
    auto cosysop = parseWhole(a.value("--cosysop-level", a.value("--sysop-level", "255")), 0, 65535);
    auto size = parseWhole(a.value("--record-size", "1024"), kMinRecordSize, kMaxRecordSize);
    auto dateOrder = parseWhole(a.value("--date-order", "0"), -32768, 32767);
    auto idle = parseWhole(a.value("--idle-minutes", "10"), 1, 24 * 60);
    auto login = parseWhole(a.value("--login-seconds", "60"), 1, 3600);
    if (!nodes) return bad("--nodes takes a number from 1 to 1000");
    if (!sysop || !cosysop) return bad("--sysop-level and --cosysop-level take a level from 0 to 65535");
    if (!size) return bad("--record-size takes a number from 941 to 1500");
    if (!dateOrder) return bad("--date-order takes a number (0: month first)");
    if (!idle || !login) return bad("--idle-minutes takes 1 to 1440, --login-seconds 1 to 3600");

    NodeSettings settings;
    settings.usersPath = a.value("--users");
    settings.logPath = sidePathFor(a, "--log", logPathFor(settings.usersPath));
    settings.messagesPath = sidePathFor(a, "--messages", inUsersFolder(settings.usersPath, "messages.txt"));
    settings.journalPath = journalPathFor(a);
    settings.pluginFolder = a.value("--plugins", programFolder() + "/plugins");
    settings.loginGuardPath = afterUsersName(settings.usersPath, ".logins");
    settings.recordSize = static_cast<int>(*size);
    settings.dateOrder = static_cast<int>(*dateOrder);
    settings.sysopLevel = static_cast<int>(*sysop);
    settings.cosysopLevel = static_cast<int>(*cosysop);
    settings.promptIdle = std::chrono::minutes(*idle);
    settings.loginIdle = std::chrono::seconds(*login);

    std::vector<std::string> warnings;
    try {
        // A bad file, or a side file that may not be used, is refused before anyone calls.
        UserFile check(settings.usersPath, settings.recordSize);
        checkSideFiles({{settings.logPath, "log"},
                        {settings.messagesPath, "message file"},
                        {settings.journalPath, "journal"},
                        {settings.loginGuardPath, "login guard's file"}});
        warnings = secretsReadable(settings.usersPath, settings.journalPath.path);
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

    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(*port));
    address.sin_addr = bindAddress;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(listener, 64) != 0) {
        err << "board telnet: cannot listen on " << host << ":" << *port << ": " << std::strerror(errno) << "\n";
        if (listener >= 0) ::close(listener);
        return 2;
    }
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
    const int boundPort = ntohs(address.sin_port);

    struct sigaction stop {};
    stop.sa_handler = onListenerStop;
    sigemptyset(&stop.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &stop, nullptr);
    signal(SIGPIPE, SIG_IGN);

    std::vector<pid_t> slots(static_cast<size_t>(*nodes), 0);
    log.write(1,
              "telnet board listening on " + host + ":" + std::to_string(boundPort) + " with " +
                  std::to_string(*nodes) + " nodes");
    out << "board telnet: listening on " << host << ":" << boundPort << " (" << *nodes << " nodes)" << std::endl;

    auto reap = [&] {
        for (pid_t pid; (pid = waitpid(-1, &status, WNOHANG)) > 0;)
            for (size_t i = 0; i < slots.size(); ++i)
                if (slots[i] == pid) {
                    slots[i] = 0;
                    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                        log.write(2,
                                  "node " + std::to_string(i + 1) + " ended abnormally (status " +
                                      std::to_string(status) + ")");
                }
    };
    while (!stopListening) {
        reap();
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        sockaddr_in peer{};
        socklen_t peerLength = sizeof peer;
        int connection = ::accept4(listener, reinterpret_cast<sockaddr *>(&peer), &peerLength, SOCK_CLOEXEC);
        if (connection < 0) continue;
        char text[INET_ADDRSTRLEN] = "?";
        inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        std::string from = text;
        reap();
        size_t slot = 0;
        while (slot < slots.size() && slots[slot] != 0) ++slot;
        if (slot == slots.size()) {
            static const char busy[] = "All nodes are busy, call again later.\r\n";
            ssize_t ignored = ::send(connection, busy, sizeof busy - 1, MSG_NOSIGNAL);
            (void)ignored;
            ::close(connection);
            log.write(1, "caller from " + from + " turned away: all nodes are busy");
            continue;
        }
        pid_t child = fork();
        if (child == 0) {
            ::close(listener);
            struct sigaction nodeStop {};
            nodeStop.sa_handler = onNodeStop;
            sigemptyset(&nodeStop.sa_mask);
            for (int sig : {SIGTERM, SIGHUP}) sigaction(sig, &nodeStop, nullptr);
            signal(SIGINT, SIG_IGN);
            NodeSettings mine = settings;
            mine.node = static_cast<int>(slot) + 1;
            mine.address = from;
            _exit(runNode(connection, mine));
        }
        ::close(connection);
        if (child < 0) {
            log.write(2, std::string("cannot start a node: ") + std::strerror(errno));
            continue;
        }
        slots[slot] = child;
    }

    // Every node ends as a hang-up would: its plug-ins unwind, a store in
    // progress completes. Then the listener.
    ::close(listener);
    for (pid_t pid : slots)
        if (pid) ::kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        reap();
        bool left = false;
        for (pid_t pid : slots) left = left || pid != 0;
        if (!left) break;
        if (std::chrono::steady_clock::now() > deadline) {
            for (pid_t pid : slots)
                if (pid) ::kill(pid, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    log.write(1, "telnet board stopped");
    return 0;
}

}  // namespace board
