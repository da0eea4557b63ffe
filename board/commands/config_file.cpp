/*
 * Finds, checks and reads the TOML settings file and turns its keys into command-line words.
 * loadConfig yields a list of settings, and withConfig puts those a command takes in front of the
 * words the user gave. applyConfig does both for a process's own command line and records the
 * path, the settings and the original words in variables at namespace scope. keysNotTaken,
 * optionHelp and argsWithFileNow answer from that record, so what they say depends on applyConfig
 * (or, for optionHelp, noteApplied) having run first.
 */
#include "board/commands/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <cctype>
#include <map>

#include <toml++/toml.h>

#include "board/base/printable.h"
#include "board/base/similarity.h"
#include "board/commands/command_list.h"
#include "board/commands/options.h"

namespace board {
namespace {

constexpr char kDefaultConfig[] = "/etc/quorvane/board.toml";

// Options that take one comma-separated list, which the file may give as an array.
const std::set<std::string> kListOptions{"--editor-lines", "--fields", "--sort"};

// The files beside the user file: a file's own for its own users only.
const std::set<std::string> kBesideUsers{"--journal", "--log", "--messages", "--host-key"};

// Where the settings come from: --config, QUORVANE_CONFIG, or the default when it is there.
std::string configPath(const std::vector<std::string> &args, bool &named) {
    // The first --config with a word after it wins, then a non-empty QUORVANE_CONFIG. Both count
    // as named, which makes a missing file an error in loadConfig; only the default path may be
    // absent without complaint.
    named = true;
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "--config") return args[i + 1];
    if (const char *env = std::getenv("QUORVANE_CONFIG"); env && *env) return env;
    named = false;
    return kDefaultConfig;
}

// Every option of every command and of the console: what a key may be.
void allOptions(std::set<std::string> &withValue, std::set<std::string> &bare) {
    for (const CommandInfo &c : commandInfos()) {
        withValue.insert(c.withValue.begin(), c.withValue.end());
        bare.insert(c.bare.begin(), c.bare.end());
    }
    // Console options are all entered as taking a value; --help and --version are actions and so
    // no settings.
    for (const std::string &o : consoleOptions())
        if (o != "--help" && o != "--version") withValue.insert(o);
    // Taken out so that a settings file cannot name another settings file as an option with a
    // value.
    withValue.erase("--config");
}

// Text passes as it is and an integer becomes decimal text, so nodes = 8 gives "8". Floats,
// booleans, dates and tables give nullopt, which loadConfig turns into a wrong-type error.
std::optional<std::string> scalar(const toml::node &n) {
    if (auto s = n.value<std::string>(); s && n.is_string()) return *s;
    if (n.is_integer()) return std::to_string(*n.value<int64_t>());
    return std::nullopt;
}

}  // namespace

