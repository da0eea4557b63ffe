// Plug-in runs for one host: loading and entering plug-ins (menu function
// 60), the residents that stay loaded, their key hooks, and which blocks
// each plug-in took from the host, so none outlives its owner.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/plugin_host/plugin_loader.h"
#include "host/host_api.h"

namespace board {

// What the runs ask of the host they run for (host.h's Host).
class RunsHost {
  public:
    virtual const std::string &pluginFolder() const = 0;
    virtual const std::string &callerName() const = 0;
    virtual HostDataBlock &data() = 0;
    virtual void flush(bool parkCursor = true) = 0;
    // The option word every run of the editor gets ("CS"), or empty.
    virtual const std::string &forcedOptionWord() const = 0;
    virtual void log(int level, const std::string &text) = 0;
    // Whether the caller, as their record says now, may still edit users.
    virtual bool mayEdit() = 0;
    // A plug-in started, or the caller is back in `plugin` (empty: the prompt).
    virtual void running(const std::string &plugin) = 0;
    virtual void say(const std::string &text) = 0;

  protected:
    ~RunsHost() = default;
};

// Thrown from a host service to end the plug-in running now (and no more):
// the caller lost the right to what it does. Unwinds to the run's start,
// which returns to whoever started it (the prompt).
struct RunEnded : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class PluginRuns {
  public:
    explicit PluginRuns(RunsHost &host) : host_(host) {}
    ~PluginRuns();
    PluginRuns(const PluginRuns &) = delete;
    PluginRuns &operator=(const PluginRuns &) = delete;

    // "NAME args...": loads NAME (or takes its resident image) and enters
    // it. False when it could not run.
    bool run(const std::string &runText);
    // A key the caller typed, offered to the residents' hooks when nothing
    // runs; true when one took it.
    bool offerKey(uint16_t key);
    // Whether a plug-in is running now (its keys are its own).
    bool busy() const { return !frames_.empty(); }

    // --- the services a plug-in reaches through the host ---------------
    void addKeyHook(int kind, HostKeyHook handler, void *context);
    void *allocate(size_t count, size_t size);
    void release(void *block);

  private:
    struct Hook {
        HostKeyHook handler;
        void *context;
        std::string owner;  // the plug-in whose code the handler is
    };
    // A plug-in that asked to stay (it left with -1): its image, kept loaded
    // for as long as the host lives because its hooks point into it, and the
    // blocks it took, freed with the host.
    struct Resident {
        std::unique_ptr<Plugin> plugin;
        std::vector<void *> blocks;
    };
    // A plug-in entry in progress, a run or a resident's hook being called:
    // whose code is running, and where the blocks it takes are counted.
    struct Frame {
        std::string owner;
        std::vector<void *> *blocks;
    };
    // Pushes a frame for one scope, however the scope is left (the early
    // exit's longjmp stays inside the entry; a hang-up throws through it).
    class FrameScope {
      public:
        FrameScope(PluginRuns &runs, std::string owner, std::vector<void *> *blocks) : runs_(runs) {
            runs_.frames_.push_back({std::move(owner), blocks});
        }
        ~FrameScope() { runs_.frames_.pop_back(); }
        FrameScope(const FrameScope &) = delete;
        FrameScope &operator=(const FrameScope &) = delete;

      private:
        PluginRuns &runs_;
    };

    void unload(const std::string &owner);

    RunsHost &host_;
    std::vector<Hook> hooks_;
    bool inHook_ = false;
    std::map<std::string, Resident> residents_;
    std::vector<Frame> frames_;
    std::vector<void *> hostBlocks_;  // taken outside any plug-in entry
};

// Splits a run text at blanks: the plug-in name first, then its arguments.
std::vector<std::string> splitRunText(const std::string &text);

}  // namespace board
