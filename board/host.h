// The host: serves one caller on one user file, runs plug-ins for them and
// offers them its services. One instance per process; the service table's
// plain C functions reach it through Host::active().
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "board/caller.h"
#include "board/event_log.h"
#include "board/key_reader.h"
#include "board/plugin_loader.h"
#include "board/screen_model.h"
#include "board/terminal_writer.h"
#include "board/user_store.h"
#include "host/host_api.h"

namespace board {

struct HostSettings {
    std::string pluginFolder;
    std::string messagesPath;
    Charset charset = Charset::Utf8;
    int operatorIndex = 0;
    int dateOrder = 0;
    // During long work (a search) the screen goes out at most this often.
    std::chrono::milliseconds flushInterval{33};
};

class Host : private LockWaiter {
  public:
    Host(const HostSettings &settings, Caller &caller, UserStore &store, EventLog &log);
    ~Host();
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;

    static Host &active() { return *active_; }

    // Menu function 60: "NAME args...". False when the plug-in could not run.
    bool runPlugin(const std::string &runText);
    // Menu function 27 with its data text: 1 /T="NAME".
    void writeMessage(const std::string &dataText);
    // The host's own prompt: every key offered to the hooks, until G.
    void prompt();

    // Brings the caller's screen up to date; the cursor goes where the
    // model has it unless `parkCursor` is off (a flush in the middle of work).
    void flush(bool parkCursor = true);
    // What the caller's screen should show.
    const ScreenModel &screen() const { return screen_; }

    // Figures for the benchmarks.
    uint64_t bytesPrinted() const { return bytesPrinted_; }
    uint64_t bytesSent() const { return bytesSent_; }
    uint64_t cellsChanged() const { return writer_.cellsChanged(); }
    uint64_t leastBytes() const { return writer_.leastBytes(); }
    int switchState() const { return switch_; }

    // --- the services, called through the table -----------------------
    void output(const std::string &text);
    void setColor(int color) { screen_.setColor(color); }
    void gotoXY(int column, int row) { screen_.gotoXY(column, row); }
    void clearToEndOfLine() { screen_.clearToEndOfLine(); }
    int getKey() { return readKey() & 0xFF; }
    void input(char *buffer, int maxLength, int mode);
    int askYesNo(int defaultAnswer);
    void log(int level, const std::string &text) { log_.write(level, text); }
    void runFunction(int function, const char *data);
    void loadRecord(void *record, int32_t index);
    void storeRecord(const void *record);
    void addKeyHook(int kind, HostKeyHook handler, void *context);
    void setSwitch(int on) { switch_ = on; }
    void *allocate(size_t count, size_t size);
    void release(void *block);

  private:
    struct Hook {
        HostKeyHook handler;
        void *context;
        std::string owner;
    };
    struct Resident {
        std::unique_ptr<Plugin> plugin;
        std::vector<void *> blocks;
    };
    struct Frame {
        std::string owner;
        std::vector<void *> *blocks;
    };
    // What the host handed a plug-in buffer last: the record's bytes as
    // loaded (or as last stored from it), the merge base of its next store.
    struct HandedOut {
        const void *buffer;
        int32_t index;  // the index the plug-in knows the record by (its recNo)
        int32_t real;   // where the record is in the file
        bool failed;    // the load failed: a store of this buffer would misdirect
        std::vector<unsigned char> base;
        int blockSlot = -1;  // >= 0: the base is still that record of the read-ahead block
    };
    static constexpr size_t kMostHandedOut = 8;
    // Records read ahead while the plug-in loads them one after another
    // without waiting for the caller (a search): one lock and one read per
    // block. Dropped at every key wait, every store and every load out of
    // turn, so nothing is served from a copy older than the burst it is in.
    struct ReadAhead {
        int32_t first = 0;
        int count = 0;
        int32_t last = -2;  // the index loaded last
        std::vector<unsigned char> bytes;
    };
    static constexpr int kReadAheadRecords = 128;
    void dropReadAhead();
    void rememberFromBlock(const void *buffer, int32_t index);
    ReadAhead ahead_;
    HandedOut *handedOut(const void *buffer);
    void remember(const void *buffer, int32_t index, int32_t real, bool failed, const unsigned char *bytes);
    // Tells the caller what went wrong, and that the log could not take it.
    void tell(const std::string &text, bool logged);

    // LockWaiter: a wait for another board's lock is shown, and a hang-up ends it.
    void waiting(const std::string &what, bool tell) override;
    void waited() override;
    bool waitShown_ = false;

    // A key, after the hooks have had it. With `toPrompt`, a key a hook
    // consumed comes back as 0 so the prompt can be shown again.
    uint16_t readKey(bool toPrompt = false);
    bool offerToHooks(uint16_t key);
    void hold();
    void notice(const std::string &text);
    void refreshCount();
    void unload(const std::string &owner);

    static Host *active_;

    HostSettings settings_;
    Caller &caller_;
    UserStore &store_;
    UserFile &users_;
    EventLog &log_;
    ScreenModel screen_;
    TerminalWriter writer_;
    KeyReader keys_;
    HostServices services_{};
    HostDataBlock data_{};
    HostConfig config_{};
    unsigned char live_[HOST_RECORD_BUFFER_SIZE] = {};
    std::string callerName_;
    std::vector<HandedOut> handedOut_;  // most recent first

    std::vector<Hook> hooks_;
    bool inHook_ = false;
    int switch_ = 1;
    std::map<std::string, Resident> residents_;
    std::vector<Frame> frames_;
    std::vector<void *> hostBlocks_;

    // Ctrl-R: when the screen is cleared for it, the terminal is repainted whole.
    static constexpr int kRedrawKey = 0x12;
    bool redrawAsked_ = false;
    uint64_t clearsAtKey_ = 0;

    std::chrono::steady_clock::time_point lastFlush_{};
    static constexpr int kOutputsPerClockRead = 16;
    int outputsSinceClock_ = 0;
    uint64_t bytesPrinted_ = 0, bytesSent_ = 0;
};

// Splits a run text at blanks: the plug-in name first, then its arguments.
std::vector<std::string> splitRunText(const std::string &text);

// Reads the recipient from 1 /T="NAME"; false when the text is not in that form.
bool parseMessageData(const std::string &text, std::string &recipient);

}  // namespace board
