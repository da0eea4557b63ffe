// The run of board serve and board telnet, in board-lines alone: the
// command line read into the listener's and the nodes' settings, the files
// and the host key checked before anyone calls, then the listener serves.
#include <strings.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <vector>

#include "board/admin/admin_desk.h"
#include "board/base/event_log.h"
#include "board/base/printable.h"
#include "board/commands/command_args.h"
#include "board/commands/command_row.h"
#include "board/commands/command_list.h"
#include "board/commands/commands.h"
#include "board/commands/config_file.h"
#include "board/commands/serve_start.h"
#include "board/commands/serving_options.h"
#include "board/lines/authorized_keys.h"
#include "board/lines/line_kinds.h"
#include "board/lines/ssh_server.h"
#include "board/lines/web_line.h"
#include "board/plugin_host/plugin_loader.h"
#include "board/store/user_file.h"
#include "board/switchboard/listener.h"
#include "board/switchboard/node.h"
#include "record/user_record.h"

namespace board {

bool linesHere() { return true; }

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

// The admin's desk for the node settings read.
std::shared_ptr<WebSettings> adminLine(const ServeStart &s, const WebSettings &web) {
    const NodeSettings &n = s.node;
    AdminSettings admin;
    admin.users = n.usersPath;
    admin.recordSize = n.recordSize;
    admin.journal = n.journalPath;
    admin.log = n.logPath;
    admin.loginGuard = n.loginGuardPath;
    admin.sysopLevel = n.sysopLevel;
    admin.cosysopLevel = n.cosysopLevel;
    admin.cosysopNewUsers = n.cosysopNewUsers;
    admin.requireSecondLevel = n.requireSecondLevel;
    admin.keysOnlyLevel = n.sysopKeysOnly ? n.sysopLevel : 0;
    admin.newUserLevel = n.newUsers.level;
    admin.trusted = n.trusted;
    if (n.guardEscalates) admin.guardHour = n.guardHour;
    admin.limits = s.adminLimits;
    auto settings = std::make_shared<WebSettings>(web);
    settings->page =
        std::make_shared<const WebPage>(defaultPageFolder() + "/admin",
                                        std::vector<WebPage::Asset>{{"admin.js", "text/javascript; charset=utf-8"},
                                                                    {"preact-htm.js", "text/javascript; charset=utf-8"},
                                                                    {"admin.css", "text/css; charset=utf-8"}});
    auto desk = std::make_shared<const AdminDesk>(std::move(admin));
    settings->api = [desk](const HttpAsk &ask) { return desk->answer(ask); };
    return settings;
}

std::vector<std::pair<const char *, const LineKind *>> lineOptionsOf(const std::string &command) {
    if (command == "telnet") return {{"--listen", lineKind("telnet")}};
    std::vector<std::pair<const char *, const LineKind *>> options;
    for (const LineKind &kind : lineKinds()) options.emplace_back(kind.option, &kind);
    return options;
}

// The lines `lineOptions` name (option, kind); without one, why a start
// cannot be (unless `checkOnly`: lines may come from elsewhere then).
std::string readLines(const CommandArgs &a, const std::vector<std::pair<const char *, const LineKind *>> &lineOptions,
                      bool checkOnly, ServeStart &s) {
    for (const auto &[option, kind] : lineOptions)
        for (const std::string &listen : a.all(option)) {
            auto where = ListenAddress::parse(listen);
            if (!where)
                return std::string(option) + " takes PORT, ADDR:PORT or [IPV6ADDR]:PORT, not \"" + printable(listen) +
                    "\"";
            s.wanted.push_back({kind, *where});
            s.kinds.insert(kind->name);
        }
    if (s.wanted.empty() && !checkOnly)
        return lineOptions.size() == 1 ? "--listen [ADDR:]PORT is required"
                                       : "at least one line is required: --telnet, --ssh or --web [ADDR:]PORT";
    if (a.values.count("--editor-lines")) {
        std::string list = a.value("--editor-lines") + ",";
        for (size_t at = 0, comma; (comma = list.find(',', at)) != std::string::npos; at = comma + 1) {
            const std::string kind = list.substr(at, comma - at);
            if (!lineKind(kind)) {
                std::string names;
                for (const LineKind &k : lineKinds())
                    names += std::string(names.empty() ? "" : &k == &lineKinds().back() ? " and " : ", ") + k.name;
                return "--editor-lines takes a list of " + names + ", not \"" + printable(kind) + "\"";
            }
            s.node.editorLines.insert(kind);
        }
    }
    // The browser line: TLS with both files, plain HTTP on loopback only
    // (a reverse proxy in front) unless the sysop says otherwise.
    s.webCert = a.value("--web-cert");
    s.webKey = a.value("--web-key");
    if (s.webCert.empty() != s.webKey.empty()) return "--web-cert and --web-key go together";
    if (s.kinds.count("web") && s.webCert.empty() && !a.has("--web-insecure"))
        for (const ListenLine &w : s.wanted) {
            auto address = Address::parse(w.where.host);
            if (w.kind == lineKind("web") && (!address || !address->loopback()))
                return "--web " + w.where.text(w.where.port) +
                    " would carry passwords in the clear: give --web-cert and --web-key, listen on loopback behind a "
                    "TLS proxy, or say --web-insecure";
        }
    // The admin carries the sysop's own password: plain HTTP on loopback
    // only, whatever --web-insecure says.
    for (const ListenLine &w : s.wanted) {
        auto address = Address::parse(w.where.host);
        if (w.kind == lineKind("admin") && s.webCert.empty() && (!address || !address->loopback()))
            return "--admin " + w.where.text(w.where.port) +
                " would carry the sysop's password in the clear: give --web-cert and --web-key, or listen on "
                "loopback (--web-insecure does not apply to the admin)";
    }
    return "";
}

// The listener's limits: nodes, gateways, trusted ranges, page connections.
std::string readListener(const CommandArgs &a, ServeStart &s) {
    for (const char *option : {"--trust", "--proxy-from"})
        for (const std::string &text : a.all(option)) {
            auto range = AddressRange::parse(text);
            if (!range) return std::string(option) + " takes ADDR or ADDR/BITS, not \"" + printable(text) + "\"";
            (std::string(option) == "--trust" ? s.serving.trusted : s.serving.proxyFrom).push_back(*range);
        }
    auto nodes = parseNumber(a.value("--nodes", "4"), 1, 1000);
    auto perAddress = parseNumber(a.value("--nodes-per-address", "2"), 1, 1000);
    // It may shorten a page connection's life, never lengthen it.
    auto pageSeconds = parseNumber(a.value("--page-seconds", "30"), 2, 30);
    if (!nodes) return "--nodes takes a number from 1 to 1000";
    if (!perAddress) return "--nodes-per-address takes a number from 1 to 1000";
    if (!pageSeconds) return "--page-seconds takes 2 to 30";
    s.serving.nodes = static_cast<int>(*nodes);
    s.serving.nodesPerAddress = static_cast<int>(*perAddress);
    s.serving.pageLifetime = std::chrono::seconds(*pageSeconds);
    return "";
}

// What each node is given: its files, its levels, its time limits, its new users.
std::string readNode(const CommandSetup &setup, ServeStart &s) {
    const CommandArgs &a = setup.args;
    auto newUsers = parseNumber(a.value("--cosysop-new-users", "5"), 0, 32767);
    auto writeSeconds = parseNumber(a.value("--write-seconds", "60"), 1, 3600);
    auto sysop = parseNumber(a.value("--sysop-level", "255"), 0, 65535);
    auto cosysop = parseNumber(a.value("--cosysop-level", a.value("--sysop-level", "255")), 0, 65535);
    auto dateOrder = parseNumber(a.value("--date-order", "0"), -32768, 32767);
    auto idle = parseNumber(a.value("--idle-minutes", "10"), 1, 24 * 60);
    auto login = parseNumber(a.value("--login-seconds", "60"), 1, 3600);
    if (!newUsers) return "--cosysop-new-users takes a number from 0 to 32767";
    if (!writeSeconds) return "--write-seconds takes 1 to 3600";
    if (!sysop || !cosysop) return "--sysop-level and --cosysop-level take a level from 0 to 65535";
    if (!dateOrder) return "--date-order takes a number (0: month first)";
    if (!idle || !login) return "--idle-minutes takes 1 to 1440, --login-seconds 1 to 3600";
    NodeSettings &n = s.node;
    n.usersPath = setup.users;
    n.logPath = sidePathFor(a, "--log", logPathFor(n.usersPath));
    n.messagesPath = sidePathFor(a, "--messages", inUsersFolder(n.usersPath, "messages.txt"));
    n.journalPath = setup.journal;
    n.pluginFolder = a.value("--plugins", defaultPluginFolder());
    n.loginGuardPath = afterUsersName(n.usersPath, ".logins");
    n.recordSize = setup.recordSize;
    n.dateOrder = static_cast<int>(*dateOrder);
    n.sysopLevel = static_cast<int>(*sysop);
    n.cosysopLevel = static_cast<int>(*cosysop);
    n.promptIdle = std::chrono::minutes(*idle);
    n.loginIdle = std::chrono::seconds(*login);
    n.writeLimit = std::chrono::seconds(*writeSeconds);
    n.cosysopNewUsers = static_cast<int>(*newUsers);
    n.trusted = s.serving.trusted;
    if (std::string why = newUserRules(a, n.newUsers); !why.empty()) return why;
    if (a.values.count("--require-second-factor-level")) {
        auto level = parseNumber(a.value("--require-second-factor-level"), 1, 65535);
        if (!level) return "--require-second-factor-level takes a level from 1 to 65535";
        n.requireSecondLevel = static_cast<int>(*level);
    }
    n.sysopKeysOnly = a.has("--sysop-keys-only");
    n.guardEscalates = a.has("--guard-escalates");
    auto guardHour = parseNumber(a.value("--guard-hour-seconds", "3600"), 1, 3600);
    if (!guardHour) return "--guard-hour-seconds takes 1 to 3600";
    n.guardHour = std::chrono::seconds(*guardHour);
    auto adminIdle = parseNumber(a.value("--admin-idle-minutes", "15"), 1, 120);
    auto adminHours = parseNumber(a.value("--admin-hours", "8"), 1, 24);
    if (!adminIdle) return "--admin-idle-minutes takes 1 to 120";
    if (!adminHours) return "--admin-hours takes 1 to 24";
    s.adminLimits.idle = std::chrono::minutes(*adminIdle);
    s.adminLimits.most = std::chrono::hours(*adminHours);
    s.hostKey = sidePathFor(a, "--host-key", afterUsersName(n.usersPath, ".ssh_host_ed25519_key"));
    s.authorizedKeys = a.value("--authorized-keys");
    return "";
}

// What the lines need before anyone calls: the page, the TLS files, the
// host key, the side files and plug-ins checked. Throws what refuses the
// start; what only warns is said in `warnings`.
std::shared_ptr<LineSetup> prepareLines(CommandSetup &setup, const CommandArgs &a, ServeStart &s,
                                        std::unique_ptr<SshServer> &sshServer, std::vector<std::string> &warnings) {
    auto lines = std::make_shared<LineSetup>();
    auto web = std::make_shared<WebSettings>();
    web->origins = a.all("--web-origin");
    web->pageLifetime = s.serving.pageLifetime;
    web->proxyFrom = s.serving.proxyFrom;
    if (s.kinds.count("web")) {
        web->page = std::make_shared<const WebPage>(defaultPageFolder());
        if (!s.webCert.empty()) web->tls = loadWebTls(s.webCert, s.webKey);
    }
    if (s.kinds.count("admin")) {
        if (!web->tls && !s.webCert.empty()) web->tls = loadWebTls(s.webCert, s.webKey);
        lines->admin = adminLine(s, *web);
    }
    const NodeSettings &n = s.node;
    // A bad file (the dispatcher opened it), or a side file that may not
    // be used, is refused before anyone calls.
    checkSideFiles({{n.logPath, "log"},
                    {n.messagesPath, "message file"},
                    {n.journalPath, "journal"},
                    {n.loginGuardPath, "login guard's file"}});
    warnings = keysNotTaken(s.command);
    for (std::string &w : secretsReadable(n.usersPath, n.journalPath.path)) warnings.push_back(std::move(w));
    if (n.newUsers.open)
        if (std::string who = newNamedUser(n.usersPath, n.recordSize); !who.empty())
            warnings.push_back(who + " is named or aliased NEW: with --new-users open, NEW at the login applies");
    // Every caller's Alt-E needs both: missing ones refuse the start, not
    // the first sysop who calls.
    if (std::string problem = checkPluginsLoad(n.pluginFolder, {"RAVLOKEY", "RAVLO"}); !problem.empty())
        throw std::runtime_error("cannot start: " + problem);
    // While the user file is open here: the key may not be it.
    if (s.kinds.count("ssh")) sshServer = std::make_unique<SshServer>(s.hostKey);
    setup.file.reset();  // the nodes open their own
    if (!s.authorizedKeys.empty())
        if (std::string why = AuthorizedKeys::refusal(s.authorizedKeys); !why.empty())
            warnings.push_back(s.authorizedKeys + ": no SSH key logs in: " + why);
    lines->writeLimit = n.writeLimit;
    lines->sshBind = sshServer ? sshServer->bind() : nullptr;
    lines->authorizedKeys = s.authorizedKeys;
    lines->web = web;
    lines->webCert = s.webCert;
    lines->webKey = s.webKey;
    return lines;
}

// SIGHUP reopens the log, reloads certificates, and reads the settings file
// again to say what changed needs a restart.
void sayReloads(Listener &listener, const std::string &command, EventLog &log) {
    const std::string &path = appliedConfigPath();
    if (path.empty()) return;
    std::string ignored;
    auto started = loadConfig({"--config", path}, ignored);
    listener.onReload([path, started, &log, command] {
        if (!started) return;
        // Every value checked as a start checks it: one that a start would
        // refuse is logged with its key, and nothing changes.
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

// The listener on the lines read, until it is told to stop.
int listen(ServeStart &s, std::shared_ptr<LineSetup> lines, const SshServer *sshServer, EventLog &log,
           std::ostream &out, std::ostream &err) {
    std::unique_ptr<Listener> listener;
    try {
        listener = std::make_unique<Listener>(std::move(s.wanted), std::move(lines));
        listener->keepLiveDesk(s.node.usersPath, log);
        sayReloads(*listener, s.command, log);
    } catch (const ListenError &e) {
        err << "board " << s.command << ": " << e.what() << "\n";
        return 2;
    }
    Listener::catchSignals();
    // Each line's kind and address first, a line each: scripts read the port
    // from there; then the host key's fingerprint, for callers to compare.
    for (size_t k = 0; k < listener->lines(); ++k) {
        const std::string line = listener->shown(k);
        log.write(1, "listening: " + line + " (" + std::to_string(s.serving.nodes) + " nodes)");
        out << line << std::endl;
    }
    if (sshServer) {
        const std::string key = sshServer->fingerprint() + " (ED25519)";
        log.write(
            1,
            std::string(sshServer->made() ? "made the SSH host key " : "SSH host key ") + s.hostKey.path + ": " + key);
        out << "ssh host key " << key << std::endl;
    }
    listener->run(s.serving, s.node, log);
    log.write(1, "board stopped");
    return 0;
}

// Serves the lines `lineOptions` name (option, kind): board serve and board
// telnet. With `checkOnly`, only the values are checked, as a start checks
// them (lines may then come from a command line not given here).
}  // namespace

std::string readServeStart(const CommandSetup &setup, const std::string &command, ServeStart &s, bool linesNeeded) {
    const CommandArgs &a = setup.args;
    s.command = command;
    std::string why = readLines(a, lineOptionsOf(command), !linesNeeded, s);
    if (why.empty()) why = readListener(a, s);
    if (why.empty()) why = readNode(setup, s);
    return why;
}

namespace {

int serve(CommandSetup &setup, std::ostream &out, std::ostream &err, const std::string &command,
          bool checkOnly = false) {
    const CommandArgs &a = setup.args;
    ServeStart s;
    if (const std::string why = readServeStart(setup, command, s, !checkOnly); !why.empty()) {
        err << "board " << command << ": " << why << optionHelp(command, why) << "\n";
        return 2;
    }
    if (checkOnly) return 0;
    std::vector<std::string> warnings;
    std::unique_ptr<SshServer> sshServer;
    std::shared_ptr<LineSetup> lines;
    std::unique_ptr<EventLog> log;
    try {
        lines = prepareLines(setup, a, s, sshServer, warnings);
        log = std::make_unique<EventLog>(s.node.logPath);
    } catch (const std::exception &e) {
        err << "board " << command << ": " << e.what() << "\n";
        return 2;
    }
    for (const std::string &w : warnings) {
        err << "board " << command << ": " << w << "\n";
        log->write(2, w);
    }
    return listen(s, std::move(lines), sshServer.get(), *log, out, err);
}

}  // namespace

int serveCommand(CommandSetup &setup, std::ostream &out, std::ostream &err) { return serve(setup, out, err, "serve"); }

int telnetCommand(CommandSetup &setup, std::ostream &out, std::ostream &err) {
    return serve(setup, out, err, "telnet");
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
    if (serve(check, quiet, refused, command, true) == 0) return "";
    std::string error = refused.str();
    const std::string head = "board " + command + ": ";
    if (error.rfind(head, 0) == 0) error.erase(0, head.size());
    while (!error.empty() && error.back() == '\n') error.pop_back();
    return error;
}

}  // namespace board
