// Finds and loads plug-ins: NAME.pex in the plug-in folder, name matched
// without regard to case, loaded with the system's dynamic loader.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/host_api.h"

namespace board {

// what(): the whole story for the log; brief: a line for the caller's screen.
struct PluginError : std::runtime_error {
    PluginError(const std::string &full, std::string shortText)
        : std::runtime_error(full), brief(std::move(shortText)) {}
    std::string brief;
};

class Plugin {
  public:
    Plugin(std::string name, std::string path, void *handle, PexEntryFunction entry)
        : name_(std::move(name)), path_(std::move(path)), handle_(handle), entry_(entry) {}
    ~Plugin();
    Plugin(const Plugin &) = delete;
    Plugin &operator=(const Plugin &) = delete;

    const std::string &name() const { return name_; }
    const std::string &path() const { return path_; }
    PexEntryFunction entry() const { return entry_; }

  private:
    std::string name_, path_;
    void *handle_;
    PexEntryFunction entry_;
};

// Loads plug-in `name` from `folder`. Each way it can fail has its own message:
// no such plug-in, not loadable, no entry point, no or a newer interface version.
// A plug-in folder or file that users other than the board's own may write
// is refused as well.
std::unique_ptr<Plugin> loadPlugin(const std::string &folder, const std::string &name);

// Loads each of `names` in a short-lived child process, so that whoever asks
// (a listener, whose memory every node inherits) holds no plug-in; the first
// problem, or empty when all load.
std::string checkPluginsLoad(const std::string &folder, const std::vector<std::string> &names);

}  // namespace board
