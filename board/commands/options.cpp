#include "board/commands/options.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "board/commands/command_args.h"
#include "board/commands/command_list.h"
#include "board/commands/commands.h"
#include "board/commands/serving_options.h"
#include "record/user_record.h"

namespace board {

namespace {

const char kSynopsis[] =
    "usage: board --users FILE [--record-size N] [--operator N | --operator-user N]\n"
    "             [--date-order N]\n"
    "             [--log FILE] [--messages FILE] [--journal FILE] [--plugins DIR]\n"
    "             [--charset utf8|cp437] [--config FILE]\n"
    "             [--run \"TEXT\"] [--resident NAME]\n"
    "       board --make-demo FILE [--count N] [--record-size N]\n"
    "       board COMMAND ... (each has --help; the commands are below)\n"
    "       board --help | --version\n"
    "\n"
    "Serves the user editor on this terminal, on a user file of fixed-size records.\n";

constinit const OptionRow kConsole[] = {
    {"--users", "FILE", "the user file (record i at offset i * record size)"},
    {"--record-size", "N", "bytes per record, 941-1500 (default 1024)"},
    {"--operator", "N", "record index of the logged-in sysop, from 0 (default 0)"},
    {"--operator-user", "N",
     "the same as a user number, from 1 as the editor and board users count them (--operator-user 1 is record 0)"},
    {"--journal", "FILE",
     "every change of a record, for board journal and board undo (default: the user file's name + .journal)"},
    {"--charset", "C", "utf8 (default) or cp437 for BBS terminal programs"},
    {"--run", "\"TEXT\"", "run a plug-in (\"RAVLO 1\" by default), then end"},
    {"--resident", "NAME", "load plug-in NAME to stay, then the host prompt (with --run too: the run comes first)"},
    {"--make-demo", "FILE", "write a demo user file (refuses to replace one)"},
    {"--count", "N", "users in the demo file (default 40)"},
};

}  // namespace

std::vector<std::string> consoleOptions() {
    std::vector<std::string> names;
    for (const OptionRow &row : kConsole) names.emplace_back(row.name);
    for (const OptionRow &row : consoleAndServingOptions()) names.emplace_back(row.name);
    names.insert(names.end(), {"--help", "--version"});
    return names;
}

std::string consoleUsage() {
    std::vector<OptionRow> rows(std::begin(kConsole), std::end(kConsole));
    const std::span<const OptionRow> shared = consoleAndServingOptions();
    rows.insert(rows.begin() + 4, shared.begin(), shared.end());
    return kSynopsis + optionLines(rows) + "  (and --config FILE, as every command: below)\n";
}

namespace {

// The number into an int field of the options.
bool readNumber(const std::string &text, long low, long high, int &out) {
    // On a bad number `out` keeps its value, so the default stands. The cast loses nothing as long
    // as the limits passed in fit an int.
    auto v = parseNumber(text, low, high);
    if (v) out = static_cast<int>(*v);
    return v.has_value();
}

// Builds a message piece by piece (GCC 12 misreads string + literal at -O2).
std::string join(std::initializer_list<std::string_view> parts) {
    std::string s;
    for (std::string_view p : parts) s.append(p);
    return s;
}

}  // namespace

std::variant<Options, std::string> parseOptions(int argc, char **argv) {
    Options o;
    std::vector<std::string> args(argv + 1, argv + argc);
    bool makeDemo = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        // Ends the walk at once: later words are not looked at and --users is not needed. A
        // mistake before it is still reported first.
        if (a == "--help" || a == "-h") {
            o.action = Options::Action::Help;
            return o;
        }
        if (a == "--version") {
            o.action = Options::Action::Version;
            return o;
        }
        // Takes the next word whatever it looks like, and moves the loop's index past it. That
        // lets "--date-order -1" work, and it also makes "--log --run" name a log file called
        // --run.
        auto value = [&](std::string &out) -> bool {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        const std::vector<std::string> known = consoleOptions();
        // Checked before the value is fetched, so a misspelt option at the end of the line is
        // called unknown and not short of a value.
        if (std::find(known.begin(), known.end(), a) == known.end()) {
            // A word with a dash is compared with the options, one without with the command names,
            // since it was probably meant as a subcommand. When nothing is close the plain message
            // is used.
            if (a.rfind('-', 0) == 0) return join({"unknown option ", a, didYouMean(a, known)});
            std::vector<std::string> commands;
            for (const CommandInfo &c : commandInfos()) commands.push_back(c.name);
            const std::string near = didYouMean(a, commands);
            return near.empty() ? join({"unexpected argument ", a}) : join({"no command ", a, near});
        }
        std::string v;
        if (!value(v)) return a.rfind("--", 0) == 0 ? join({a, " needs a value"}) : join({"unexpected argument ", a});
        // An option given twice keeps its last value. --users and --make-demo share one field, so
        // with both the later one names the file, and the demo is made in either order.
        if (a == "--users")
            o.users = v;
        else if (a == "--make-demo") {
            o.users = v;
            makeDemo = true;
        } else if (a == "--record-size") {
            if (!readNumber(v, kMinRecordSize, kMaxRecordSize, o.recordSize))
                return "--record-size takes a number from 941 to 1500";
        } else if (a == "--operator") {
            if (!readNumber(v, 0, kMostUserRecords - 1, o.operatorIndex))
                return "--operator takes a record index from 0";
        } else if (a == "--operator-user") {
            int user = 0;
            // User numbers start at 1 and records at 0: user 1 is record 0. This sets the same
            // field as --operator, so the later of the two counts.
            if (!readNumber(v, 1, kMostUserRecords, user)) return "--operator-user takes a user number from 1";
            o.operatorIndex = user - 1;
        } else if (a == "--date-order") {
            if (!readNumber(v, SHRT_MIN, SHRT_MAX, o.dateOrder)) return "--date-order takes a number (0: month first)";
        } else if (a == "--count") {
            if (!readNumber(v, 1, kMostUserRecords, o.demoCount)) return "--count takes a number from 1 to 32767";
        } else if (a == "--log")
            o.logPath = SidePath(v, true);
        else if (a == "--messages")
            o.messagesPath = SidePath(v, true);
        else if (a == "--journal")
            o.journalPath = SidePath(v, true);
        else if (a == "--plugins")
            o.pluginFolder = v;
        else if (a == "--run")
            o.runText = v;
        else if (a == "--resident")
            o.resident = v;
        else if (a == "--charset") {
            // The names must match exactly; "UTF8" is refused.
            if (v == "utf8")
                o.charset = Charset::Utf8;
            else if (v == "cp437")
                o.charset = Charset::Cp437;
            else
                return "--charset takes utf8 or cp437";
        } else
            return join({"unknown option ", a});
    }
    // Also catches an empty name, as in --users "".
    if (o.users.empty()) return "--users FILE is required (or --make-demo FILE)";
    if (makeDemo) o.action = Options::Action::MakeDemo;
    // Done after the walk because --users may come after the other options. An empty --log,
    // --messages or --journal gets its default too. For a user file named users.dat the journal
    // becomes users.dat.journal.
    if (o.logPath.path.empty()) o.logPath = inUsersFolder(o.users, "board.log");
    if (o.messagesPath.path.empty()) o.messagesPath = inUsersFolder(o.users, "messages.txt");
    if (o.journalPath.path.empty()) o.journalPath = afterUsersName(o.users, ".journal");
    return o;
}

}  // namespace board
