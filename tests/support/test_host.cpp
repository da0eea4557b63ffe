/*
 * Runs a plug-in's entry point inside the test process, against a user file held in memory and a
 * script of the caller's answers. The test queues keys, lines and answers, and run() then calls
 * the plug-in with the board's service table, whose calls arrive at the methods here. Each
 * question takes the next script item through next(), while output goes to a screen model and
 * calls are recorded for the test to check. An item of the wrong kind, or an empty script, throws
 * through the plug-in back to run(), which reports a test failure.
 */
#include "tests/support/test_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/plugin_host/line_input.h"

extern "C" int pexEntry(const HostServices *services, HostDataBlock *data, int argc, char **argv);

namespace testhost {
namespace {

// Thrown through the plug-in when the script cannot answer; caught by run().
struct ScriptError {
    std::string message;
};

}  // namespace

// The records must exist before logInAs(0) copies the first one, so at least one is needed.
TestHost::TestHost(int records, int recordSize) : recordSize_(recordSize), serving_(*this) {
    resize(records);
    logInAs(0);
    config.dateOrder = 0;
    data.hostConfig = &config;
}

TestHost::~TestHost() {
    // Frees the blocks that the plug-in did not give back through release().
    for (void *b : blocks_) std::free(b);
}

// --- the services, through the board's own table ---------------------

void TestHost::output(const std::string &text) { print(text); }
void TestHost::setColor(int color) { screen.setColor(color); }
void TestHost::gotoXY(int column, int row) { screen.gotoXY(column, row); }
void TestHost::clearToEndOfLine() { screen.clearToEndOfLine(); }

int TestHost::getKey() {
    int k = next(Event::Key, "host_get_key").value;
    calls.push_back("key");
    return k;
}

// The scripted line is typed key by key under the board's own rules, so a
// test sees what a caller would: digits only in a digits line, and so on.
void TestHost::input(char *buffer, int maxLength, int mode) {
    calls.push_back("input " + std::to_string(maxLength) + " " + std::to_string(mode));
    std::string text = next(Event::Line, "host_input").text;
    board::LineInput line(maxLength, mode);
    for (unsigned char c : text) line.key(c, screen);
    line.key(kEnter, screen);
    // Copies the closing NUL too, so the buffer needs one byte more than the text the line
    // accepted.
    std::memcpy(buffer, line.text().c_str(), line.text().size() + 1);
}

int TestHost::askYesNo(int defaultAnswer) {
    calls.push_back("ask " + std::to_string(defaultAnswer));
    board::showYesNo(screen, defaultAnswer);
    int a = next(Event::Answer, "host_ask_yes_no").value;
    // A negative scripted answer takes the default: -1 with default 1 gives 1, with default 0
    // gives 0.
    int yes = a < 0 ? (defaultAnswer ? 1 : 0) : a;
    board::showAnswer(screen, yes);
    return yes;
}

void TestHost::log(int level, const std::string &text) {
    calls.push_back("log " + std::to_string(level));
    logs.push_back({level, text});
}

void TestHost::runFunction(int function, const char *data) {
    calls.push_back("run " + std::to_string(function));
    runs.push_back({function, data});
    // The call is recorded before the callback, so a test's callback already finds it in runs.
    if (onRunFunction) onRunFunction(function, data);
}

void TestHost::addKeyHook(int kind, HostKeyHook handler, void *context) {
    calls.push_back("hook " + std::to_string(kind));
    hooks.push_back({kind, handler, context});
}

void TestHost::setSwitch(int on) {
    calls.push_back("switch " + std::to_string(on));
    switches.push_back(on);
}

TestHost &TestHost::key(int code) {
    script_.push_back({Event::Key, code, {}});
    return *this;
}
TestHost &TestHost::keys(const std::string &typed) {
    // The cast keeps bytes above 0x7F positive: 0xE4 becomes key 228, not -28.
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

// Checks the front item before removing it, so a mismatch leaves the script as it was. The names
// are indexed by Event::Kind and must stay in its order.
TestHost::Event TestHost::next(Event::Kind wanted, const char *asker) {
    static const char *names[] = {"a key", "a line", "a yes/no answer"};
    if (script_.empty()) throw ScriptError{std::string(asker) + " called but the script is used up"};
    Event e = script_.front();
    if (e.kind != wanted)
        throw ScriptError{std::string(asker) + " called but the script holds " + names[e.kind] + " next" +
                          (e.kind == Event::Line ? " (\"" + e.text + "\")" : "") +
                          (e.kind == Event::Key ? " (" + std::to_string(e.value) + ")" : "")};
    script_.pop_front();
    // Taken before the answer has any effect, so a shot shows the screen as the caller saw it when
    // asked.
    if (snapshots) shots.push_back(screen);
    if (wanted == Event::Key && beforeKey) beforeKey(e.value);
    return e;
}

void TestHost::print(const std::string &text) {
    printed += text;
    // The screen calls back when the text reaches a hold. That hold uses up a scripted key like
    // any other question, so the script needs an Enter for each one.
    screen.write(text, [this] {
        calls.push_back("hold");
        Event e = next(Event::Key, "the hold at a tab");
        if (e.value != kEnter)
            throw ScriptError{"the hold at a tab wants Enter, the script gave " + std::to_string(e.value)};
    });
}

int TestHost::run(const std::vector<std::string> &args) {
    board::serveNow(*this);
    // The entry point wants writable char pointers, so it gets copies. They must outlive the call,
    // and the closing null is not counted in argc.
    std::vector<std::string> copies = args;
    std::vector<char *> argv;
    for (std::string &a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    prepareData();
    // Returned when the script fails, so that such a run doesn't look like an ordinary result.
    int result = -999;
    try {
        result = pexEntry(board::serviceTable(), &data, static_cast<int>(args.size()), argv.data());
    } catch (const ScriptError &e) {
        ADD_FAILURE() << "script: " << e.message << "\nscreen:\n" << screen.text();
        return result;
    }
    if (!script_.empty()) ADD_FAILURE() << "script: " << script_.size() << " item(s) left over";
    return result;
}

// Sets the pointers afresh, because a changed callerName may have moved its text. currentUser
// points at live, so the plug-in's edits to the current user reach the user file only through a
// store.
void TestHost::prepareData() {
    board::serveNow(*this);
    data.currentUser = live.bytes;
    data.hostUserCount = static_cast<int16_t>(count());
    data.callerName = callerName.c_str();
    data.hostConfig = &config;
}

// Bytes past recordSize_ are zero, and an index outside the file throws from at().
UserRecord TestHost::record(int index) const {
    UserRecord r{};
    std::memcpy(r.bytes, users_.at(static_cast<size_t>(index)).data(), static_cast<size_t>(recordSize_));
    return r;
}

void TestHost::putRecord(int index, const UserRecord &r) {
    std::memcpy(users_.at(static_cast<size_t>(index)).data(), r.bytes, static_cast<size_t>(recordSize_));
}

// Existing records keep their contents; only added ones get sample data, and a smaller count drops
// the tail.
void TestHost::resize(int records) {
    int old = count();
    users_.resize(static_cast<size_t>(records), std::vector<unsigned char>(static_cast<size_t>(recordSize_)));
    for (int i = old; i < records; ++i) putRecord(i, sampleRecord(i));
}

void TestHost::logInAs(int index) {
    // A copy: later changes to the record in the file don't show in live.
    live = record(index);
    data.currentUserIndex = static_cast<int16_t>(index);
}

void TestHost::loadRecord(void *record, int32_t index) {
    calls.push_back("load " + std::to_string(index));
    loads.push_back(index);
    // A bad index is logged at level 2 and leaves the plug-in's buffer untouched.
    if (index < 0 || index >= count()) {
        logs.push_back({2, "load outside the user file: " + std::to_string(index)});
        return;
    }
    std::memcpy(record, users_[static_cast<size_t>(index)].data(), static_cast<size_t>(recordSize_));
    // The first four bytes are set to the index asked for, whatever the file holds there; 258
    // becomes 02 01 00 00.
    storeLe32(static_cast<unsigned char *>(record), static_cast<uint32_t>(index));
}

void TestHost::storeRecord(const void *record) {
    auto *bytes = static_cast<const unsigned char *>(record);
    // The record names its own place through its first four bytes, so there is no separate index
    // to pass.
    int32_t index = static_cast<int32_t>(loadLe32(bytes));
    calls.push_back("store " + std::to_string(index));
    stores.push_back(index);
    // An index equal to the count appends: with 3 records, index 3 makes a fourth, while 4 is
    // refused and logged.
    if (index == count())
        users_.emplace_back(static_cast<size_t>(recordSize_));
    else if (index < 0 || index > count()) {
        logs.push_back({2, "store outside the user file: " + std::to_string(index)});
        return;
    }
    std::memcpy(users_[static_cast<size_t>(index)].data(), bytes, static_cast<size_t>(recordSize_));
    // Lets the plug-in see the new count at once after an append.
    data.hostUserCount = static_cast<int16_t>(count());
}

void *TestHost::allocate(size_t count, size_t size) {
    ++allocations;
    calls.push_back("alloc " + std::to_string(count) + " " + std::to_string(size));
    // Counts from 1, so 2 makes the second allocation fail; the failed one is counted and recorded
    // in calls but adds no block.
    if (allocations == failAllocationAt) return nullptr;
    void *b = std::calloc(count, size);
    blocks_.push_back(b);
    return b;
}

void TestHost::release(void *block) {
    calls.push_back("free");
    // Only blocks from allocate() may be freed. An unknown pointer, such as one released twice,
    // fails the test instead of reaching free().
    auto it = std::find(blocks_.begin(), blocks_.end(), block);
    if (it == blocks_.end()) {
        ADD_FAILURE() << "host_free of a block the host never gave out";
        return;
    }
    blocks_.erase(it);
    std::free(block);
}

UserRecord sampleRecord(int index) {
    UserRecord r{};
    // A pattern in every byte, so a byte the editor should not touch shows when it does.
    for (int i = 0; i < HOST_RECORD_BUFFER_SIZE; ++i)
        r.bytes[i] = static_cast<unsigned char>((i * 7 + index * 13 + 1) & 0xFF);
    writeField(r, field::recNo, index);
    char text[64];
    // Names count from 1, so index 0 is "User 1".
    std::snprintf(text, sizeof text, "User %d", index + 1);
    setText(r, field::name, text);
    std::snprintf(text, sizeof text, "Alias%d", index + 1);
    setText(r, field::alias, text);
    setText(r, field::password, "secret");
    setText(r, field::city, "Springfield");
    setText(r, field::state, "IL");
    setText(r, field::company, "Acme");
    setText(r, field::address1, "1 Main St");
    // Empty texts are set on purpose: without them the field would still hold pattern bytes.
    setText(r, field::address2, "");
    setText(r, field::address3, "");
    setText(r, field::comment, "Nice");
    setText(r, field::forwardTo, "");
    setText(r, field::voicePhone, "555-0100");
    setText(r, field::dataPhone, "555-0101");
    setText(r, field::faxPhone, "555-0102");
    setText(r, field::language, "English");
    writeField(r, field::level, uint16_t{10});
    writeField(r, field::gender, uint8_t{1});
    writeField(r, field::logLevel, uint16_t{1});
    writeField(r, field::screenWidth, uint16_t{80});
    writeField(r, field::screenLength, uint16_t{24});
    writeField(r, field::settings, settingsBit::ansi);
    writeField(r, field::accessFlags, FlagSet32{0});
    writeField(r, field::birthDate, PackedDate{7, 3, 70});
    writeField(r, field::firstLoginDate, PackedDate{1, 2, 95});
    writeField(r, field::lastLoginDate, PackedDate{3, 4, 96});
    return r;
}

}  // namespace testhost
