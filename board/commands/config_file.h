// The board's settings in a file: TOML whose keys are the long options'
// names (users = "...", nodes = 8, telnet = ["[::]:2323"], sysop-keys-only =
// true). --config FILE names it, --config none reads none, and without
// either /etc/quorvane/board.toml is read when it is there (QUORVANE_CONFIG
// in the environment stands for --config, so tests and ./run read none).
// Each command takes the keys it has an option for and passes over the
// others; a key no command has is refused. The command line wins over the
// file, and the keys of files beside the user file (journal, log, messages,
// host-key) count only with the file's own users.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace board {

// One setting of the file, as the command line would give it.
struct ConfigSetting {
    std::string option;  // "--nodes"
    std::vector<std::string> values;  // empty for a flag given as true
    int line = 0;
};

struct LoadedConfig {
    std::string path;  // empty: no file
    std::vector<ConfigSetting> settings;
};

// The file `args` name (or the default), read and checked against every
// option of every command; nullopt with `error` (exit 2) for a file that is
// missing when named, may be written by others, is no TOML, or holds an
// unknown key or a value of the wrong type.
std::optional<LoadedConfig> loadConfig(const std::vector<std::string> &args, std::string &error);

// `args` with the file's settings for a command taking `withValue` and
// `bare` put first (the command line's own win).
// `taken`, when given, hears the settings put in.
std::vector<std::string> withConfig(const std::vector<std::string> &args, const LoadedConfig &config,
                                    const std::set<std::string> &withValue, const std::set<std::string> &bare,
                                    std::vector<ConfigSetting> *taken = nullptr);

// The command line of `board` with its settings file applied: to the
// subcommand it names, or to the console. False with `error` when the file
// is refused.
bool applyConfig(std::vector<std::string> &args, std::string &error);
// The settings file applyConfig read in this process (empty for none).
const std::string &appliedConfigPath();
// Its keys `command` does not take, a line each naming the commands that
// do and the nearest key it takes: a key meant for it under another
// command's name (node for nodes) is said at its start, not passed over.
std::vector<std::string> keysNotTaken(const std::string &command);
// That the settings of the file at `path` were put into this process's
// command line (optionHelp then names where an option came from).
void noteApplied(const std::string &path, std::vector<ConfigSetting> settings);
// `command`'s words as they would be at a start now: its own command line
// with that file as it is now (read again); nothing with `error` when the
// file cannot be taken.
std::optional<std::vector<std::string>> argsWithFileNow(const std::string &command, std::string &error);
// What follows an error `what` about the options of `command` ("" for the
// console): where in the settings file the options it names were given,
// when they came from there, else where the help is.
std::string optionHelp(const std::string &command, const std::string &what);

// What changed in the settings file at `path` since `before` was read, as
// log lines: each key that changed, or came or went, with "takes effect at
// the next start"; a file that can no longer be read, said so.
std::vector<std::string> settingsChanged(const std::string &path, const LoadedConfig &before);

}  // namespace board
