// A command of board's as its own file defines it (as each of tmux's cmd-*.c
// holds its cmd_entry, and git's builtins their row): its name, a line of
// what it does, its --help, its options, what it needs set up first and its
// run. kCommands (command_list.cpp) lists the rows; the dispatcher, board
// --help, the manual, the completion and the settings file's keys all read
// them. Each run returns its exit status (0 done, 1 refused or problems
// found, 2 a bad command line or setting); results go to `out`, everything
// else to `err`.
#pragma once

#include <cstddef>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "board/base/option_row.h"
#include "board/base/side_file.h"
#include "board/commands/command_args.h"
#include "board/store/user_file.h"

namespace board {

// What the dispatcher set up for a command.
struct CommandSetup {
    CommandArgs args;
    std::string users;  // --users: the user file's path
    int recordSize = 1024;  // --record-size
    SidePath journal;  // --journal, or the journal beside the user file
    std::unique_ptr<UserFile> file;  // open when the command's row asks for it
};

using CommandRun = int (*)(CommandSetup &setup, std::ostream &out, std::ostream &err);

// How a command's user file is opened before it runs.
struct Opening {
    enum { None, Read, Write } access = None;
    UserFile::Shape shape = UserFile::Shape::Checked;
};
inline Opening noFile(const CommandArgs &) { return {}; }
inline Opening forReading(const CommandArgs &) { return {Opening::Read, UserFile::Shape::Checked}; }
inline Opening forWriting(const CommandArgs &) { return {Opening::Write, UserFile::Shape::Checked}; }

enum class UsersFile {
    Required,
    Optional,  // --users names it when given (journal may take --journal alone)
    None,  // the command has no user file (config)
};

struct CommandRow {
    const char *name = nullptr;
    const char *summary = nullptr;  // one line, for board --help, the manual and the completion
    const char *(*usage)() = nullptr;  // its --help before the options: how it is called and what it does
    // Its options, beside --users, --record-size, --journal and --config
    // (every command's), in the order its --help shows them.
    std::vector<OptionRow> options = {};
    const char *after = nullptr;  // its --help after the options, if more
    size_t mostWords = 0;  // words beside the options
    UsersFile users = UsersFile::Required;
    Opening (*opening)(const CommandArgs &) = noFile;
    bool serving = false;  // a bad user file stops a start: exit 2
    // Run by board-lines, the program that holds the network lines and
    // their libraries: in the lean board `run` is null (its definition is
    // in a unit of that program alone), and the command runs there.
    bool needsLines = false;
    CommandRun run = nullptr;
};

// A run defined in a unit of board-lines alone (needsLines): weak, so that
// the lean board links without it and finds it null.
#define BOARD_LINES_RUN(name) [[gnu::weak]] int name(CommandSetup &setup, std::ostream &out, std::ostream &err)
// True in board-lines (serve_run.cpp); null in the lean board, which runs a
// row that needs the lines there.
[[gnu::weak]] bool linesHere();

}  // namespace board
