// board config: what a command takes from the settings file, and from
// where; a value a start of serve would refuse is refused here too, so it
// runs where serve's checks are (board-lines).
#include "board/base/printable.h"
#include "board/commands/command_list.h"
#include "board/commands/command_row.h"
#include "board/commands/config_file.h"
#include "board/commands/serving_options.h"

namespace board {
namespace {

const char kConfigUsage[] =
    "usage: board config [COMMAND] [--config FILE]\n"
    "\n"
    "What COMMAND (serve unless given) takes from the settings file (FILE, else\n"
    "QUORVANE_CONFIG, else /etc/quorvane/board.toml when it is there): each\n"
    "setting with the line it comes from, then those it passes over. The keys\n"
    "are the long options' names; the command line wins over the file.\n";

// Loads the file through loadConfig, finds the command's row by name and sorts the file's settings
// into those the command has an option for and the rest. Returns 0 after a listing or when there
// is no file, and 2 for a refused file, an unknown command or a refused value.
int configCommand(CommandSetup &setup, std::ostream &out, std::ostream &err) {
    const CommandArgs &a = setup.args;
    const std::string command = a.words.empty() ? "serve" : a.words[0];
    std::vector<std::string> args;
    // Only --config is handed on, so loadConfig falls back to the environment and then to the
    // default path when it is absent.
    if (a.values.count("--config")) args = {"--config", a.value("--config")};
    std::string error;
    const auto config = loadConfig(args, error);
    if (!config) {
        err << "board config: " << printable(error) << "\n";
        return 2;
    }
    for (const CommandInfo &c : commandInfos()) {
        if (c.name != command) continue;
        if (config->path.empty()) {
            out << "No settings file: " << command << " takes its options from the command line alone.\n";
            return 0;
        }
        std::string passed;
        for (const ConfigSetting &s : config->settings) {
            std::string value;
            // Several values are joined for show: telnet given as two addresses prints as telnet =
            // A, B, while a flag, which carries no values, prints as = true.
            for (const std::string &v : s.values) value += (value.empty() ? "" : ", ") + printable(v);
            const std::string shown = s.option.substr(2) + (s.values.empty() ? " = true" : " = " + value);
            if (c.withValue.count(s.option) || c.bare.count(s.option))
                out << shown << "    (" << printable(config->path) << " line " << s.line << ")\n";
            else
                passed += "  " + shown + "\n";
        }
        if (!passed.empty()) out << "Not taken by " << command << ":\n" << passed;
        // A value a start would refuse is refused here too.
        if (command == "serve" || command == "telnet") {
            // The empty argument list stands for a start with no options, so nothing overrides the
            // file, and journal, log, messages and host-key count only when the file itself names
            // users.
            std::vector<ConfigSetting> taken;
            const std::vector<std::string> words = withConfig({}, *config, c.withValue, c.bare, &taken);
            // Noted before the check, so that optionHelp can name the file and line a refused
            // value came from.
            noteApplied(config->path, std::move(taken));
            if (const std::string why = servingValuesRefusal(command, words); !why.empty()) {
                err << "board config: " << printable(why) << "\n";
                return 2;
            }
        }
        return 0;
    }
    // Reached only when no row has the name; the file is loaded first, so a bad file is reported
    // before a bad command name.
    err << "board config: no command " << printable(command) << "\n";
    return 2;
}

}  // namespace

extern const CommandRow kConfigCommand{
    .name = "config",
    .summary = "what a command takes from the settings file, and from where",
    .usage = [] { return kConfigUsage; },
    .mostWords = 1,
    .users = UsersFile::None,
    .needsLines = true,
    .run = configCommand,
};

}  // namespace board
