#include "board/commands/commands.h"

#include <unistd.h>

#include <iostream>

#include <cerrno>
#include <cstring>

#include "board/commands/config_file.h"

namespace board {
namespace {

// How a command's user file is opened before it runs.
struct Opening {
    enum { None, Read, Write } access = None;
    UserFile::Shape shape = UserFile::Shape::Checked;
};

Opening noFile(const CommandArgs &) { return {}; }
Opening forWriting(const CommandArgs &) { return {Opening::Write, UserFile::Shape::Checked}; }
// A check only reads, but its repair writes; either way a partial tail is
// what it is there to report.
Opening forCheck(const CommandArgs &a) {
    return {a.has("--repair") ? Opening::Write : Opening::Read, UserFile::Shape::AllowPartialTail};
}
// What only reads opens the file for reading: a report may run with no
// right to change the board's files.
Opening forUsers(const CommandArgs &a) {
    if (a.words.empty()) return {};
    return {usersOnlyRead(a) ? Opening::Read : Opening::Write, UserFile::Shape::Checked};
}

enum class UsersFile {
    Optional,  // --users names it when given (journal may take --journal alone)
    Required,
    None,  // the command has no user file (config)
};

struct Command {
    const char *name;
    const char *summary;  // one line, for board --help, the manual and completion
    const char *(*usage)();
    std::set<std::string> withValue, bare;  // beside --users, --record-size and --journal
    size_t mostWords;
    UsersFile users;
    Opening (*opening)(const CommandArgs &);
    bool serving;  // a bad user file stops a start: exit 2
    CommandRun run;  // none: the lines program's (linesCommand)
};

// What every serving command takes beside its own lines (linesOptions:
// where the lean board runs none, it needs none of them).
std::set<std::string> servingOptions(const char *command) {
    std::set<std::string> all{"--nodes",
                              "--sysop-level",
                              "--cosysop-level",
                              "--log",
                              "--messages",
                              "--date-order",
                              "--plugins",
                              "--idle-minutes",
                              "--login-seconds",
                              "--write-seconds",
                              "--nodes-per-address",
                              "--trust",
                              "--proxy-from",
                              "--cosysop-new-users",
                              "--new-users",
                              "--new-user-level",
                              "--new-user-flags",
                              "--new-user-password-min",
                              "--new-users-per-address",
                              "--new-users-per-hour",
                              "--require-second-factor-level"};
    all.merge(linesOptions(command));
    return all;
}

const char *journalUsage() { return kJournalUsage; }
const char *undoUsage() { return kUndoUsage; }
const char *checkUsage() { return kCheckUsage; }
const char *telnetUsage() { return linesUsage("telnet"); }
const char *serveUsage() { return linesUsage("serve"); }
const char *loginsUsage() { return kLoginsUsage; }
const char *whoUsage() { return kWhoUsage; }
const char *kickUsage() { return kKickUsage; }
const char *sayUsage() { return kSayUsage; }
const char *blockUsage() { return kBlockUsage; }
const char *initUsage() { return kInitUsage; }
const char *configUsage() { return kConfigUsage; }
const char *totpUsage() { return linesUsage("totp"); }
// The block list is a side file: it follows the user file's owner and mode.
Opening forReading(const CommandArgs &) { return {Opening::Read, UserFile::Shape::Checked}; }

const Command kCommands[] = {
    {"journal",
     "the journal of every change: list it, archive it",
     journalUsage,
     {"--record", "--archive-before"},
     {"--json", "--with-archives"},
     0,
     UsersFile::Optional,
     noFile,
     false,
     journalCommand},
    {"undo",
     "take changes back from the journal",
     undoUsage,
     {"--operation"},
     {"--force"},
     1000,
     UsersFile::Required,
     forWriting,
     false,
     undoCommand},
    {"check",
     "check the user file and its journal; --repair mends a cut record",
     checkUsage,
     {},
     {"--repair", "--force"},
     0,
     UsersFile::Required,
     forCheck,
     false,
     checkCommand},
    {"users",
     "many users at once: list, set, import, export, validate, expire, ...",
     usersUsage,
     {"--where", "--sort", "--fields", "--format", "--min-score", "--template", "--new-user-level", "--sysop-level"},
     {"--dry-run", "--with-secrets", "--allow-same-names"},
     64,
     UsersFile::Required,
     forUsers,
     false,
     usersCommand},
    {"telnet",
     "serve telnet callers",
     telnetUsage,
     servingOptions("telnet"),
     {"--sysop-keys-only"},
     0,
     UsersFile::Required,
     forWriting,
     true,
     nullptr},
    {"serve",
     "serve callers on telnet, SSH and the browser",
     serveUsage,
     servingOptions("serve"),
     {"--web-insecure", "--sysop-keys-only"},
     0,
     UsersFile::Required,
     forWriting,
     true,
     nullptr},
    {"logins",
     "the addresses the login guard refuses, and lifting a refusal",
     loginsUsage,
     {},
     {"--all"},
     2,
     UsersFile::Required,
     noFile,
     false,
     loginsCommand},
    {"init",
     "make a new board's user file with its sysop",
     initUsage,
     {"--sysop", "--alias"},
     {},
     0,
     UsersFile::Required,
     noFile,
     false,
     initCommand},
    {"totp",
     "a second factor for a user's logins: enroll, list, remove",
     totpUsage,
     {"--to"},
     {},
     2,
     UsersFile::Required,
     forReading,
     false,
     nullptr},
    {"config",
     "what a command takes from the settings file, and from where",
     configUsage,
     {},
     {},
     1,
     UsersFile::None,
     noFile,
     false,
     configCommand},
    {"who",
     "who is on every board serving the file here",
     whoUsage,
     {},
     {"--json", "--watch"},
     0,
     UsersFile::Required,
     noFile,
     false,
     whoCommand},
    {"kick", "end a caller's call", kickUsage, {"--why"}, {}, 1, UsersFile::Required, noFile, false, kickCommand},
    {"say",
     "show a line to one caller or to all",
     sayUsage,
     {"--node"},
     {"--all"},
     1,
     UsersFile::Required,
     noFile,
     false,
     sayCommand},
    {"block",
     "turn addresses and names away: add, list, remove",
     blockUsage,
     {"--name", "--for", "--why", "--trust"},
     {"--force"},
     2,
     UsersFile::Required,
     forReading,
     false,
     blockCommand},
};

// Replaces this process with the lines program on the same words, so that
// signals and the exit status are its own; returns only when it cannot.
int runInLinesProgram(const std::string &name, const std::vector<std::string> &args, std::ostream &err) {
    const std::string program = linesProgram();
    std::vector<std::string> words{program, name};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::cout.flush();
    ::execv(program.c_str(), argv.data());
    err << "board " << name << ": cannot run " << program << ": " << std::strerror(errno) << "\n";
    return 2;
}

int setUpAndRun(const Command &command, const std::vector<std::string> &args, std::ostream &out, std::ostream &err) {
    // A command that serves callers runs in the program that holds the
    // network lines (and their libraries, which no other command loads).
    CommandRun run = command.run ? command.run : linesCommand(command.name);
    if (!run) return runInLinesProgram(command.name, args, err);
    std::set<std::string> withValue = command.withValue;
    withValue.insert({"--users", "--record-size", "--journal", "--config"});
    int status = 0;
    auto read = readCommandLine({command.name, command.usage(), withValue, command.bare, command.mostWords}, args, out,
                                err, status);
    if (!read) return status;
    const std::string name = command.name;
    auto bad = [&](const std::string &what) {
        err << "board " << name << ": " << what << optionHelp(name, what) << "\n";
        return 2;
    };
    CommandSetup setup;
    setup.args = std::move(*read);
    const CommandArgs &a = setup.args;
    setup.users = a.value("--users");
    if (setup.users.empty() && command.users != UsersFile::None &&
        (command.users == UsersFile::Required || a.value("--journal").empty()))
        return bad("--users FILE is required");
    auto size = parseNumber(a.value("--record-size", "1024"), UserFile::kMinRecordSize, UserFile::kMaxRecordSize);
    if (!size) return bad("--record-size takes a number from 941 to 1500");
    setup.recordSize = static_cast<int>(*size);
    setup.journal = journalPathFor(a);
    const Opening opening = command.opening(a);
    if (opening.access != Opening::None) {
        try {
            setup.file = std::make_unique<UserFile>(
                setup.users, setup.recordSize, opening.shape,
                opening.access == Opening::Read ? UserFile::Access::ReadOnly : UserFile::Access::ReadWrite);
        } catch (const UserFileError &e) {
            err << "board " << name << ": " << e.what() << "\n";
            return command.serving ? 2 : 1;
        }
    }
    return run(setup, out, err);
}

}  // namespace

std::vector<CommandInfo> commandInfos() {
    std::vector<CommandInfo> infos;
    for (const Command &c : kCommands) {
        CommandInfo info{c.name, c.summary, c.usage(), c.withValue, c.bare, !c.run && !linesCommand(c.name)};
        info.withValue.insert({"--users", "--record-size", "--journal", "--config"});
        if (!c.run) info.withValue.merge(linesOptions(c.name));
        infos.push_back(std::move(info));
    }
    return infos;
}

int runCommand(const std::string &name, const std::vector<std::string> &args, std::ostream &out, std::ostream &err) {
    for (const Command &command : kCommands)
        if (name == command.name) return setUpAndRun(command, args, out, err);
    std::vector<std::string> names;
    for (const Command &command : kCommands) names.emplace_back(command.name);
    err << "board: no command " << name << didYouMean(name, names) << "\n";
    return 2;
}

bool runSubcommand(const std::vector<std::string> &args, std::ostream &out, std::ostream &err, int &status) {
    if (args.empty()) return false;
    for (const Command &command : kCommands) {
        if (args[0] != command.name) continue;
        status = setUpAndRun(command, std::vector<std::string>(args.begin() + 1, args.end()), out, err);
        // A listing cut short (a full disk under `> out`, a closed pipe) is a
        // failure, not a run that went well.
        out.flush();
        if (!out) {
            err << "board " << args[0] << ": the output could not all be written\n";
            if (status == 0) status = 1;
        }
        return true;
    }
    return false;
}

}  // namespace board
