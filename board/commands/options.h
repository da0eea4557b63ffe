// The command line of `board`: a stable contract that scripts test against.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "board/base/side_file.h"
#include "board/terminal/terminal_writer.h"

namespace board {

struct Options {
    enum class Action { Serve, MakeDemo, Help, Version } action = Action::Serve;
    std::string users;
    int recordSize = 1024;
    int operatorIndex = 0;
    int dateOrder = 0;
    SidePath logPath;  // default: board.log beside the user file
    SidePath messagesPath;  // default: messages.txt beside the user file
    SidePath journalPath;  // default: the user file's name + ".journal"
    std::string pluginFolder;  // default: plugins/ beside the board program
    Charset charset = Charset::Utf8;
    std::optional<std::string> runText;
    std::optional<std::string> resident;
    int demoCount = 40;
};

// The options, or a one-line error.
std::variant<Options, std::string> parseOptions(int argc, char **argv);

// board --help before its list of commands.
std::string consoleUsage();
// The console's options, for the checks, the help and the completion.
std::vector<std::string> consoleOptions();

}  // namespace board
