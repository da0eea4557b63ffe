// board: the host program. Loads the plug-ins, serves this terminal as the
// caller's line and keeps the user file.
#include <sys/ioctl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <iostream>
#include <variant>
#include <vector>

#include "board/commands/command_args.h"
#include "board/commands/commands.h"
#include "board/commands/config_file.h"
#include "board/commands/options.h"
#include "board/store/demo_users.h"
#include "board/base/event_log.h"
#include "board/commands/file_output.h"
#include "board/plugin_host/host.h"
#include "board/commands/options.h"
#include "board/base/printable.h"
#include "board/base/process_title.h"
#include "board/terminal/console.h"
#include "board/store/user_file.h"
#include "board/store/user_store.h"
#include "board/users/user_values.h"
#include "record/user_record.h"

namespace {

// The status when the board could not start; a plug-in that ran and failed gives 1 instead.
constexpr int kBadStart = 2;

// Returns the status so that callers can report and leave in one statement. Messages may carry
// file names and arguments, so they are made printable first.
int fail(const std::string &message) {
    std::cerr << "board: " << board::printable(message) << "\n";
    return kBadStart;
}

// The editor draws 80 x 24: a terminal that says it is smaller is told so
// at once (one that says nothing is taken as 80 x 24).
std::string tooSmall(int fd) {
    winsize size{};
    // An empty text means no objection: output that is not a terminal, or one whose size cannot be
    // read, passes.
    if (!::isatty(fd) || ::ioctl(fd, TIOCGWINSZ, &size) != 0) return "";
    return board::terminalTooSmall(size.ws_col, size.ws_row);
}

// Everything that can refuse the start comes before the Terminal is made, so errors and warnings
// still reach an ordinary screen. The log opens only after the side files are checked, so refusals
// before that go to stderr alone.
int serve(const board::Options &o) {
    if (std::string small = tooSmall(STDOUT_FILENO); !small.empty()) {
        std::cerr << small << "\n";
        return kBadStart;
    }
    board::UserFile users(o.users, o.recordSize);
    // The index counts from 0, so a file of 40 records takes 0 to 39. The operator's record is
    // loaded further down on the strength of this check.
    if (o.operatorIndex >= users.count())
        return fail(o.users + ": operator record " + std::to_string(o.operatorIndex) + " is outside the file (" +
                    std::to_string(users.count()) + " records)");
    std::vector<std::string> warnings;
    try {
        // The paths are checked before the log or the journal is opened, since opening them comes
        // too late to refuse one.
        board::checkSideFiles({{o.logPath, "log"}, {o.messagesPath, "message file"}, {o.journalPath, "journal"}});
        warnings = board::secretsReadable(o.users, o.journalPath.path);
    } catch (const board::SideFileError &e) {
        return fail(e.what());
    }
    board::EventLog log(o.logPath);
    board::HostSettings settings;
    settings.pluginFolder = o.pluginFolder.empty() ? board::defaultPluginFolder() : o.pluginFolder;

    // The plug-ins named on the command line must load before the terminal is ours.
    std::vector<std::string> named;
    if (o.resident) named.push_back(*o.resident);
    // "RAVLO 1" runs only when neither --run nor --resident is given; --resident alone runs
    // nothing besides the resident plug-in.
    if (o.runText || !o.resident) {
        // The first word is the plug-in's name. A blank --run gives no words and would leave
        // words[0] out of range.
        auto words = board::splitRunText(o.runText.value_or("RAVLO 1"));
        if (words.empty()) return fail("--run needs a plug-in name");
        named.push_back(words[0]);
    }
    for (const std::string &name : named) {
        try {
            // Only whether it loads matters here; the plug-ins are run further down by the host.
            board::loadPlugin(settings.pluginFolder, name);
        } catch (const board::PluginError &e) {
            log.write(2, std::string("cannot start: ") + e.what());
            return fail(e.what());
        }
    }

    {
        // The editor refuses a sysop whose record selects neither; the
        // console's sysop is told how to mend it.
        UserRecord live{};
        users.load(o.operatorIndex, live.bytes);
        const uint32_t terminal = settingsBit::ansi | settingsBit::avatar | settingsBit::avatarPlus;
        // Any one of the three bits is enough. Without them the board warns and still starts.
        if ((readField(live, field::settings) & terminal) == 0)
            warnings.push_back("user " + std::to_string(o.operatorIndex + 1) + " (the operator, --operator " +
                               std::to_string(o.operatorIndex) +
                               ") selects neither ANSI nor AVATAR, which the editor needs (board users set --users " +
                               o.users + " --where user=" + std::to_string(o.operatorIndex + 1) +
                               " settings+=ansi mends it)");
    }
    // Said once everything else is known to be right, and the board goes on.
    for (const std::string &w : warnings) {
        std::cerr << "board: " << board::printable(w) << "\n";
        log.write(2, w);
    }
    settings.messagesPath = o.messagesPath;
    settings.charset = o.charset;
    settings.operatorIndex = o.operatorIndex;
    settings.dateOrder = o.dateOrder;

    // Each object is handed to later ones, so the order matters: destruction runs backwards, and
    // the host goes before the terminal, the store and the journal it works with.
    board::Journal journal(o.journalPath);
    board::UserStore store(users, journal, &log, board::actorOf(users, o.operatorIndex, 0));
    board::Terminal terminal(STDIN_FILENO, STDOUT_FILENO);
    board::Host host(settings, terminal, store, log);
    log.write(1, "board started on " + o.users);
    bool ran = true;
    try {
        // The resident plug-in is started first, then the --run text, then the prompt.
        if (o.resident) ran = host.runPlugin(*o.resident);
        // The call stands before "&& ran", so the run takes place even if the resident plug-in
        // failed, while either failure still makes the status 1.
        if (o.runText || !o.resident) ran = host.runPlugin(o.runText.value_or("RAVLO 1")) && ran;
        if (o.resident) host.prompt();
        host.flush();
    } catch (const board::CallerGone &e) {
        // A caller who hangs up is a normal end: status 0, whatever the plug-ins returned.
        log.write(1, std::string("caller gone: ") + e.what());
        return 0;
    }
    log.write(1, "board ended");
    return ran ? 0 : 1;
}

}  // namespace

