// An in-process host for screen tests: the service table over an in-memory
// user file, a scripted caller and the host's screen model.
//
//   TestHost host(10);
//   host.keys("n").line("Ann Example").keys("q");
//   host.run();
//   EXPECT_EQ(host.screen.textAt(13, 4, 11), "Ann Example");
//
// The caller's script is one queue: keys, lines for host_input, answers for
// host_ask_yes_no. Asking for something the script does not hold next fails
// the test and ends the run instead of hanging.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "board/terminal/screen_model.h"
#include "editor/keys.h"
#include "board/plugin_host/service_table.h"
#include "host/host_api.h"
#include "record/user_record.h"

namespace testhost {

struct LogLine {
    int level;
    std::string text;
    bool operator==(const LogLine &) const = default;
};

struct RunCall {
    int function;
    std::string data;
    bool operator==(const RunCall &) const = default;
};

class TestHost : public board::ServiceBackend {
  public:
    explicit TestHost(int records = 10, int recordSize = 1024);
    ~TestHost() override;
    TestHost(const TestHost &) = delete;
    TestHost &operator=(const TestHost &) = delete;

    // --- the caller's script -------------------------------------------
    TestHost &key(int code);
    TestHost &keys(const std::string &typed);  // one key per character
    TestHost &enter() { return key(kEnter); }
    TestHost &line(const std::string &text);  // one host_input
    TestHost &answer(int yes);  // host_ask_yes_no: 1, 0, or -1 for Enter
    bool scriptDone() const { return script_.empty(); }

    // --- running a plug-in ---------------------------------------------
    // Calls the plug-in's entry with these arguments; fails the test if the
    // script ran out or was left over. Returns the entry's result.
    int run(const std::vector<std::string> &args = {"RAVLO", "1"});

    // --- the user file -------------------------------------------------
    int recordSize() const { return recordSize_; }
    int count() const { return static_cast<int>(users_.size()); }
    UserRecord record(int index) const;  // as stored, zero beyond recordSize
    void putRecord(int index, const UserRecord &r);  // straight into the file
    void resize(int records);
    // The operator: the live record becomes a copy of record `index`.
    void logInAs(int index);

    // Fills the data block as a run would; for tests that call plug-in code directly.
    void prepareData();

    // --- what happened -------------------------------------------------
    board::ScreenModel screen;
    std::string printed;  // every byte printed, in order
    std::vector<std::string> calls;  // "load 3", "store 3", "key", "input 35 0", "ask 0", "hold", ...
    std::vector<int> loads, stores;  // indexes, in order
    std::vector<LogLine> logs;
    std::vector<RunCall> runs;
    std::vector<int> switches;
    struct Hook {
        int kind;
        HostKeyHook handler;
        void *context;
    };
    std::vector<Hook> hooks;
    int allocations = 0;
    int failAllocationAt = 0;  // the n-th host_alloc_zeroed returns none (0: never)
    int liveBlocks() const { return static_cast<int>(blocks_.size()); }

    // Called from host_run_function after it is recorded.
    std::function<void(int, const std::string &)> onRunFunction;
    // With `snapshots` on, the screen as it stood at each script item, in order.
    bool snapshots = false;
    std::vector<board::ScreenModel> shots;
    // Called before each key is handed over: lets a test change the file between keys.
    std::function<void(int key)> beforeKey;

    // --- the data block ------------------------------------------------
    UserRecord live{};
    HostConfig config{0};
    HostDataBlock data{};
    std::string callerName = "Sam Sysop";

    // --- the services: the board's one table lands here during a run -----
    void output(const std::string &text) override;
    void setColor(int color) override;
    void gotoXY(int column, int row) override;
    void clearToEndOfLine() override;
    int getKey() override;
    void input(char *buffer, int maxLength, int mode) override;
    int askYesNo(int defaultAnswer) override;
    void log(int level, const std::string &text) override;
    void runFunction(int function, const char *data) override;
    void loadRecord(void *record, int32_t index) override;
    void storeRecord(const void *record) override;
    void addKeyHook(int kind, HostKeyHook handler, void *context) override;
    void setSwitch(int on) override;
    void *allocate(size_t count, size_t size) override;
    void release(void *block) override;

    struct Event {
        enum Kind { Key, Line, Answer } kind;
        int value;
        std::string text;
    };
    Event next(Event::Kind wanted, const char *asker);
    void print(const std::string &text);

  private:
    int recordSize_;
    std::vector<std::vector<unsigned char>> users_;
    std::deque<Event> script_;
    std::vector<void *> blocks_;
    board::ServingBackend serving_;
};

// A record with known text in the fields the screens show; every other byte
// is a pattern, so carry-through shows.
UserRecord sampleRecord(int index);

}  // namespace testhost
