/*
 * Plays the host's side of a plug-in under test: the services table passed to pexEntry holds plain
 * functions that forward to the one active TestHost. Keys, lines and yes/no answers come from a
 * script queued before run(), and a request takes the front item only if it is of the kind asked
 * for. What the plug-in prints, loads, stores or allocates is recorded in the host's own members
 * for the test to examine afterwards. A script that cannot answer breaks off the run by an
 * exception, which run() turns into a test failure.
 */
#include "tests/test_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/similarity.h"
#include "board/string_services.h"

extern "C" int pexEntry(const HostServices *services, HostDataBlock *data, int argc, char **argv);

namespace testhost {
namespace {

// The service functions get no context argument, so they find their host through this pointer. The
// constructor, run() and prepareData() set it; with several hosts alive, the latest of these calls
// decides who answers.
TestHost *active = nullptr;

// Thrown through the plug-in when the script cannot answer; caught by run().
struct ScriptError {
    std::string message;
};

void svcPrintf(const char *format, ...) {
    va_list v;
    va_start(v, format);
    std::string s = board::formatText(format, v);
    va_end(v);
    active->print(s);
}
void svcPuts(const char *text) { active->print(text); }
void svcSetColor(int color) { active->screen.setColor(color); }
void svcGotoXY(int column, int row) { active->screen.gotoXY(column, row); }
void svcClearEol() { active->screen.clearToEndOfLine(); }

// The key is taken before the call is noted, so a request the script cannot answer leaves no "key"
// in calls. svcInput and svcAskYesNo note theirs first.
int svcGetKey() {
    int k = active->next(TestHost::Event::Key, "host_get_key").value;
    active->calls.push_back("key");
    return k;
}

// The scripted line is cut, then folded, then copied: "abcd" with maxLength 3 and HOST_INPUT_UPPER
// puts "ABC" and its terminator into buffer, which therefore needs maxLength + 1 bytes.
void svcInput(char *buffer, int maxLength, int mode) {
    active->calls.push_back("input " + std::to_string(maxLength) + " " + std::to_string(mode));
    std::string text = active->next(TestHost::Event::Line, "host_input").text;
    // The max() makes a negative limit count as 0; cast directly, it would become a huge size_t.
    if (static_cast<int>(text.size()) > maxLength) text.resize(static_cast<size_t>(std::max(maxLength, 0)));
    if (mode == HOST_INPUT_UPPER)
        for (char &c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    // Only the echo is starred; the buffer already holds the real text.
    std::string echo = mode == HOST_INPUT_PASSWORD ? std::string(text.size(), '*') : text;
    active->screen.write(echo);
}

int svcAskYesNo(int defaultAnswer) {
    active->calls.push_back("ask " + std::to_string(defaultAnswer));
    int a = active->next(TestHost::Event::Answer, "host_ask_yes_no").value;
    // A negative scripted answer takes the default, brought to 0 or 1: answer(-1) with
    // defaultAnswer 2 returns 1.
    int yes = a < 0 ? (defaultAnswer ? 1 : 0) : a;
    active->screen.write(yes ? "Yes" : "No");
    return yes;
}

void svcLog(int level, const char *format, ...) {
    va_list v;
    va_start(v, format);
    std::string s = board::formatText(format, v);
    va_end(v);
    active->calls.push_back("log " + std::to_string(level));
    active->logs.push_back({level, s});
}

void svcRunFunction(int function, const char *data) {
    active->calls.push_back("run " + std::to_string(function));
    // Recorded before the callback runs, so onRunFunction finds its own call already at the end of
    // runs.
    active->runs.push_back({function, data});
    if (active->onRunFunction) active->onRunFunction(function, data);
}

void svcLoad(void *record, int32_t index) { active->loadRecord(record, index); }
void svcStore(const void *record) { active->storeRecord(record); }
int svcSimilarity(const char *text, const char *pattern, int threshold) {
    return board::similarity(text, pattern, threshold);
}
void svcAddKeyHook(int kind, HostKeyHook handler, void *context) {
    active->calls.push_back("hook " + std::to_string(kind));
    active->hooks.push_back({kind, handler, context});
}
void svcSetSwitch(int on) {
    active->calls.push_back("switch " + std::to_string(on));
    active->switches.push_back(on);
}
void *svcAlloc(size_t count, size_t size) { return active->allocate(count, size); }
void svcFree(void *block) { active->release(block); }

}  // namespace

// The order matters: resize() fills users_ using recordSize_, and logInAs(0) then copies record 0
// out of it. With no records, the at() in record() throws.
TestHost::TestHost(int records, int recordSize) : recordSize_(recordSize) {
    resize(records);
    logInAs(0);
    config.dateOrder = 0;
    data.hostConfig = &config;

    services.version = HOST_INTERFACE_VERSION;
    services.size = sizeof(HostServices);
    services.host_printf = svcPrintf;
    services.host_puts = svcPuts;
    services.host_set_color = svcSetColor;
    services.host_goto_xy = svcGotoXY;
    services.host_clear_eol = svcClearEol;
    services.host_get_key = svcGetKey;
    services.host_input = svcInput;
    services.host_ask_yes_no = svcAskYesNo;
    services.host_log = svcLog;
    services.host_run_function = svcRunFunction;
    services.host_load_user_record = svcLoad;
    services.host_store_user_record = svcStore;
    services.host_similarity = svcSimilarity;
    services.host_add_key_hook = svcAddKeyHook;
    services.host_set_switch = svcSetSwitch;
    services.host_alloc_zeroed = svcAlloc;
    services.host_free = svcFree;
    board::fillStringServices(services);
    active = this;
}

// Blocks the plug-in did not give back are freed here without failing the test. active is cleared
// only if it still points here, so destroying an older host leaves a newer one in charge.
TestHost::~TestHost() {
    for (void *b : blocks_) std::free(b);
    if (active == this) active = nullptr;
}

TestHost &TestHost::key(int code) {
    script_.push_back({Event::Key, code, {}});
    return *this;
}
TestHost &TestHost::keys(const std::string &typed) {
    // Through unsigned char, a byte such as 0x82 becomes key 130 rather than a negative code.
    for (char c : typed) key(static_cast<unsigned char>(c));
    return *this;
}
TestHost &TestHost::line(const std::string &text) {
    script_.push_back({Event::Line, 0, text});
    return *this;
}
TestHost &TestHost::answer(int yes) {
    script_.push_back({Event::Answer, yes, {}});
    return *this;
}

// Checks before it takes: on an empty script or an item of another kind it throws and leaves the
// script as it was.
TestHost::Event TestHost::next(Event::Kind wanted, const char *asker) {
    // Indexed by Event::Kind, so the texts must stand in the order of that enum's values.
    static const char *names[] = {"a key", "a line", "a yes/no answer"};
    if (script_.empty()) throw ScriptError{std::string(asker) + " called but the script is used up"};
    Event e = script_.front();
    if (e.kind != wanted)
        throw ScriptError{std::string(asker) + " called but the script holds " + names[e.kind] + " next" +
                          (e.kind == Event::Line ? " (\"" + e.text + "\")" : "") +
                          (e.kind == Event::Key ? " (" + std::to_string(e.value) + ")" : "")};
    script_.pop_front();
    // Taken before the input has any effect, so a shot shows the screen as it stood when the
    // question was asked.
    if (snapshots) shots.push_back(screen);
    if (wanted == Event::Key && beforeKey) beforeKey(e.value);
    return e;
}

void TestHost::print(const std::string &text) {
    output += text;
    // The callback serves a hold during the write: it uses up one scripted key, which must be
    // kEnter, so a script has to queue an Enter for each hold between its other items.
    screen.write(text, [this] {
        calls.push_back("hold");
        Event e = next(Event::Key, "the hold at a tab");
        if (e.value != kEnter) throw ScriptError{"the hold at a tab wants Enter, the script gave " + std::to_string(e.value)};
    });
}

int TestHost::run(const std::vector<std::string> &args) {
    active = this;
    // The plug-in gets writable char pointers while args is const, so the pointers go to copies
    // that live until pexEntry returns.
    std::vector<std::string> copies = args;
    std::vector<char *> argv;
    for (std::string &a : copies) argv.push_back(a.data());
    // Closes argv with a null pointer as C's main has it; argc does not count it.
    argv.push_back(nullptr);
    prepareData();
    // Stays the result when the script breaks off the run, because pexEntry then returns nothing.
    int result = -999;
    try {
        result = pexEntry(&services, &data, static_cast<int>(args.size()), argv.data());
    } catch (const ScriptError &e) {
        ADD_FAILURE() << "script: " << e.message << "\nscreen:\n" << screen.text();
        return result;
    }
    // Leftover items mean the plug-in asked for less than the test expected. They stay queued for
    // a later run().
    if (!script_.empty()) ADD_FAILURE() << "script: " << script_.size() << " item(s) left over";
    return result;
}

// Renews what a test may have changed since the last run, such as the user count or callerName,
// whose c_str() pointer a new assignment can invalidate. currentUser points into live, so edits
// there reach users_ only through a store.
void TestHost::prepareData() {
    active = this;
    data.currentUser = live.bytes;
    data.hostUserCount = static_cast<int16_t>(count());
    data.callerName = callerName.c_str();
    data.hostConfig = &config;
}

UserRecord TestHost::record(int index) const {
    UserRecord r{};
    std::memcpy(r.bytes, users_.at(static_cast<size_t>(index)).data(), static_cast<size_t>(recordSize_));
    return r;
}

void TestHost::putRecord(int index, const UserRecord &r) {
    std::memcpy(users_.at(static_cast<size_t>(index)).data(), r.bytes, static_cast<size_t>(recordSize_));
}

// Shrinking drops records from the end; growing keeps the old ones and gives the new ones sample
// contents. hostUserCount follows only at the next prepareData().
void TestHost::resize(int records) {
    int old = count();
    users_.resize(static_cast<size_t>(records), std::vector<unsigned char>(static_cast<size_t>(recordSize_)));
    for (int i = old; i < records; ++i) putRecord(i, sampleRecord(i));
}

void TestHost::logInAs(int index) {
    live = record(index);
    data.currentUserIndex = static_cast<int16_t>(index);
}

void TestHost::loadRecord(void *record, int32_t index) {
    calls.push_back("load " + std::to_string(index));
    loads.push_back(index);
    // An index outside the file leaves the caller's buffer untouched, but the attempt still shows
    // in calls and loads.
    if (index < 0 || index >= count()) {
        logs.push_back({2, "load outside the user file: " + std::to_string(index)});
        return;
    }
    std::memcpy(record, users_[static_cast<size_t>(index)].data(), static_cast<size_t>(recordSize_));
    // The first four bytes are the record number, by which storeRecord() picks its target, so a
    // loaded record goes back where it came from.
    storeLe32(static_cast<unsigned char *>(record), static_cast<uint32_t>(index));
}

void TestHost::storeRecord(const void *record) {
    auto *bytes = static_cast<const unsigned char *>(record);
    int32_t index = static_cast<int32_t>(loadLe32(bytes));
    calls.push_back("store " + std::to_string(index));
    stores.push_back(index);
    // An index equal to the count appends: with 3 records, storing number 3 adds a fourth and
    // number 4 is refused.
    if (index == count())
        users_.emplace_back(static_cast<size_t>(recordSize_));
    else if (index < 0 || index > count()) {
        logs.push_back({2, "store outside the user file: " + std::to_string(index)});
        return;
    }
    std::memcpy(users_[static_cast<size_t>(index)].data(), bytes, static_cast<size_t>(recordSize_));
    data.hostUserCount = static_cast<int16_t>(count());
}

void *TestHost::allocate(size_t count, size_t size) {
    ++allocations;
    calls.push_back("alloc " + std::to_string(count) + " " + std::to_string(size));
    // Allocations count from 1, failed ones included: failAllocationAt = 2 makes the second call
    // return null and the third succeed.
    if (allocations == failAllocationAt) return nullptr;
    void *b = std::calloc(count, size);
    blocks_.push_back(b);
    return b;
}

void TestHost::release(void *block) {
    calls.push_back("free");
    auto it = std::find(blocks_.begin(), blocks_.end(), block);
    if (it == blocks_.end()) {
        ADD_FAILURE() << "host_free of a block the host never gave out";
        return;
    }
    // Forgetting the block makes a second release of it a test failure instead of a double free.
    blocks_.erase(it);
    std::free(block);
}

// The pattern goes in first and the fields over it. Byte 4 of record 2 starts as 4 * 7 + 2 * 13 +
// 1 = 55. Names count from 1, so index 0 is "User 1".
UserRecord sampleRecord(int index) {
    UserRecord r{};
    // A pattern in every byte, so a byte the editor should not touch shows when it does.
    for (int i = 0; i < HOST_RECORD_BUFFER_SIZE; ++i)
        r.bytes[i] = static_cast<unsigned char>((i * 7 + index * 13 + 1) & 0xFF);
    set(r, field::recNo, index);
    char text[64];
    std::snprintf(text, sizeof text, "User %d", index + 1);
    setText(r, field::name, text);
    std::snprintf(text, sizeof text, "Alias%d", index + 1);
    setText(r, field::alias, text);
    setText(r, field::password, "secret");
    setText(r, field::city, "Springfield");
    setText(r, field::state, "IL");
    setText(r, field::company, "Acme");
    setText(r, field::address1, "1 Main St");
    setText(r, field::address2, "");
    setText(r, field::address3, "");
    setText(r, field::comment, "Nice");
    setText(r, field::forwardTo, "");
    setText(r, field::voicePhone, "555-0100");
    setText(r, field::dataPhone, "555-0101");
    setText(r, field::faxPhone, "555-0102");
    setText(r, field::language, "English");
    set(r, field::level, uint16_t{10});
    set(r, field::gender, uint8_t{1});
    set(r, field::logLevel, uint16_t{1});
    set(r, field::screenWidth, uint16_t{80});
    set(r, field::screenLength, uint16_t{24});
    set(r, field::settings, settingsBit::ansi);
    set(r, field::accessFlags, FlagSet32{0});
    set(r, field::birthDate, PackedDate{7, 3, 70});
    set(r, field::firstLoginDate, PackedDate{1, 2, 95});
    set(r, field::lastLoginDate, PackedDate{3, 4, 96});
    return r;
}

}  // namespace testhost
