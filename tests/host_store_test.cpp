// The host's stores: what another board does meanwhile is kept, a lock held
// elsewhere is told, a log that cannot be written is told to the caller.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include "board/commands/commands.h"
#include "board/store/demo_users.h"
#include "board/base/file_io.h"
#include "board/journal/journal.h"
#include "board/store/journal_outcome.h"
#include "board/store/record_merge.h"
#include "board/store/user_store.h"
#include "record/user_record.h"
#include "tests/support/host_run.h"
#include "tests/support/scratch.h"
#include "tests/support/store_run.h"

namespace {

using board::Journal;
using board::StoreReport;
using board::StoreStatus;
using board::UserFile;
using board::UserStore;
using boardtest::holdRecord;
using boardtest::HostRun;
using boardtest::Ran;
using boardtest::readFile;
using boardtest::recordOf;
using boardtest::runBoard;
using boardtest::Scratch;
using boardtest::StoreRun;
using boardtest::writeFile;

constexpr int kSize = 1024;

UserRecord fromBytes(const std::string &bytes) { return boardtest::recordFromBytes(bytes); }

// ------------------------------------------------------ the host's stores

// A co-sysop's limits are the store's own, judged under the record's lock on
// the record as the merge leaves it: a store that never passed the editor's
// gate (as a request of a page would come) is refused all the same, by each
// way of storing, and nothing is written.
TEST(HostStore, ACosysopsLimitsAreTheStoresOwnWhateverAsksIt) {
    HostRun h(8);
    // Another board's store: no caller's role is asked there.
    UserStore other(*h.file, *h.journal, h.log.get(), board::Actor{"another board", 0});
    auto level = [&](int index, int value) {
        UserRecord base{};
        ASSERT_TRUE(other.load(index, base.bytes));
        UserRecord mine = base;
        writeField(mine, field::level, static_cast<uint16_t>(value));
        ASSERT_NE(other.update(index, base.bytes, mine.bytes).status, StoreStatus::Failed);
    };
    level(0, 255);  // the sysop
    level(1, 100);  // the co-sysop, the host's operator
    level(2, 10);
    level(3, 150);
    board::HostSettings settings;
    settings.pluginFolder = PLUGIN_DIR;
    settings.messagesPath = h.scratch.path("messages.txt");
    settings.operatorIndex = 1;
    settings.roleOf = [](const unsigned char *r) {
        const int l = loadLe16(r + field::level.offset);
        return l >= 255 ? board::CallerRole::Sysop : l >= 100 ? board::CallerRole::CoSysop : board::CallerRole::Caller;
    };
    h.host.reset();
    h.host = std::make_unique<board::Host>(settings, h.caller, *h.store, *h.log);

    const char *kAbove = "You cannot change a user at or above your own level.";
    const char *kLevel = "You cannot give a level as high as your own.";
    struct Case {
        const char *what;
        int index;  // -1: a new user
        int level;  // 0: the city changes instead
        const char *told;  // null: stored
    } cases[] = {
        {"a level as high as their own", 2, 100, kLevel},
        {"a user above them", 3, 0, kAbove},
        {"a new user as high as them", -1, 120, kLevel},
        {"a user below them", 2, 0, nullptr},
    };
    for (const Case &c : cases)
        for (bool batch : {false, true}) {
            const std::string at = std::string(c.what) + (batch ? " (in a batch)" : "");
            const std::string fileBefore = readFile(h.users), journalBefore = readFile(h.users + ".journal");
            UserRecord base{};
            ASSERT_TRUE(h.store->load(c.index < 0 ? 2 : c.index, base.bytes));
            UserRecord mine = base;
            if (c.level)
                writeField(mine, field::level, static_cast<uint16_t>(c.level));
            else
                setText(mine, field::city, batch ? "Lima" : "Oslo");
            StoreReport r;
            if (c.index < 0 && batch)
                h.store->addEach({std::vector<unsigned char>(mine.bytes, mine.bytes + kSize)},
                                 [&](size_t, const StoreReport &got) { r = got; });
            else if (c.index < 0)
                r = h.store->add(mine.bytes);
            else if (batch)
                h.store->updateEach(
                    {c.index},
                    [&](size_t, int32_t, unsigned char *record) -> std::optional<std::string> {
                        std::memcpy(record, mine.bytes, kSize);
                        return std::nullopt;
                    },
                    [&](size_t, const StoreReport &got) { r = got; });
            else
                r = h.store->update(c.index, base.bytes, mine.bytes);
            if (!c.told) {
                EXPECT_EQ(r.status, StoreStatus::Written) << at << ": " << r.problem;
                continue;
            }
            EXPECT_EQ(r.status, StoreStatus::PassedOver) << at;
            EXPECT_EQ(r.problem, c.told) << at;
            EXPECT_EQ(readFile(h.users), fileBefore) << at;
            EXPECT_EQ(readFile(h.users + ".journal"), journalBefore) << at;
            EXPECT_NE(h.logText().find(std::string("refused: ") + c.told), std::string::npos) << at;
        }
    // Once another board makes them sysop, their store goes through.
    level(1, 255);
    UserRecord base{};
    ASSERT_TRUE(h.store->load(3, base.bytes));
    UserRecord mine = base;
    setText(mine, field::city, "Rome");
    EXPECT_EQ(h.store->update(3, base.bytes, mine.bytes).status, StoreStatus::Written);
}

TEST(HostStore, AnotherBoardsChangeMadeDuringAPromptIsKept) {
    HostRun h(8);
    // While the operator types the city of user 4, a node logs the caller off.
    h.caller.beforeByte = [&](size_t taken) {
        if (taken != 4) return;  // "=4\r" taken, "c" next: the record is loaded and shown
        UserRecord base{};
        h.store->load(3, base.bytes);
        UserRecord mine = base;
        writeField(mine, field::timesCalled, readField(base, field::timesCalled) + 1);
        writeField(mine, field::settings, readField(base, field::settings) | settingsBit::quiet);
        h.store->update(3, base.bytes, mine.bytes);
    };
    std::string before = readFile(h.users);
    h.caller.type("=4\r").type("cParis\r").type("\x17n").type("q");  // and Wipe? No stores nothing
    h.run("RAVLO 1");
    UserRecord was = fromBytes(recordOf(before, 3)), now = fromBytes(recordOf(readFile(h.users), 3));
    EXPECT_STREQ(rawText(now, field::city), "Paris");
    EXPECT_EQ(readField(now, field::timesCalled), readField(was, field::timesCalled) + 1);
    EXPECT_TRUE(readField(now, field::settings) & settingsBit::quiet);
    EXPECT_EQ(h.journal->read().entries.size(), 2u);  // the node's and the city; the wipe's "no" wrote nothing
}

TEST(HostStore, AppendAfterAnotherBoardAppendedKeepsBothAndTellsTheNumber) {
    HostRun h(10);
    h.caller.beforeByte = [&](size_t taken) {
        if (taken != 1) return;  // Ctrl-A taken, the question waits for its answer
        UserRecord theirs = fromBytes(board::makeDemoUsers(1, kSize));
        setText(theirs, field::name, "Their New User");
        h.store->add(theirs.bytes);
    };
    h.caller.type("\x01y").type("\r").type("q");
    h.run("RAVLO 1");
    std::string after = readFile(h.users);
    ASSERT_EQ(after.size(), 12u * kSize);
    EXPECT_STREQ(rawText(fromBytes(recordOf(after, 10)), field::name), "Their New User");
    UserRecord mine = fromBytes(recordOf(after, 11));
    EXPECT_EQ(rawText(mine, field::name)[0], 0);  // the wiped copy
    EXPECT_EQ(readField(mine, field::recNo), 11);
    EXPECT_NE(h.caller.sent.find("this record is user number 12."), std::string::npos);
    EXPECT_NE(h.logText().find("record meant for index 10 added at index 11"), std::string::npos) << h.logText();
}

// Another board adds a user while the editor waits, before the command key
// or at its question: the new record is shown, numbered and logged where it
// went, and the next edit changes it and nothing else.
TEST(HostStore, ANewRecordIsShownAndEditedWhereItWentWhenAnotherBoardAddedUsers) {
    struct Case {
        const char *what;
        size_t addBefore;  // keys taken when the other board adds
        std::string keys;  // up to the edit of the city
        bool told;  // the caller is told the number it got
        const char *logged;
    } cases[] = {
        {"append, added before the key", 0, "\x01y", false, nullptr},
        {"append, added at its question", 1, "\x01y\r", true, nullptr},
        {"clone, added before the key", 0, "\x03yCopy\r", false, "User # 0 cloned into User # 11"},
        {"clone, added at its question", 1, "\x03y\rCopy\r", true, "User # 0 cloned into User # 11"},
    };
    for (const Case &c : cases) {
        HostRun h(10);
        const std::string keys = c.keys + "cParis\r";
        std::string shownLast;
        h.caller.beforeByte = [&](size_t taken) {
            if (taken == c.addBefore) {
                UserRecord theirs = fromBytes(board::makeDemoUsers(1, kSize));
                setText(theirs, field::name, "Their New User");
                setText(theirs, field::city, "Oslo");
                h.store->add(theirs.bytes);
            }
            if (taken == keys.size()) shownLast = h.rowOf(20);  // before the q
        };
        h.caller.type(keys).type("q");
        h.run("RAVLO 1");
        const std::string after = readFile(h.users);
        ASSERT_EQ(after.size(), 12u * kSize) << c.what;
        const UserRecord theirs = fromBytes(recordOf(after, 10)), mine = fromBytes(recordOf(after, 11));
        EXPECT_STREQ(rawText(theirs, field::name), "Their New User") << c.what;
        EXPECT_STREQ(rawText(theirs, field::city), "Oslo") << c.what;
        EXPECT_STREQ(rawText(mine, field::city), "Paris") << c.what;
        EXPECT_EQ(readField(mine, field::recNo), 11) << c.what;
        EXPECT_EQ(shownLast, "Current User Number : 12") << c.what;
        EXPECT_EQ(h.caller.sent.find("this record is user number 12.") != std::string::npos, c.told) << c.what;
        if (c.logged) {
            EXPECT_STREQ(rawText(mine, field::name), "Copy") << c.what;
            EXPECT_NE(h.logText().find(c.logged), std::string::npos) << c.what << "\n" << h.logText();
        }
    }
}

TEST(HostStore, AFileCutShortUnderneathRefusesTheStoreOfARecordNoLongerThere) {
    HostRun h(10);
    h.caller.beforeByte = [&](size_t taken) {
        if (taken == 4) {
            ASSERT_EQ(::truncate(h.users.c_str(), 6 * kSize), 0);  // user 9 is shown; the file loses it
        }
    };
    h.caller.type("=9\r").type("cParis\r").type("\r").type("q");
    h.run("RAVLO 1");
    std::string after = readFile(h.users);
    EXPECT_EQ(after.size(), 6u * kSize);
    EXPECT_EQ(after.find("Paris"), std::string::npos);
    EXPECT_NE(h.caller.sent.find("Record 9 is outside the user file: not stored."), std::string::npos);
    EXPECT_NE(h.logText().find("store of record 8 refused: outside the user file (6 records)"), std::string::npos);
}

TEST(HostStore, ALockHeldElsewhereIsToldThenGivenUpAndAHangUpEndsTheWait) {
    HostRun h(8);
    UserRecord r{};
    h.host->loadRecord(r.bytes, 3);
    int other = holdRecord(h.users, 3);
    ASSERT_GE(other, 0);
    setText(r, field::city, "Paris");
    std::string before = readFile(h.users);
    h.caller.type("\r");  // for the notice
    h.host->storeRecord(r.bytes);
    EXPECT_NE(h.caller.sent.find("Waiting for record 4: another board holds it."), std::string::npos);
    EXPECT_NE(h.caller.sent.find("User 4 NOT stored: record 4 is held by another board"), std::string::npos);
    EXPECT_NE(h.logText().find("NOT stored, user 4 by Sam Sysop: record 4 is held by another board"),
              std::string::npos);
    EXPECT_EQ(readFile(h.users), before);

    // A search's read-ahead over the held record waits the same way, named
    // for the records it reads.
    h.caller.sent.clear();
    h.caller.type("\r");  // for the notice
    h.host->loadRecord(r.bytes, 0);
    h.host->loadRecord(r.bytes, 1);
    EXPECT_NE(h.caller.sent.find("Waiting for a record among 2-8: another board holds it."), std::string::npos);
    EXPECT_NE(h.logText().find("load of record 1 refused: a record among 2-8 is held by another board"),
              std::string::npos)
        << h.logText();

    h.caller.gone = true;
    EXPECT_THROW(h.host->storeRecord(r.bytes), board::CallerGone);
    EXPECT_EQ(readFile(h.users), before);
    ::close(other);
}

// Writes to the files named `full*` fail as on a full disk; others go through.
struct FullFiles {
    board::FileIo saved = board::fileIo();
    FullFiles() {
        board::fileIo().write = [](int fd, const void *b, size_t n) -> ssize_t {
            char link[64], path[4096] = {};
            std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
            ssize_t got = readlink(link, path, sizeof path - 1);
            const char *slash = got > 0 ? std::strrchr(path, '/') : nullptr;
            if (slash && std::strncmp(slash + 1, "full", 4) == 0) return errno = ENOSPC, -1;
            return ::write(fd, b, n);
        };
    }
    ~FullFiles() { board::fileIo() = saved; }
};

TEST(HostStore, ALogThatCannotBeWrittenIsToldToTheCaller) {
    HostRun h(4);
    FullFiles disk;
    h.host.reset();
    h.log = std::make_unique<board::EventLog>(h.scratch.path("full.log"));
    h.store = std::make_unique<UserStore>(*h.file, *h.journal, h.log.get(), board::Actor{"Sam Sysop", 0});
    board::HostSettings settings;
    settings.pluginFolder = PLUGIN_DIR;
    settings.messagesPath = h.scratch.path("full-messages.txt");
    h.host = std::make_unique<board::Host>(settings, h.caller, *h.store, *h.log);
    UserRecord r{};
    h.host->loadRecord(r.bytes, 2);
    setText(r, field::city, "Paris");
    h.caller.type("\r");
    h.host->storeRecord(r.bytes);
    EXPECT_NE(h.caller.sent.find("Stored, but the log cannot be written."), std::string::npos);
    EXPECT_NE(readFile(h.users).find("Paris"), std::string::npos);

    // The message file on a full disk: nothing kept, and the reason is the real one.
    h.caller.type("Hi\r").type("Line\r").type("\r").type("\r");
    h.host->writeMessage("1 /T=\"Ann\"");
    EXPECT_NE(h.caller.sent.find("Message NOT saved: No space left on device. The log cannot be written"),
              std::string::npos);
    EXPECT_NE(h.caller.sent.find("either."), std::string::npos);
}

}  // namespace
