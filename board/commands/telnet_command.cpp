// board telnet: the board on the network, to telnet callers: the command
// line read into the node's settings, the files checked before anyone
// calls, then the listener (board/net) serves.

#include <chrono>
#include <memory>
#include <vector>

#include "board/commands/command_args.h"
#include "board/commands/commands.h"
#include "board/base/event_log.h"
#include "board/base/printable.h"
#include "board/net/listener.h"
#include "board/net/telnet_line.h"
#include "board/net/node.h"
#include "board/plugin_host/plugin_loader.h"
#include "board/store/user_file.h"

namespace board {

// The defaults are written into this text by hand, so when one changes in telnetCommand its line
// here has to change with it.
const char kTelnetUsage[] =
    "usage: board telnet --listen [ADDR:]PORT --users FILE [--nodes N]\n"
    "                    [--sysop-level L] [--cosysop-level M] [--log F]\n"
    "                    [--messages F] [--journal F]\n"
    "                    [--date-order N] [--record-size N] [--plugins DIR]\n"
    "                    [--idle-minutes M] [--login-seconds S] [--write-seconds S]\n"
    "                    [--nodes-per-address N] [--trust ADDR[/BITS]]...\n"
    "                    [--proxy-from ADDR[/BITS]]... [--cosysop-new-users N]\n"
    "\n"
    "Serves the board to telnet callers. Each caller logs in with their name\n"
    "(or alias) and password; a record at or above the sysop level gets the\n"
    "prompt with Alt-E for the editor, one at or above the co-sysop level the\n"
    "editor restricted (private values hidden), everyone else the prompt with G\n"
    "only. Several nodes share the user file safely.\n"
    "  --listen [ADDR:]PORT   where to listen, again for more: PORT, ADDR:PORT,\n"
    "                         [V6ADDR]:PORT, [::]:PORT (127.0.0.1 unless ADDR is\n"
    "                         given; port 0 picks a free one, printed at start)\n"
    "  --nodes N              callers at once (default 4)\n"
    "  --sysop-level L        default 255\n"
    "  --cosysop-level M      default: the sysop level; a co-sysop changes no user\n"
    "                         at or above their own level, gives no level as high,\n"
    "                         and sets or clears no flag they lack\n"
    "  --cosysop-new-users N  new users a co-sysop may add in one call (default 5)\n"
    "  --idle-minutes M       a prompt waited on longer hangs up (default 10)\n"
    "  --login-seconds S      the login must be done within this from the\n"
    "                         connection, whatever is sent (default 60)\n"
    "  --write-seconds S      a caller who takes no output this long is hung\n"
    "                         up (default 60)\n"
    "  --nodes-per-address N  calls from one address at once (an IPv6 /64;\n"
    "                         default 2); loopback and --trust are not capped\n"
    "  --trust ADDR[/BITS]    never locked out by failed logins nor capped\n"
    "  --proxy-from ADDR[/BITS]  a gateway whose connections begin with a\n"
    "                         PROXY header (v1 or v2) naming the caller\n"
    "  (the other options as for the console board: board --help)\n";

// Takes the command from its options to a running board: addresses and numbers are checked, the
// files tested, the log opened, the listener made, and run() then serves. A refusal at one of
// these stages returns 2, a finished run 0.
int telnetCommand(CommandSetup &setup, std::ostream &out, std::ostream &err) {
    const CommandArgs &a = setup.args;
    // The message goes to err, which leaves out to the addresses that scripts read; the returned 2
    // becomes the exit status.
    auto bad = [&](const std::string &what) {
        err << "board telnet: " << what << " (board telnet --help shows the options)\n";
        return 2;
    };
    // Tested before the loop, so that an empty list of addresses never reaches the listener.
    if (a.all("--listen").empty()) return bad("--listen [ADDR:]PORT is required");
    std::vector<ListenAddress> wheres;
    // --listen can be repeated, and the first address that does not parse refuses them all.
    for (const std::string &listen : a.all("--listen")) {
        auto where = ListenAddress::parse(listen);
        if (!where) return bad("--listen takes PORT, ADDR:PORT or [IPV6ADDR]:PORT, not \"" + printable(listen) + "\"");
        wheres.push_back(*where);
    }
    ListenerSettings serving;
    // The choice inside the loop tells only --trust apart and sends anything else to proxyFrom, so
    // a third option in this list would need a case of its own.
    for (const char *option : {"--trust", "--proxy-from"})
        for (const std::string &text : a.all(option)) {
            auto range = AddressRange::parse(text);
            if (!range) return bad(std::string(option) + " takes ADDR or ADDR/BITS, not \"" + printable(text) + "\"");
            (std::string(option) == "--trust" ? serving.trusted : serving.proxyFrom).push_back(*range);
        }
    // parseNumber gives an optional, and dereferencing an empty one is undefined: each of these
    // numbers has to pass its check before the casts below.
    auto perAddress = parseNumber(a.value("--nodes-per-address", "2"), 1, 1000);
    auto newUsers = parseNumber(a.value("--cosysop-new-users", "5"), 0, 32767);
    if (!newUsers) return bad("--cosysop-new-users takes a number from 0 to 32767");
    auto writeSeconds = parseNumber(a.value("--write-seconds", "60"), 1, 3600);
    if (!perAddress) return bad("--nodes-per-address takes a number from 1 to 1000");
    if (!writeSeconds) return bad("--write-seconds takes 1 to 3600");
    auto nodes = parseNumber(a.value("--nodes", "4"), 1, 1000);
    auto sysop = parseNumber(a.value("--sysop-level", "255"), 0, 65535);
    // The sysop level is the default, so with --sysop-level 200 alone nobody falls between the
    // two. Adding --cosysop-level 100 gives levels 100 to 199 the restricted editor.
    auto cosysop = parseNumber(a.value("--cosysop-level", a.value("--sysop-level", "255")), 0, 65535);
    // The bounds are those of a signed 16-bit number, so negative values pass as well.
    auto dateOrder = parseNumber(a.value("--date-order", "0"), -32768, 32767);
    auto idle = parseNumber(a.value("--idle-minutes", "10"), 1, 24 * 60);
    auto login = parseNumber(a.value("--login-seconds", "60"), 1, 3600);
    if (!nodes) return bad("--nodes takes a number from 1 to 1000");
    if (!sysop || !cosysop) return bad("--sysop-level and --cosysop-level take a level from 0 to 65535");
    if (!dateOrder) return bad("--date-order takes a number (0: month first)");
    if (!idle || !login) return bad("--idle-minutes takes 1 to 1440, --login-seconds 1 to 3600");

    // What the nodes work by goes into settings and what the listener counts and admits by into
    // serving; run() takes both.
    NodeSettings settings;
    settings.usersPath = setup.users;
    settings.logPath = sidePathFor(a, "--log", logPathFor(settings.usersPath));
    settings.messagesPath = sidePathFor(a, "--messages", inUsersFolder(settings.usersPath, "messages.txt"));
    settings.journalPath = setup.journal;
    settings.pluginFolder = a.value("--plugins", defaultPluginFolder());
    settings.loginGuardPath = afterUsersName(settings.usersPath, ".logins");
    settings.recordSize = setup.recordSize;
    settings.dateOrder = static_cast<int>(*dateOrder);
    settings.sysopLevel = static_cast<int>(*sysop);
    settings.cosysopLevel = static_cast<int>(*cosysop);
    // The units differ: the prompt's limit is in minutes, the login's and the write limit in
    // seconds. The chrono types keep them from being mixed up later.
    settings.promptIdle = std::chrono::minutes(*idle);
    settings.loginIdle = std::chrono::seconds(*login);
    settings.writeLimit = std::chrono::seconds(*writeSeconds);
    settings.cosysopNewUsers = static_cast<int>(*newUsers);
    // A copy, made after the --trust loop has filled the list; made earlier it would be empty.
    settings.trusted = serving.trusted;
    serving.nodes = static_cast<int>(*nodes);
    serving.nodesPerAddress = static_cast<int>(*perAddress);

    // Collected here because the log opens only after the checks.
    std::vector<std::string> warnings;
    try {
        // A bad file (the dispatcher opened it), or a side file that may not
        // be used, is refused before anyone calls.
        checkSideFiles({{settings.logPath, "log"},
                        {settings.messagesPath, "message file"},
                        {settings.journalPath, "journal"},
                        {settings.loginGuardPath, "login guard's file"}});
        // What this finds is only warned about; the checks around it are the ones that stop the
        // start by throwing.
        warnings = secretsReadable(settings.usersPath, settings.journalPath.path);
        // Every caller's Alt-E needs both: missing ones refuse the start, not
        // the first sysop who calls.
        if (std::string problem = checkPluginsLoad(settings.pluginFolder, {"RAVLOKEY", "RAVLO"}); !problem.empty())
            throw std::runtime_error("cannot start: " + problem);
        // The last step of the checks, so the file is let go only when they have all passed.
        // setup.file is null afterwards, for the caller too.
        setup.file.reset();  // the nodes open their own
    } catch (const std::exception &e) {
        err << "board telnet: " << e.what() << "\n";
        return 2;
    }
    // Declared outside the try so that the log outlives it; only the opening can fail here.
    std::unique_ptr<EventLog> opened;
    try {
        opened = std::make_unique<EventLog>(settings.logPath);
    } catch (const std::exception &e) {
        err << "board telnet: " << e.what() << "\n";
        return 2;
    }
    EventLog &log = *opened;
    // Shown on the terminal and kept in the log, with 2 where the ordinary events below use 1.
    for (const std::string &w : warnings) {
        err << "board telnet: " << w << "\n";
        log.write(2, w);
    }

    // Declared after the log and so destroyed before it, since run() works with a reference to
    // that log.
    std::unique_ptr<Listener> listener;
    try {
        std::vector<ListenLine> lines;
        // A copy for the lambda below, which captures it by value and so does not depend on
        // settings when a connection's socket is handed to it later.
        const auto writeLimit = settings.writeLimit;
        for (const ListenAddress &where : wheres)
            lines.push_back({"telnet", where,
                             [writeLimit](int socket) { return std::make_unique<TelnetLine>(socket, writeLimit); }});
        // lines is moved into the listener and is not used again.
        listener = std::make_unique<Listener>(std::move(lines));
    } catch (const ListenError &e) {
        err << "board telnet: " << e.what() << "\n";
        return 2;
    }
    // Each address first, a line each: scripts read the port from there.
    for (size_t k = 0; k < listener->lines(); ++k) {
        // Asked of the listener and not taken from wheres: an address given with port 0 has its
        // real port only once it is bound.
        const std::string where = listener->address(k);
        log.write(1, "telnet board listening on " + where + " with " + std::to_string(*nodes) + " nodes");
        // endl flushes each line, so a waiting script sees the port before run() takes over the
        // thread.
        out << "board telnet: listening on " << where << " (" << *nodes << " nodes)" << std::endl;
    }
    // Returns only when the board stops; the log line after it marks a regular end.
    listener->run(serving, settings, log);
    log.write(1, "telnet board stopped");
    return 0;
}

}  // namespace board