int run(int argc, char **argv) {
    int status = 0;
    // The manual page and the shell completion, made from the tables at build time.
    if (argc == 2 && std::string(argv[1]) == "--manual") {
        std::cout << board::manualPage(board::consoleUsage());
        return 0;
    }
    if (argc == 3 && std::string(argv[1]) == "--completion") {
        std::vector<std::string> words = board::consoleOptions();
        words.push_back("--config");
        const std::string script = board::completionScript(argv[2], words);
        if (script.empty()) return fail("--completion takes bash or zsh");
        std::cout << script;
        return 0;
    }
    std::vector<std::string> args(argv + 1, argv + argc);
    if (std::string error; !board::applyConfig(args, error)) {
        std::cerr << "board: " << board::printable(error) << "\n";
        return kBadStart;
    }
    {
        // Subcommands write their results through a stream of their own
        // over stdout, nothing else does while they run.
        board::FileOutput stdoutFile(STDOUT_FILENO);
        std::ostream out(&stdoutFile);
        if (board::runSubcommand(args, out, std::cerr, status)) return status;
    }
    std::vector<char *> words{argv[0]};
    for (std::string &a : args) words.push_back(a.data());
    auto parsed = board::parseOptions(static_cast<int>(words.size()), words.data());
    if (auto *error = std::get_if<std::string>(&parsed)) {
        std::cerr << "board: " << board::printable(*error) << board::optionHelp("", *error) << "\n";
        return kBadStart;
    }
    const board::Options &o = std::get<board::Options>(parsed);
    switch (o.action) {
    case board::Options::Action::Help: std::cout << board::consoleUsage() << board::commandList(); return 0;
    case board::Options::Action::Version:
        std::cout << "board 1.0 (plug-in interface " << HOST_INTERFACE_VERSION << ")\n";
        return 0;
    case board::Options::Action::MakeDemo:
        try {
            // It holds passwords: for the board's own user only.
            board::writeNewUserFile(o.users, board::makeDemoUsers(o.demoCount, o.recordSize), 0600);
            std::cout << "board: wrote " << o.demoCount << " demo users to " << o.users << "\n";
            return 0;
        } catch (const std::exception &e) {
            return fail(e.what());
        }
    case board::Options::Action::Serve: break;
    }
    try {
        return serve(o);
    } catch (const board::UserFileError &e) {
        return fail(e.what());
    } catch (const std::exception &e) {
        return fail(e.what());
    }
}

int main(int argc, char **argv) {
    board::keepProcessTitleRoom(argc, argv);
    // Catches what run() lets through, such as an error from the configuration or a subcommand. An
    // exception leaving main would end the process through std::terminate instead of with a
    // message and status 2.
    try {
        return run(argc, argv);
    } catch (const std::exception &e) {
        return fail(e.what());
    } catch (...) {
        return fail("stopped by an unexpected error");
    }
}