std::optional<LoadedConfig> loadConfig(const std::vector<std::string> &args, std::string &error) {
    bool named = false;
    const std::string path = configPath(args, named);
    LoadedConfig config;
    // The empty path in this result tells callers that no file was read, which is not an error.
    if (path == "none") return config;
    // Opened without waiting (a FIFO put at its name would hold the reader,
    // a serving board's listener too), then looked at through what opened.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // Only absence is forgiven, and only for the default path: a default file that exists but
        // cannot be opened still stops the command.
        if (errno == ENOENT && !named) return config;
        error = path +
            (errno == ENOENT ? ": no such settings file" : ": cannot open: " + std::string(std::strerror(errno)));
        return std::nullopt;
    }
    // Closes the descriptor on each return below, and also when an exception leaves the function.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = path + ": refused: not a regular file";
        return std::nullopt;
    }
    // Settings say which files the board writes: only root and the board's
    // own user may write them.
    if ((st.st_uid != 0 && st.st_uid != ::geteuid()) || (st.st_mode & 022)) {
        // Mode 0644 passes, since 0644 & 022 is 0, while 0664 leaves 020 and is refused. A file
        // owned by a third user is refused whatever its mode.
        error = path + ": refused: users other than root and the board's own may write it";
        return std::nullopt;
    }
    std::string text;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
        // A signal during the read is no failure: the read is tried again with the text so far
        // kept.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || text.size() > (1u << 20)) {
            error = path + (n < 0 ? ": cannot read: " + std::string(std::strerror(errno)) : ": refused: over 1 MB");
            return std::nullopt;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    toml::table table;
    try {
        table = toml::parse(text, path);
    } catch (const toml::parse_error &e) {
        error = path + " line " + std::to_string(e.source().begin.line) + ": " + std::string(e.description());
        return std::nullopt;
    }
    config.path = path;
    std::set<std::string> withValue, bare;
    // Keys are checked against all commands together, not the one being run, so that one file can
    // serve several commands; only a key nobody has is refused.
    allOptions(withValue, bare);
    std::vector<std::string> known;
    for (const std::string &o : withValue) known.push_back(o.substr(2));
    for (const std::string &o : bare) known.push_back(o.substr(2));
    for (auto &&[key, node] : table) {
        const std::string name(key.str());
        const std::string option = "--" + name;
        const int line = static_cast<int>(node.source().begin.line);
        const std::string where = path + " line " + std::to_string(line) + ": " + printable(name);
        ConfigSetting setting{option, {}, line};
        // Flags are looked up first, so an option that is a flag in one command and takes a value
        // in another must be true or false here.
        if (bare.count(option)) {
            if (!node.is_boolean()) {
                error = where + " takes true or false";
                return std::nullopt;
            }
            // A flag's setting means the flag is given, so false leaves no setting at all, just as
            // if the key were absent.
            if (!*node.value<bool>()) continue;
        } else if (withValue.count(option)) {
            if (const toml::array *many = node.as_array()) {
                for (const toml::node &item : *many) {
                    auto v = scalar(item);
                    if (!v) {
                        error = where + " takes a list of texts or numbers";
                        return std::nullopt;
                    }
                    setting.values.push_back(*v);
                }
                // These options take a single word, so the array ["a", "b"] becomes the one value
                // "a,b". Arrays for other options stay as separate values, and withConfig repeats
                // the option for each.
                if (kListOptions.count(option) && !setting.values.empty()) {
                    std::string list;
                    for (const std::string &v : setting.values) list += (list.empty() ? "" : ",") + v;
                    setting.values = {list};
                }
            } else if (auto v = scalar(node)) {
                setting.values.push_back(*v);
            } else {
                error = where + " takes a text or a number";
                return std::nullopt;
            }
        } else {
            error = where + " is no setting of any command" + didYouMean(name, known);
            return std::nullopt;
        }
        config.settings.push_back(std::move(setting));
    }
    return config;
}

std::vector<std::string> withConfig(const std::vector<std::string> &args, const LoadedConfig &config,
                                    const std::set<std::string> &withValue, const std::set<std::string> &bare,
                                    std::vector<ConfigSetting> *taken) {
    // An option among args drops the file's whole setting, not single values: with --telnet on the
    // command line, none of the file's telnet addresses is used.
    std::set<std::string> given(args.begin(), args.end());
    std::string fileUsers, lineUsers;
    for (const ConfigSetting &s : config.settings)
        if (s.option == "--users" && !s.values.empty()) fileUsers = s.values.back();
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "--users") lineUsers = args[i + 1];
    // With users = "/a" in the file, its journal counts when the command line gives no --users or
    // gives /a, but not when it gives /b. A file without users never passes on these keys, so one
    // user file's journal is not paired with another's users.
    const bool ownUsers = !fileUsers.empty() && (lineUsers.empty() || lineUsers == fileUsers);
    std::vector<std::string> words;
    for (const ConfigSetting &s : config.settings) {
        if (given.count(s.option)) continue;  // the command line wins
        if (kBesideUsers.count(s.option) && !ownUsers) continue;
        if (bare.count(s.option)) {
            words.push_back(s.option);
        } else if (withValue.count(s.option)) {
            // Two values repeat the option: telnet = [A, B] becomes --telnet A --telnet B.
            for (const std::string &v : s.values) {
                words.push_back(s.option);
                words.push_back(v);
            }
        } else {
            continue;
        }
        // Settings passed over have left through a continue above, so the caller's record holds
        // just the ones accepted for this command.
        if (taken) taken->push_back(s);
    }
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

