// The command line of a `board` subcommand: --name value pairs, bare flags
// and positional words, checked against what the subcommand takes.
#pragma once

#include <map>
#include <stdexcept>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "board/base/side_file.h"
#include "board/base/similarity.h"

namespace board {

struct CommandArgs {
    std::map<std::string, std::string> values;  // the last of each
    std::vector<std::pair<std::string, std::string>> given;  // every one, in order
    std::set<std::string> flags;
    std::vector<std::string> words;
    bool help = false;

    bool has(const std::string &flag) const { return flags.count(flag) != 0; }
    std::string value(const std::string &name, const std::string &otherwise = "") const {
        auto it = values.find(name);
        return it == values.end() ? otherwise : it->second;
    }
    // Every value of an option that may be given more than once.
    std::vector<std::string> all(const std::string &name) const {
        std::vector<std::string> out;
        for (const auto &[n, v] : given)
            if (n == name) out.push_back(v);
        return out;
    }
};

// `withValue` take a value, `bare` do not; anything else is an error line.
std::variant<CommandArgs, std::string> parseCommandArgs(const std::vector<std::string> &args,
                                                        const std::set<std::string> &withValue,
                                                        const std::set<std::string> &bare, size_t mostWords);

// What a subcommand is given and how it reads it.
struct Subcommand {
    const char *name;  // "check"
    std::string usage;  // its --help text
    std::set<std::string> withValue, bare;
    size_t mostWords = 0;
};

// The subcommand's arguments; nothing when it has already answered: with
// its usage for --help (status 0), or one line for a bad command line
// (status 2).
std::optional<CommandArgs> readCommandLine(const Subcommand &command, const std::vector<std::string> &args,
                                           std::ostream &out, std::ostream &err, int &status);

// A whole number in [low, high], or nothing: the one reading of a number
// on the command line.
std::optional<long> parseNumber(const std::string &text, long low, long high);

// The folder the board program is in.
std::string programFolder();
// Where the plug-ins are unless --plugins says: plugins/ beside the board
// program (a build), else lib/quorvane/plugins/ beside its bin/ (an install).
// The browser page's files: page/ beside the program (a build), else the
// install tree's share/quorvane/page.
std::string defaultPageFolder();
std::string defaultPluginFolder();
// The program that holds the network lines: board-lines beside this one (a
// build), else lib/quorvane/board-lines beside its bin/ (an install).
std::string linesProgram();

// The journal beside a user file unless --journal names another.
SidePath journalPathFor(const CommandArgs &a);
// A side file the command line may name with `option`, else `derived`.
SidePath sidePathFor(const CommandArgs &a, const char *option, const std::string &derived);

// What a serving command or check says at start: when the user file or the
// journal, which hold passwords, can be read by other users of the machine,
// and when the user file's locks stay on this machine (NFS with nolock).
std::vector<std::string> secretsReadable(const std::string &users, const std::string &journal);

// A time (seconds since the epoch) as the listings show it, local:
// 2026-12-24 23:59:01.
std::string stamp(int64_t seconds);

// The exit status for an error that ended a command: 2 for a side file that
// may not be used (a bad setting), 1 for anything else.
int statusFor(const std::exception &e);

// The board's log, board.log in the user file's folder: where the commands
// that change the file log what they did.
std::string logPathFor(const std::string &users);

}  // namespace board
