// The host: serves one caller on one user file as the service endpoint of
// the plug-ins it runs for them, and is the caller's console (screen, keys,
// notices). Plug-in runs live in PluginRuns, the message function in its
// own file; the service table's trampolines reach the host as its backend.
#pragma once

// board/plugin_host/ is the host program's side of the plug-in interface;
// host/ is the plug-in side.

#include <chrono>
#include <functional>
#include <optional>
#include <cstdint>
#include <string>
#include <vector>

#include "board/terminal/caller.h"
#include "board/base/event_log.h"
#include "board/terminal/key_reader.h"
#include "board/plugin_host/lent_records.h"
#include "board/plugin_host/plugin_runs.h"
#include "board/terminal/screen_model.h"
#include "board/plugin_host/service_table.h"
#include "board/terminal/terminal_writer.h"
#include "board/store/user_store.h"
#include "host/host_api.h"

namespace board {

// At the host prompt: the editor in full, the editor restricted, or neither.
enum class CallerRole { Sysop, CoSysop, Caller };

struct HostSettings {
    std::string pluginFolder;
    SidePath messagesPath;
    Charset charset = Charset::Utf8;
    int operatorIndex = 0;
    int dateOrder = 0;
    // During long work (a search) the screen goes out at most this often.
    std::chrono::milliseconds flushInterval{33};
    // What the logged-in caller may do at the prompt, from their live record,
    // asked before every prompt (a sysop's change takes effect at once).
    // Unset: the console's sysop, with everything.
    std::function<CallerRole(const unsigned char *liveRecord)> roleOf;
    // New records (clones, appends) a co-sysop may store in one call.
    int cosysopNewUsers = 5;
    // Told when a plug-in starts (its name, upper case, and whether it runs
    // restricted, as a co-sysop's editor does) and when the caller is back
    // where they were (the outer plug-in's name, or empty: the prompt).
    std::function<void(const std::string &plugin, bool restricted)> running;
    // Why the editor cannot be drawn on the caller's terminal (it says it
    // is smaller than 80 x 24), or empty: Alt-E is then refused with it.
    std::function<std::string()> screenTooSmall;
    // F at the prompt: the caller's own second factor replaced, on the
    // line itself (the host's screen sent again after); what to say then.
    // Unset: F is no key.
    std::function<std::string()> newSecondFactor;
};

class Host : public ServiceBackend,
             private RunsHost,
             private LockWaiter,
             private LentRecords::Teller,
             private LentRecords::Gate {
  public:
    Host(const HostSettings &settings, Caller &caller, UserStore &store, EventLog &log);
    ~Host();
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;

    // Menu function 60: "NAME args...". False when the plug-in could not run.
    bool runPlugin(const std::string &runText) { return runs_.run(runText); }
    // Menu function 27 with its data text: 1 /T="NAME".
    void writeMessage(const std::string &dataText);  // host_message.cpp
    // The host's own prompt: every key offered to the hooks, until G.
    void prompt();

    // Brings the caller's screen up to date; the cursor goes where the
    // model has it unless `parkCursor` is off (a flush in the middle of work).
    void flush(bool parkCursor = true) override;
    // The whole screen sent again, as it is (a sysop who starts watching
    // gets the caller's screen from it).
    void repaint() {
        writer_.invalidate();
        flush();
    }
    // What the caller's screen should show.
    const ScreenModel &screen() const { return screen_; }

    // Figures for the benchmarks.
    uint64_t bytesPrinted() const { return bytesPrinted_; }
    uint64_t bytesSent() const { return bytesSent_; }
    uint64_t cellsChanged() const { return writer_.cellsChanged(); }
    uint64_t leastBytes() const { return writer_.leastBytes(); }
    int switchState() const { return switch_; }

    // --- the caller's console, for the host's own screens --------------
    // Text on the screen, as printed by the host itself.
    void say(const std::string &text) override {
        screen_.write(text, [this] { hold(); });
    }
    // A message at the bottom, waited on with Enter, then taken away.
    void notice(const std::string &text);
    // A notice, saying too when the log could not take what went wrong.
    void tell(const std::string &text, bool logged) override;
    const HostSettings &settings() const { return settings_; }
    const std::string &callerName() const override { return callerName_; }
    const std::string &pluginFolder() const override { return settings_.pluginFolder; }
    EventLog &eventLog() { return log_; }
    HostDataBlock &data() override { return data_; }
    // The option word every run of the editor gets, whatever its run text
    // says ("CS" for a co-sysop); empty for none.
    const std::string &forcedOptionWord() const override { return forcedOptionWord_; }
    // Whether the caller's record, read now, still lets them edit users.
    bool mayEdit() override { return refreshRole() != CallerRole::Caller; }
    // A plug-in started, or the caller is back in `plugin` (empty: the prompt).
    void running(const std::string &plugin) override {
        if (settings_.running) settings_.running(plugin, !forcedOptionWord_.empty());
    }

    // --- the services, called through the table -----------------------
    void output(const std::string &text) override;
    void setColor(int color) override { screen_.setColor(color); }
    void gotoXY(int column, int row) override { screen_.gotoXY(column, row); }
    void clearToEndOfLine() override { screen_.clearToEndOfLine(); }
    int getKey() override { return readKey() & 0xFF; }
    void input(char *buffer, int maxLength, int mode) override;
    int askYesNo(int defaultAnswer) override;
    void log(int level, const std::string &text) override { log_.write(level, text); }
    void runFunction(int function, const char *data) override;
    void loadRecord(void *record, int32_t index) override;
    void storeRecord(const void *record) override;
    void addKeyHook(int kind, HostKeyHook handler, void *context) override { runs_.addKeyHook(kind, handler, context); }
    void setSwitch(int on) override { switch_ = on; }
    void *allocate(size_t count, size_t size) override { return runs_.allocate(count, size); }
    void release(void *block) override { runs_.release(block); }

  private:
    // LockWaiter: a wait for another board's lock is shown, and a hang-up ends it.
    void waiting(const std::string &what, bool tell) override;
    void waited() override;
    bool waitShown_ = false;

    // A key, after the hooks have had it. With `toPrompt`, a key a hook
    // consumed comes back as 0 so the prompt can be shown again.
    uint16_t readKey(bool toPrompt = false);
    // The sysop's lines for the caller, each on a line of its own where the
    // prompt was (the prompt comes again below them).
    void showNotices();
    // Status lines (Caller::takeStatus): in a plug-in on the row under its
    // screen (the editor's frame ends a row above), never over it, its
    // cursor and colour kept; in a wait of the host's own, held for the
    // prompt's place.
    void showStatus();
    std::vector<std::string> heldStatus_;
    CallerRole refreshRole();
    // The store's own word on a store (UserStore::checkEachStore), from the role as the record says now.
    std::optional<std::string> storeCheck(int32_t index, const unsigned char *disk, const unsigned char *after);
    void hold();
    void refreshCount();
    void recordAdded(int32_t index) override {
        refreshCount();
        addedAt_ = index;
    }
    int32_t addedAt_ = -1;
    // LentRecords::Gate: a co-sysop's limits, their role read at every store.
    std::optional<std::string> refusal(int32_t index, const unsigned char *disk, const unsigned char *mine) override;
    void added() override { ++newUsers_; }
    int newUsers_ = 0;

    HostSettings settings_;
    Caller &caller_;
    UserStore &store_;
    UserFile &users_;
    EventLog &log_;
    ScreenModel screen_;
    TerminalWriter writer_;
    KeyReader keys_;
    ServingBackend serving_;
    PluginRuns runs_;
    LentRecords lent_;
    HostDataBlock data_{};
    HostConfig config_{};
    unsigned char live_[HOST_RECORD_BUFFER_SIZE] = {};
    std::string callerName_;

    int switch_ = 1;
    bool hotKeys_ = true;
    std::string forcedOptionWord_;

    // Ctrl-R: when the screen is cleared for it, the terminal is repainted whole.
    static constexpr int kRedrawKey = 0x12;
    bool redrawAsked_ = false;
    uint64_t clearsAtKey_ = 0;

    std::chrono::steady_clock::time_point lastFlush_{};
    static constexpr int kOutputsPerClockRead = 16;
    int outputsSinceClock_ = 0;
    uint64_t bytesPrinted_ = 0, bytesSent_ = 0;
};

}  // namespace board