namespace {
// The path and the applied list are written by applyConfig and noteApplied, and argsWithFileNow
// renews the list. The two variables after them are written by applyConfig alone, so noteApplied
// does not feed keysNotTaken.
std::string appliedPath;
std::vector<ConfigSetting> appliedSettings;  // those put into this process's command line
std::vector<ConfigSetting> fileSettings;  // every setting of the file applied
std::vector<std::string> givenArgs;  // the command's own words, before the file's were put in
}  // namespace

const std::string &appliedConfigPath() { return appliedPath; }

std::vector<std::string> keysNotTaken(const std::string &command) {
    const std::vector<CommandInfo> infos = commandInfos();
    const auto own = std::find_if(infos.begin(), infos.end(), [&](const CommandInfo &c) { return c.name == command; });
    // An unknown command has no options to compare with, so nothing is reported for it.
    if (own == infos.end()) return {};
    auto takes = [](const CommandInfo &c, const std::string &option) {
        return c.withValue.count(option) > 0 || c.bare.count(option) > 0;
    };
    // The hint is drawn from this command's own keys, so it can only suggest one that would work
    // here, never another command's.
    std::vector<std::string> keys;
    for (const std::set<std::string> *names : {&own->withValue, &own->bare})
        for (const std::string &o : *names)
            if (o != "--config") keys.push_back(o.substr(2));
    const std::vector<std::string> console = consoleOptions();
    std::vector<std::string> lines;
    for (const ConfigSetting &s : fileSettings) {
        if (takes(*own, s.option)) continue;
        std::string owners;
        for (const CommandInfo &c : infos)
            if (takes(c, s.option)) owners += (owners.empty() ? "" : ", ") + c.name;
        if (std::find(console.begin(), console.end(), s.option) != console.end())
            owners += owners.empty() ? "the console board" : ", the console board";
        const std::string key = s.option.substr(2);
        lines.push_back("settings: " + key + " at " + printable(appliedPath) + " line " + std::to_string(s.line) +
                        " is for " + owners + ", not " + command + didYouMean(key, keys));
    }
    return lines;
}

void noteApplied(const std::string &path, std::vector<ConfigSetting> settings) {
    appliedPath = path;
    appliedSettings = std::move(settings);
}

std::string optionHelp(const std::string &command, const std::string &what) {
    std::string from;
    for (const ConfigSetting &s : appliedSettings) {
        // The option as a word of its own: --nodes, not --nodes-per-address.
        for (size_t at = what.find(s.option); at != std::string::npos; at = what.find(s.option, at + 1)) {
            // For --nodes in "--nodes-per-address is too high" the character after the match is
            // '-', so the search goes on one place further; in "--nodes is too high" it is a
            // space, and the match counts.
            const size_t end = at + s.option.size();
            if (end < what.size() && (std::isalnum(static_cast<unsigned char>(what[end])) || what[end] == '-'))
                continue;
            from += std::string(from.empty() ? "" : "; ") + "key " + s.option.substr(2) + " at " + appliedPath +
                " line " + std::to_string(s.line);
            // One match is enough: a setting is named once however often the error repeats its
            // option.
            break;
        }
    }
    if (!from.empty()) return " (" + printable(from) + ")";
    return " (board " + (command.empty() ? std::string() : command + " ") + "--help shows the options)";
}

