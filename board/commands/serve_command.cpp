// board serve: the board on the network, to telnet and SSH callers on one
// listener (one count of nodes, one guard, one log): the command line read
// into the node's settings, the files and the host key checked before
// anyone calls, then the listener (board/net) serves. board telnet --listen
// is board serve --telnet.

#include <strings.h>

#include <cctype>
#include <cstring>
#include <chrono>
#include <memory>
#include <set>
#include <vector>

#include "board/commands/command_args.h"
#include "board/commands/commands.h"
#include "board/commands/config_file.h"
#include "board/base/event_log.h"
#include "board/base/printable.h"
#include "board/lines/authorized_keys.h"
#include "board/lines/line_kinds.h"
#include "board/switchboard/listener.h"
#include "board/switchboard/node.h"
#include "board/lines/ssh_server.h"
#include "board/lines/web_line.h"
#include "board/plugin_host/plugin_loader.h"
#include "board/store/user_file.h"
#include "record/user_record.h"

namespace board {

// What serve and telnet share after their own lines.
#define SERVING_OPTIONS                                                               \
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
    "  (the other options as for the console board: board --help)\n"

namespace {

// board serve's help: its own lines, then each kind of line's, then what
// every serving command takes.
std::string serveHelp() {
    std::string help =
        "usage: board serve --users FILE [--telnet [ADDR:]PORT]... [--ssh [ADDR:]PORT]...\n"
        "                   [--web [ADDR:]PORT]... [--web-cert FILE --web-key FILE]\n"
        "                   [--web-origin NAME]... [--web-insecure]\n"
        "                   [--host-key FILE] [--authorized-keys FILE]\n"
        "                   [--editor-lines LIST] [every option board telnet takes]\n"
        "\n"
        "Serves the board to network callers on every line given, one count of\n"
        "nodes for all. Each caller logs in with their name (or alias) and\n"
        "password; a record at or above the sysop level gets the prompt with Alt-E\n"
        "for the editor, one at or above the co-sysop level the editor restricted\n"
        "(private values hidden), everyone else the prompt with G only.\n";
    for (const LineKind &kind : lineKinds()) help += kind.usage;
    help +=
        "  --editor-lines LIST    the lines the editor may be opened on, as ssh,web\n"
        "                         (default every line)\n" SERVING_OPTIONS;
    return help;
}

}  // namespace

const char *serveUsageText() {
    static const std::string help = serveHelp();
    return help.c_str();
}

const char kTelnetUsage[] =
    "usage: board telnet --listen [ADDR:]PORT --users FILE [--nodes N]\n"
    "                    [--sysop-level L] [--cosysop-level M] [--log F]\n"
    "                    [--messages F] [--journal F]\n"
    "                    [--date-order N] [--record-size N] [--plugins DIR]\n"
    "                    [--idle-minutes M] [--login-seconds S] [--write-seconds S]\n"
    "                    [--nodes-per-address N] [--trust ADDR[/BITS]]...\n"
    "                    [--proxy-from ADDR[/BITS]]... [--cosysop-new-users N]\n"
    "\n"
    "Serves the board to telnet callers (board serve --telnet, which serves SSH\n"
    "callers too). Each caller logs in with their name (or alias) and password;\n"
    "a record at or above the sysop level gets the prompt with Alt-E for the\n"
    "editor, one at or above the co-sysop level the editor restricted (private\n"
    "values hidden), everyone else the prompt with G only. Several nodes share\n"
    "the user file safely.\n"
    "  --listen [ADDR:]PORT   where to listen, again for more: PORT, ADDR:PORT,\n"
    "                         [V6ADDR]:PORT, [::]:PORT (127.0.0.1 unless ADDR is\n"
    "                         given; port 0 picks a free one, printed at start)\n" SERVING_OPTIONS;

#undef SERVING_OPTIONS

namespace {

// The new users' rules (--new-users open and its limits), or why they are bad.
std::string newUserRules(const CommandArgs &a, NewUserRules &rules) {
    const std::string open = a.value("--new-users", "closed");
    if (open != "open" && open != "closed") return "--new-users takes open or closed";
    rules.open = open == "open";
    auto level = parseNumber(a.value("--new-user-level", "10"), 0, 65535);
    auto minimum = parseNumber(a.value("--new-user-password-min", "6"), 1, 15);
    auto perAddress = parseNumber(a.value("--new-users-per-address", "1"), 1, 1000);
    auto perHour = parseNumber(a.value("--new-users-per-hour", "20"), 1, 100000);
    if (!level) return "--new-user-level takes a level from 0 to 65535";
    if (!minimum) return "--new-user-password-min takes 1 to 15";
    if (!perAddress || !perHour) return "--new-users-per-address takes 1 to 1000, --new-users-per-hour 1 to 100000";
    rules.level = static_cast<int>(*level);
    rules.passwordMin = static_cast<int>(*minimum);
    rules.perAddress = static_cast<int>(*perAddress);
    rules.perHour = static_cast<int>(*perHour);
    rules.flags = 0;
    for (char c : a.value("--new-user-flags")) {
        const int position = flagPosition(std::toupper(static_cast<unsigned char>(c)));
        if (position == 0) return "--new-user-flags takes flag letters A-Z and 1-6";
        rules.flags |= flagMask(position);
    }
    return "";
}

// A user named or aliased NEW cannot log in by that name once callers may apply.
std::string newNamedUser(const std::string &users, int recordSize) {
    UserFile file(users, recordSize, UserFile::Shape::Checked, UserFile::Access::ReadOnly);
    std::string found;
    file.scan([&](int index, const unsigned char *r) {
        for (TextField f : {field::name, field::alias}) {
            const char *text = reinterpret_cast<const char *>(r + f.offset);
            std::string t(text, strnlen(text, f.size));
            while (!t.empty() && t.back() == ' ') t.pop_back();
            while (!t.empty() && t.front() == ' ') t.erase(0, 1);
            if (strcasecmp(t.c_str(), "NEW") == 0) found = "user " + std::to_string(index + 1);
        }
        return found.empty();
    });
    return found;
}

// Serves the lines `lineOptions` name (option, kind): board serve and board telnet.
// With `checkOnly`, only the values are checked, as a start checks them
// (lines may then come from a command line not given here).
int serve(CommandSetup &setup, std::ostream &out, std::ostream &err, const std::string &command,
          const std::vector<std::pair<const char *, const LineKind *>> &lineOptions, bool checkOnly = false) {
    const CommandArgs &a = setup.args;
    auto bad = [&](const std::string &what) {
        err << "board " << command << ": " << what << optionHelp(command, what) << "\n";
        return 2;
    };
    std::vector<ListenLine> wanted;
    std::set<std::string> kinds;
    for (const auto &[option, kind] : lineOptions)
        for (const std::string &listen : a.all(option)) {
            auto where = ListenAddress::parse(listen);
            if (!where)
                return bad(std::string(option) + " takes PORT, ADDR:PORT or [IPV6ADDR]:PORT, not \"" +
                           printable(listen) + "\"");
            wanted.push_back({kind, *where});
            kinds.insert(kind->name);
        }
    if (wanted.empty() && !checkOnly)
        return bad(lineOptions.size() == 1 ? "--listen [ADDR:]PORT is required"
                                           : "at least one line is required: --telnet, --ssh or --web [ADDR:]PORT");
    std::set<std::string> editorLines;
    if (a.values.count("--editor-lines")) {
        std::string list = a.value("--editor-lines") + ",";
        for (size_t at = 0, comma; (comma = list.find(',', at)) != std::string::npos; at = comma + 1) {
            const std::string kind = list.substr(at, comma - at);
            if (!lineKind(kind)) {
                std::string names;
                for (const LineKind &k : lineKinds())
                    names += std::string(names.empty() ? "" : &k == &lineKinds().back() ? " and " : ", ") + k.name;
                return bad("--editor-lines takes a list of " + names + ", not \"" + printable(kind) + "\"");
            }
            editorLines.insert(kind);
        }
    }
    // The browser line: TLS with both files, plain HTTP on loopback only
    // (a reverse proxy in front) unless the sysop says otherwise.
    const std::string webCert = a.value("--web-cert"), webKey = a.value("--web-key");
    if (webCert.empty() != webKey.empty()) return bad("--web-cert and --web-key go together");
    if (kinds.count("web") && webCert.empty() && !a.has("--web-insecure"))
        for (const ListenLine &w : wanted) {
            auto address = Address::parse(w.where.host);
            if (w.kind == lineKind("web") && (!address || !address->loopback()))
                return bad("--web " + w.where.text(w.where.port) +
                           " would carry passwords in the clear: give --web-cert and --web-key, listen on "
                           "loopback behind a TLS proxy, or say --web-insecure");
        }
    ListenerSettings serving;
    for (const char *option : {"--trust", "--proxy-from"})
        for (const std::string &text : a.all(option)) {
            auto range = AddressRange::parse(text);
            if (!range) return bad(std::string(option) + " takes ADDR or ADDR/BITS, not \"" + printable(text) + "\"");
            (std::string(option) == "--trust" ? serving.trusted : serving.proxyFrom).push_back(*range);
        }
    auto perAddress = parseNumber(a.value("--nodes-per-address", "2"), 1, 1000);
    auto newUsers = parseNumber(a.value("--cosysop-new-users", "5"), 0, 32767);
    if (!newUsers) return bad("--cosysop-new-users takes a number from 0 to 32767");
    auto writeSeconds = parseNumber(a.value("--write-seconds", "60"), 1, 3600);
    if (!perAddress) return bad("--nodes-per-address takes a number from 1 to 1000");
    if (!writeSeconds) return bad("--write-seconds takes 1 to 3600");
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
    settings.pluginFolder = a.value("--plugins", defaultPluginFolder());
    settings.loginGuardPath = afterUsersName(settings.usersPath, ".logins");
    settings.recordSize = setup.recordSize;
    settings.dateOrder = static_cast<int>(*dateOrder);
    settings.sysopLevel = static_cast<int>(*sysop);
    settings.cosysopLevel = static_cast<int>(*cosysop);
    settings.promptIdle = std::chrono::minutes(*idle);
    settings.loginIdle = std::chrono::seconds(*login);
    settings.writeLimit = std::chrono::seconds(*writeSeconds);
    settings.cosysopNewUsers = static_cast<int>(*newUsers);
    settings.trusted = serving.trusted;
    settings.editorLines = editorLines;
    if (std::string why = newUserRules(a, settings.newUsers); !why.empty()) return bad(why);
    if (a.values.count("--require-second-factor-level")) {
        auto level = parseNumber(a.value("--require-second-factor-level"), 1, 65535);
        if (!level) return bad("--require-second-factor-level takes a level from 1 to 65535");
        settings.requireSecondLevel = static_cast<int>(*level);
    }
    settings.sysopKeysOnly = a.has("--sysop-keys-only");
    const SidePath hostKey = sidePathFor(a, "--host-key", afterUsersName(settings.usersPath, ".ssh_host_ed25519_key"));
    const std::string authorizedKeys = a.value("--authorized-keys");
    serving.nodes = static_cast<int>(*nodes);
    serving.nodesPerAddress = static_cast<int>(*perAddress);
    // It may shorten a page connection's life, never lengthen it.
    auto pageSeconds = parseNumber(a.value("--page-seconds", "30"), 2, 30);
    if (!pageSeconds) return bad("--page-seconds takes 2 to 30");
    serving.pageLifetime = std::chrono::seconds(*pageSeconds);
    if (checkOnly) return 0;

    std::vector<std::string> warnings;
    std::unique_ptr<SshServer> sshServer;
    auto web = std::make_shared<WebSettings>();
    web->origins = a.all("--web-origin");
    web->pageLifetime = serving.pageLifetime;
    web->proxyFrom = serving.proxyFrom;
    try {
        if (kinds.count("web")) {
            web->page = std::make_shared<const WebPage>(defaultPageFolder());
            if (!webCert.empty()) web->tls = loadWebTls(webCert, webKey);
        }
        // A bad file (the dispatcher opened it), or a side file that may not
        // be used, is refused before anyone calls.
        checkSideFiles({{settings.logPath, "log"},
                        {settings.messagesPath, "message file"},
                        {settings.journalPath, "journal"},
                        {settings.loginGuardPath, "login guard's file"}});
        warnings = secretsReadable(settings.usersPath, settings.journalPath.path);
        if (settings.newUsers.open)
            if (std::string who = newNamedUser(settings.usersPath, settings.recordSize); !who.empty())
                warnings.push_back(who + " is named or aliased NEW: with --new-users open, NEW at the login applies");
        // Every caller's Alt-E needs both: missing ones refuse the start, not
        // the first sysop who calls.
        if (std::string problem = checkPluginsLoad(settings.pluginFolder, {"RAVLOKEY", "RAVLO"}); !problem.empty())
            throw std::runtime_error("cannot start: " + problem);
        // While the user file is open here: the key may not be it.
        if (kinds.count("ssh")) sshServer = std::make_unique<SshServer>(hostKey);
        setup.file.reset();  // the nodes open their own
        if (!authorizedKeys.empty()) {
            if (std::string why = AuthorizedKeys::refusal(authorizedKeys); !why.empty())
                warnings.push_back(authorizedKeys + ": no SSH key logs in: " + why);
        }
    } catch (const std::exception &e) {
        err << "board " << command << ": " << e.what() << "\n";
        return 2;
    }
    std::unique_ptr<EventLog> opened;
    try {
        opened = std::make_unique<EventLog>(settings.logPath);
    } catch (const std::exception &e) {
        err << "board " << command << ": " << e.what() << "\n";
        return 2;
    }
    EventLog &log = *opened;
    for (const std::string &w : warnings) {
        err << "board " << command << ": " << w << "\n";
        log.write(2, w);
    }

    std::unique_ptr<Listener> listener;
    try {
        auto lineSetup = std::make_shared<LineSetup>();
        lineSetup->writeLimit = settings.writeLimit;
        lineSetup->sshBind = sshServer ? sshServer->bind() : nullptr;
        lineSetup->authorizedKeys = authorizedKeys;
        lineSetup->web = web;
        lineSetup->webCert = webCert;
        lineSetup->webKey = webKey;
        listener = std::make_unique<Listener>(std::move(wanted), lineSetup);
        listener->keepLiveDesk(settings.usersPath, log);
        // SIGHUP reopens the log, reloads certificates, and reads the
        // settings file again to say what changed needs a restart.
        if (const std::string &path = appliedConfigPath(); !path.empty()) {
            std::string ignored;
            auto started = loadConfig({"--config", path}, ignored);
            listener->onReload([path, started, &log, command] {
                if (!started) return;
                // Every value checked as a start checks it: one that a start
                // would refuse is logged with its key, and nothing changes.
                std::string error;
                if (auto words = argsWithFileNow(command, error)) error = servingValuesRefusal(command, *words);
                if (!error.empty()) {
                    log.write(2,
                              "settings file not taken on reload: " + printable(error) +
                                  " (the settings as they were hold; a start would refuse it)");
                    return;
                }
                for (const std::string &line : settingsChanged(path, *started)) log.write(1, line);
            });
        }
    } catch (const ListenError &e) {
        err << "board " << command << ": " << e.what() << "\n";
        return 2;
    }
    Listener::catchSignals();
    // Each line's kind and address first, a line each: scripts read the port
    // from there; then the host key's fingerprint, for callers to compare.
    for (size_t k = 0; k < listener->lines(); ++k) {
        const std::string line = listener->shown(k);
        log.write(1, "listening: " + line + " (" + std::to_string(*nodes) + " nodes)");
        out << line << std::endl;
    }
    if (sshServer) {
        const std::string key = sshServer->fingerprint() + " (ED25519)";
        log.write(
            1, std::string(sshServer->made() ? "made the SSH host key " : "SSH host key ") + hostKey.path + ": " + key);
        out << "ssh host key " << key << std::endl;
    }
    listener->run(serving, settings, log);
    log.write(1, "board stopped");
    return 0;
}

std::vector<std::pair<const char *, const LineKind *>> lineOptionsOf(const std::string &command) {
    if (command == "telnet") return {{"--listen", lineKind("telnet")}};
    std::vector<std::pair<const char *, const LineKind *>> options;
    for (const LineKind &kind : lineKinds()) options.emplace_back(kind.option, &kind);
    return options;
}

}  // namespace

int serveCommand(CommandSetup &setup, std::ostream &out, std::ostream &err) {
    return serve(setup, out, err, "serve", lineOptionsOf("serve"));
}

int telnetCommand(CommandSetup &setup, std::ostream &out, std::ostream &err) {
    return serve(setup, out, err, "telnet", lineOptionsOf("telnet"));
}

std::string servingValuesRefusal(const std::string &command, const std::vector<std::string> &words) {
    std::set<std::string> withValue, bare;
    for (const CommandInfo &c : commandInfos())
        if (c.name == command) withValue = c.withValue, bare = c.bare;
    auto parsed = parseCommandArgs(words, withValue, bare, 0);
    if (auto *why = std::get_if<std::string>(&parsed)) return *why;
    CommandSetup check;
    check.args = std::get<CommandArgs>(parsed);
    check.users = check.args.value("--users");
    std::ostringstream quiet, refused;
    if (serve(check, quiet, refused, command, lineOptionsOf(command), true) == 0) return "";
    std::string error = refused.str();
    const std::string head = "board " + command + ": ";
    if (error.rfind(head, 0) == 0) error.erase(0, head.size());
    while (!error.empty() && error.back() == '\n') error.pop_back();
    return error;
}

std::set<std::string> serveLineOptions() {
    std::set<std::string> options{"--host-key", "--authorized-keys", "--editor-lines", "--web-cert",
                                  "--web-key",  "--web-origin",      "--page-seconds"};
    for (const LineKind &kind : lineKinds()) options.insert(kind.option);
    return options;
}

}  // namespace board
