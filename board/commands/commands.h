// The subcommands of `board` beside the console, as one table (commands.cpp):
// each row names the command, what it takes on its command line and what it
// needs set up first, as git's command table carries its RUN_SETUP and
// ninja's tools their "when". The dispatcher reads --users, --record-size and
// --journal once, opens the user file as the row says, and hands the command
// the result. Each returns its exit status (0 done, 1 refused or problems
// found, 2 a bad command line or setting). Results go to `out`, everything
// else to `err`.
#pragma once

#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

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

int journalCommand(CommandSetup &setup, std::ostream &out, std::ostream &err);
int undoCommand(CommandSetup &setup, std::ostream &out, std::ostream &err);
int checkCommand(CommandSetup &setup, std::ostream &out, std::ostream &err);
int usersCommand(CommandSetup &setup, std::ostream &out, std::ostream &err);
int telnetCommand(CommandSetup &setup, std::ostream &out, std::ostream &err);
int serveCommand(CommandSetup &setup, std::ostream &out, std::ostream &err);
// Why a start of serve or telnet with these words would refuse their values
// (empty when it would not); their lines may be left out.
std::string servingValuesRefusal(const std::string &command, const std::vector<std::string> &words);
int loginsCommand(CommandSetup &setup, std::ostream &out, std::ostream &err);
int whoCommand(CommandSetup &setup, std::ostream &out, std::ostream &err);
int kickCommand(CommandSetup &setup, std::ostream &out, std::ostream &err);
int sayCommand(CommandSetup &setup, std::ostream &out, std::ostream &err);
int blockCommand(CommandSetup &setup, std::ostream &out, std::ostream &err);
int initCommand(CommandSetup &setup, std::ostream &out, std::ostream &err);
int totpCommand(CommandSetup &setup, std::ostream &out, std::ostream &err);
int configCommand(CommandSetup &setup, std::ostream &out, std::ostream &err);

// The commands that serve callers (serve, telnet), where this program holds
// the network lines; nothing where it is the lean `board`, which runs them
// in the lines program (linesProgram()).
CommandRun linesCommand(const std::string &name);
const char *linesUsage(const std::string &name);
// The options of its own a serving command takes beside every serving
// command's (its lines' addresses, their keys and certificates).
std::set<std::string> linesOptions(const std::string &name);

// Whether `board users` with these words only reads the file.
bool usersOnlyRead(const CommandArgs &args);

// Their --help texts.
extern const char kJournalUsage[], kUndoUsage[], kCheckUsage[], kTelnetUsage[], kLoginsUsage[], kWhoUsage[],
    kKickUsage[], kSayUsage[], kBlockUsage[], kInitUsage[], kTotpUsage[], kConfigUsage[];
const char *serveUsageText();
std::set<std::string> serveLineOptions();
const char *usersUsage();

// What the help, the manual and the completion say of each command, from
// the table: its name, a line of what it does, its --help and its options.
struct CommandInfo {
    std::string name, summary, usage;
    std::set<std::string> withValue, bare;
    bool elsewhere = false;  // run by the lines program, not this one
};
std::vector<CommandInfo> commandInfos();
// The verbs of board users, from its table.
std::vector<std::string> usersVerbs();

// board --help's list of commands; the manual page board(1); a completion
// script for "bash" or "zsh" (empty for another shell). All from the tables.
std::string commandList();
std::string manualPage(const std::string &consoleUsage);
std::string completionScript(const std::string &shell, const std::vector<std::string> &consoleOptions);

// Runs subcommand `name` on the words after it.
int runCommand(const std::string &name, const std::vector<std::string> &args, std::ostream &out, std::ostream &err);
// Runs the subcommand named by args[0]; false when there is none of that name.
bool runSubcommand(const std::vector<std::string> &args, std::ostream &out, std::ostream &err, int &status);

}  // namespace board