std::vector<std::string> settingsChanged(const std::string &path, const LoadedConfig &before) {
    std::string error;
    // The path goes in as --config, so it counts as named and a file deleted since is reported as
    // unreadable instead of passing for an empty one.
    const auto now = loadConfig({"--config", path}, error);
    if (!now) return {"settings file not read again: " + printable(error)};
    std::map<std::string, std::vector<std::string>> was, is;
    // Only values are kept for the comparison, so a key that merely moved to another line is not
    // reported. A flag turned from true to false has no setting any more and is reported as having
    // left.
    for (const ConfigSetting &s : before.settings) was[s.option] = s.values;
    for (const ConfigSetting &s : now->settings) is[s.option] = s.values;
    std::vector<std::string> lines;
    for (const auto &[option, values] : is)
        if (!was.count(option) || was[option] != values)
            lines.push_back("settings: " + option.substr(2) + " changed in " + printable(path) +
                            ": it takes effect at the next start");
    for (const auto &[option, values] : was)
        if (!is.count(option))
            lines.push_back("settings: " + option.substr(2) + " left " + printable(path) +
                            ": it takes effect at the next start");
    return lines;
}

std::optional<std::vector<std::string>> argsWithFileNow(const std::string &command, std::string &error) {
    // Read before the record is touched, so a refused file leaves appliedSettings as they were. If
    // no file was ever applied the path is empty, the open fails and the caller gets an error.
    const auto now = loadConfig({"--config", appliedPath}, error);
    if (!now) return std::nullopt;
    for (const CommandInfo &c : commandInfos())
        if (c.name == command) {
            // What is said of a value names its line in the file as it is now.
            appliedSettings.clear();
            // withConfig appends to the list it is given, which is why it was cleared first.
            // givenArgs holds the user's words without the file's, so keys since removed from the
            // file drop out.
            return withConfig(givenArgs, *now, c.withValue, c.bare, &appliedSettings);
        }
    error = "no command " + command;
    return std::nullopt;
}

bool applyConfig(std::vector<std::string> &args, std::string &error) {
    // A command of the lines program is its to set up: handed on as it is;
    // board config reads the file itself.
    for (const CommandInfo &c : commandInfos())
        if (!args.empty() && args[0] == c.name && (c.elsewhere || c.name == "config")) return true;
    // This must come before --config is erased below, because loadConfig finds the file through
    // it.
    const auto config = loadConfig(args, error);
    if (!config) return false;
    // --config itself is the loader's; no command sees it.
    for (size_t i = 0; i < args.size(); ++i)
        if (args[i] == "--config" && i + 1 < args.size())
            args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
    // Checked after the erasing, so --config none is taken off the command line too.
    if (config->path.empty()) return true;
    appliedPath = config->path;
    fileSettings = config->settings;
    for (const CommandInfo &c : commandInfos())
        if (!args.empty() && args[0] == c.name) {
            std::vector<std::string> rest(args.begin() + 1, args.end());
            // Kept before the file's words go in, so that argsWithFileNow can merge the same words
            // with a newer file.
            givenArgs = rest;
            rest = withConfig(rest, *config, c.withValue, c.bare, &appliedSettings);
            // The name was left out of the merge and goes back in front. With nodes = 8 and telnet
            // = A in the file, "serve --nodes 4" becomes "serve --telnet A --nodes 4".
            rest.insert(rest.begin(), c.name);
            args = rest;
            return true;
        }
    // These words get no settings added, though the file has been read by now and a bad one has
    // already been refused.
    if (!args.empty() && (args[0] == "--help" || args[0] == "--version" || args[0] == "--make-demo")) return true;
    std::set<std::string> console;
    for (const std::string &o : consoleOptions())
        if (o != "--help" && o != "--version") console.insert(o);
    // The set of flags is empty here, so a key that is a flag of some subcommand only is passed
    // over for the console.
    args = withConfig(args, *config, console, {}, &appliedSettings);
    return true;
}

}  // namespace board
