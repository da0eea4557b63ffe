/*
 * Runs plug-ins by name and keeps account of what each one takes. run() finds a resident image or
 * loads one, pushes a frame and calls the entry; meanwhile allocate() and addKeyHook() charge
 * blocks and hooks to the top frame. When the entry returns, a passing plug-in loses its blocks,
 * hooks and image, while one that returns PEX_RESULT_RESIDENT moves into residents_ with them.
 * offerKey() later calls the hooks under frames of their own, and only while no other frame is
 * active.
 */
#include "board/plugin_host/plugin_runs.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "board/base/cp437.h"
#include "board/base/printable.h"
#include "board/plugin_host/service_table.h"

namespace board {
namespace {

// Runs a clean-up when the scope is left, unless it was called off.
template <typename F>
class OnExit {
  public:
    explicit OnExit(F f) : f_(std::move(f)) {}
    ~OnExit() {
        if (armed_) f_();
    }
    void dismiss() { armed_ = false; }
    OnExit(const OnExit &) = delete;
    OnExit &operator=(const OnExit &) = delete;

  private:
    F f_;
    bool armed_ = true;
};

}  // namespace

// Runs of blanks count as one separator and outer blanks vanish: "  A  1 B " gives "A", "1", "B",
// and a text of blanks gives an empty list.
std::vector<std::string> splitRunText(const std::string &text) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        size_t start = i;
        while (i < text.size() && text[i] != ' ') ++i;
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

PluginRuns::~PluginRuns() {
    // Hooks go first, because their handlers point into the images that clearing residents_
    // closes.
    hooks_.clear();
    for (auto &[name, resident] : residents_)
        for (void *b : resident.blocks) std::free(b);
    residents_.clear();
    for (void *b : hostBlocks_) std::free(b);
}

bool PluginRuns::offerKey(uint16_t key) {
    // Hot keys are the host's own: while a plug-in runs they are its keys,
    // and no launcher runs inside the editor it launched.
    if (inHook_ || !frames_.empty()) return false;
    inHook_ = true;
    OnExit done([this] { inHook_ = false; });
    // Walks by index and copies each hook, since a handler may register another and so make the
    // vector reallocate.
    for (size_t i = 0; i < hooks_.size(); ++i) {
        Hook hook = hooks_[i];
        auto found = residents_.find(hook.owner);
        // Blocks a handler takes are charged to its resident, so they last beyond the call. The
        // pointer into residents_ stays valid if an entry is added, as map nodes do not move.
        FrameScope frame(*this, hook.owner, found != residents_.end() ? &found->second.blocks : &hostBlocks_);
        if (hook.handler(key) == 1) return true;
    }
    return false;
}

void PluginRuns::addKeyHook(int kind, HostKeyHook handler, void *context) {
    // Outside any frame the owner is empty, and no unload() of a named plug-in removes such a
    // hook.
    std::string owner = frames_.empty() ? std::string() : frames_.back().owner;
    if (kind != HOST_HOOK_KEY || handler == nullptr) {
        host_.log(2, "key hook of kind " + std::to_string(kind) + " from " + owner + " ignored");
        return;
    }
    hooks_.push_back({handler, context, owner});
}

void *PluginRuns::allocate(size_t count, size_t size) {
    // Refuses a product that would wrap: with a 64-bit size_t, 2^33 items of 2^31 bytes would come
    // to 0, but SIZE_MAX / 2^33 is 2^31 - 1, so the request fails here.
    if (count != 0 && size > SIZE_MAX / count) return nullptr;
    // A zero count or size is taken as 1, so null means only that the request failed.
    void *block = std::calloc(count ? count : 1, size ? size : 1);
    if (block == nullptr) return nullptr;
    (frames_.empty() ? hostBlocks_ : *frames_.back().blocks).push_back(block);
    return block;
}

// Looks through every list, as a block may be given back while another plug-in's frame is on top.
// A pointer found in none, such as one released twice, is logged and not freed.
void PluginRuns::release(void *block) {
    if (block == nullptr) return;
    auto take = [&](std::vector<void *> &blocks) {
        auto it = std::find(blocks.begin(), blocks.end(), block);
        if (it == blocks.end()) return false;
        blocks.erase(it);
        return true;
    };
    bool known = take(hostBlocks_);
    for (Frame &f : frames_) known = known || take(*f.blocks);
    for (auto &[name, resident] : residents_) known = known || take(resident.blocks);
    if (!known) {
        host_.log(2, "host_free of a block the host never gave out: ignored");
        return;
    }
    std::free(block);
}

// Removes the hooks only; the image is closed when its Plugin is destroyed.
void PluginRuns::unload(const std::string &owner) {
    hooks_.erase(std::remove_if(hooks_.begin(), hooks_.end(), [&](const Hook &h) { return h.owner == owner; }),
                 hooks_.end());
}

bool PluginRuns::run(const std::string &runText) {
    std::vector<std::string> words = splitRunText(runText);
    if (words.empty()) {
        host_.log(2, "menu function 60 without a plug-in name");
        return false;
    }
    // The upper-case form identifies the plug-in in frames_, residents_ and hooks_, so "ravlo" and
    // "RAVLO" are the same one.
    std::string key = words[0];
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::toupper(c); });

    // A plug-in image holds one state: entering it again while it runs
    // would pull that state from under the outer run.
    for (const Frame &f : frames_)
        if (f.owner == key) {
            host_.log(
                2,
                "run of \"" + printable(cp437Text(runText)) + "\" refused: " + printable(key) + " is running already");
            return false;
        }
    // Stays null for a resident; the code below uses that to tell a passing image from one that is
    // kept.
    std::unique_ptr<Plugin> loaded;
    auto resident = residents_.find(key);
    if (resident == residents_.end()) {
        try {
            loaded = loadPlugin(host_.pluginFolder(), words[0]);
        } catch (const PluginError &e) {
            host_.log(2, std::string("cannot run ") + words[0] + ": " + e.what());
            std::string shown = "Cannot run " + printableCp437(words[0].substr(0, 20)) + ": " + e.brief;
            host_.say("\r\n\x01" + shown.substr(0, 80) + "\x07\r\n");
            host_.flush();
            return false;
        }
    }
    PexEntryFunction entry = loaded ? loaded->entry() : resident->second.plugin->entry();

    // The caller's own record decides, at every start of the editor.
    if (key == "RAVLO" && !host_.mayEdit()) {
        host_.log(1, "run of RAVLO refused: " + cp437Text(host_.callerName()) + " may no longer edit users");
        host_.say("\r\n\x01You may not edit users.\x07\r\n");
        host_.flush();
        return false;
    }
    // A co-sysop's editor is restricted however it was asked for.
    if (key == "RAVLO" && !host_.forcedOptionWord().empty()) {
        // The option word must be the third word, so a missing second one is filled in. With "CS"
        // forced, "RAVLO" becomes "RAVLO 1 CS" and "RAVLO 5 X" becomes "RAVLO 5 CSX".
        if (words.size() < 2) words.push_back("1");
        if (words.size() < 3)
            words.push_back(host_.forcedOptionWord());
        else
            words[2] = host_.forcedOptionWord() + words[2];
    }
    // The entry gets writable copies, so whatever it does to its arguments, `words` still serves
    // the log. `copies` must not grow once argv points into it.
    std::vector<std::string> copies = words;
    std::vector<char *> argv;
    for (std::string &w : copies) argv.push_back(w.data());
    argv.push_back(nullptr);

    // What the caller was told before the run (a greeting) goes out now.
    host_.flush();
    std::vector<void *> blocks;
    // The plug-in has ended, however: what it did not give back is given
    // back for it, and its hooks go with its image.
    OnExit ended([&] {
        // Being declared after `loaded` and `blocks`, this runs before either is destroyed, so the
        // hooks are gone before the image closes. In a resident's run both are empty and nothing
        // happens.
        if (!blocks.empty()) host_.log(1, words[0] + " left " + std::to_string(blocks.size()) + " block(s); freed");
        for (void *b : blocks) std::free(b);
        if (loaded) unload(key);
    });
    int result = 0;
    host_.running(key);
    {
        FrameScope frame(*this, key, resident != residents_.end() ? &resident->second.blocks : &blocks);
        try {
            result = entry(serviceTable(), &host_.data(), static_cast<int>(words.size()), argv.data());
        } catch (const RunEnded &e) {
            host_.log(1, words[0] + " ended by the host: " + e.what());
            // Other than PEX_RESULT_RESIDENT, so a run the host cut short does not make its
            // plug-in stay.
            result = 0;
        }
    }
    // The frame is popped by now, so the top one, if there is one, is the plug-in that started
    // this run.
    host_.running(frames_.empty() ? std::string() : frames_.back().owner);
    host_.flush();
    if (loaded && result == PEX_RESULT_RESIDENT) {
        ended.dismiss();
        residents_[key] = Resident{std::move(loaded), std::move(blocks)};
    }
    // True means the entry was called, whatever it returned and even if the host ended it.
    return true;
}

}  // namespace board
