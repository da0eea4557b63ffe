/*
 * Turns the words after a subcommand's name into a checked CommandArgs, and derives the paths,
 * warnings and exit statuses that commands need. readCommandLine runs parseCommandArgs and either
 * hands back the arguments or prints the answer and sets the status, so its caller must stop when
 * it gets nothing. The folder functions start from programFolder and prefer what lies beside the
 * program to the installed tree. Nothing is kept between calls.
 */
#include "board/commands/command_args.h"

#include "board/base/similarity.h"
#include "board/commands/config_file.h"

#include "board/base/local_stamp.h"
#include "board/store/mount_locks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>

namespace board {

std::variant<CommandArgs, std::string> parseCommandArgs(const std::vector<std::string> &args,
                                                        const std::set<std::string> &withValue,
                                                        const std::set<std::string> &bare, size_t mostWords) {
    CommandArgs a;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &s = args[i];
        if (s == "--help" || s == "-h") {
            a.help = true;
            // Help ends the reading at once, so a mistake after it goes unreported, while one
            // before it has already returned its error.
            return a;
        }
        if (withValue.count(s)) {
            if (i + 1 >= args.size()) return s + " needs a value";
            // The next word is taken whatever it looks like: `--journal --help` names a journal
            // called --help. Given twice, an option keeps its last value here and both in `given`.
            a.values[s] = args[++i];
            a.given.emplace_back(s, args[i]);
        } else if (bare.count(s)) {
            a.flags.insert(s);
        } else if (s.rfind('-', 0) == 0 && s.size() > 1) {
            std::vector<std::string> known(withValue.begin(), withValue.end());
            known.insert(known.end(), bare.begin(), bare.end());
            return "unknown option " + s + didYouMean(s, known);
        } else {
            // A lone "-" gets this far and counts as a word, since the option test above wants
            // more than one character.
            if (a.words.size() >= mostWords) return "unexpected argument " + s;
            a.words.push_back(s);
        }
    }
    return a;
}

std::optional<CommandArgs> readCommandLine(const Subcommand &command, const std::vector<std::string> &args,
                                           std::ostream &out, std::ostream &err, int &status) {
    auto parsed = parseCommandArgs(args, command.withValue, command.bare, command.mostWords);
    if (auto *e = std::get_if<std::string>(&parsed)) {
        err << "board " << command.name << ": " << *e << optionHelp(command.name, *e) << "\n";
        status = 2;
        return std::nullopt;
    }
    CommandArgs &a = std::get<CommandArgs>(parsed);
    if (a.help) {
        out << command.usage;
        status = 0;
        return std::nullopt;
    }
    // `a` is a reference into `parsed`, so without the move the maps and vectors would be copied.
    return std::move(a);
}

std::optional<long> parseNumber(const std::string &text, long low, long high) {
    if (text.empty()) return std::nullopt;
    // strtol reports overflow only through errno and never clears it, so an older error would
    // otherwise refuse a good number.
    errno = 0;
    char *end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    // `end` must have reached the terminator: "12x" stops at the x and is refused, not read as 12.
    if (errno != 0 || *end != 0 || v < low || v > high) return std::nullopt;
    return v;
}

std::string programFolder() {
    char path[PATH_MAX];
    // readlink adds no terminator, so the string below is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    // Not the working folder: whoever could write there would choose the
    // board's plug-ins and programs. Nothing is found then, and said so.
    if (n <= 0) return "";
    std::string p(path, static_cast<size_t>(n));
    return p.substr(0, p.rfind('/'));
}

namespace {

// The installed tree's root: board lives in PREFIX/bin, board-lines in
// PREFIX/lib/quorvane.
std::string installPrefix(const std::string &here) {
    const std::string lines = "/lib/quorvane";
    // /usr/lib/quorvane gives /usr by dropping the whole suffix; /usr/bin gives /usr by dropping
    // its last part.
    if (here.size() > lines.size() && here.compare(here.size() - lines.size(), lines.size(), lines) == 0)
        return here.substr(0, here.size() - lines.size());
    return here.substr(0, here.rfind('/'));
}

}  // namespace

std::string defaultPluginFolder() {
    const std::string here = programFolder();
    if (here.empty()) return "";
    struct stat st {};
    if (stat((here + "/plugins").c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return here + "/plugins";
    std::string installed = installPrefix(here) + "/lib/quorvane/plugins";
    if (stat(installed.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return installed;
    // With neither folder present, the answer is still the path beside the program, not an empty
    // one.
    return here + "/plugins";
}

std::string linesProgram() {
    const std::string here = programFolder();
    if (here.empty()) return "";
    struct stat st {};
    if (stat((here + "/board-lines").c_str(), &st) == 0 && S_ISREG(st.st_mode)) return here + "/board-lines";
    return installPrefix(here) + "/lib/quorvane/board-lines";
}

std::string defaultPageFolder() {
    const std::string here = programFolder();
    if (here.empty()) return "";
    struct stat st {};
    if (stat((here + "/page").c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return here + "/page";
    return installPrefix(here) + "/share/quorvane/page";
}

SidePath sidePathFor(const CommandArgs &a, const char *option, const std::string &derived) {
    std::string named = a.value(option);
    // An option given with an empty value counts as not given. Only a path from the command line
    // carries the `true`.
    return named.empty() ? SidePath(derived) : SidePath(named, true);
}

SidePath journalPathFor(const CommandArgs &a) {
    return sidePathFor(a, "--journal", afterUsersName(a.value("--users"), ".journal"));
}

std::string logPathFor(const std::string &users) { return inUsersFolder(users, "board.log"); }

std::vector<std::string> secretsReadable(const std::string &users, const std::string &journal) {
    std::vector<std::string> said;
    for (const std::string &path : {users, journal})
        if (std::string w = readableByOthers(path, "passwords"); !w.empty()) said.push_back(w);
    if (std::string w = localLocksWarning(users); !w.empty()) said.push_back(w);
    return said;
}

std::string stamp(int64_t seconds) { return localStamp(seconds, "%Y-%m-%d %H:%M:%S"); }

// The cast is on a pointer, so another kind of exception yields null here and does not throw.
int statusFor(const std::exception &e) { return dynamic_cast<const RefusedSideFile *>(&e) ? 2 : 1; }

}  // namespace board
