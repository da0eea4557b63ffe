// The one store path: the merge on store, new records at the true end, failed
// writes undone, a kill at any moment.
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

// Each record takes exactly this many bytes, so record i starts at i * 1024 and the file-size
// checks below can multiply by it.
constexpr int kSize = 1024;

UserRecord fromBytes(const std::string &bytes) { return boardtest::recordFromBytes(bytes); }

// ------------------------------------------------------------------ merge

TEST(Merge, EachFieldMergesByItsKindAndAClashIsNamed) {
    // `mine` and `theirs` edit separate copies of one base record. `expect` sees the merged
    // record, and `conflicts` must match the reported field names exactly, order included.
    struct Case {
        const char *what;
        std::function<void(UserRecord &)> mine, theirs;
        std::function<void(const UserRecord &)> expect;
        std::vector<std::string> conflicts;
    };
    const Case cases[] = {
        {"different fields both kept",
         [](UserRecord &r) { setText(r, field::city, "Paris"); },
         [](UserRecord &r) { writeField(r, field::timesCalled, 77u); },
         [](const UserRecord &r) {
             EXPECT_STREQ(rawText(r, field::city), "Paris");
             EXPECT_EQ(readField(r, field::timesCalled), 77u);
         },
         {}},
        {"a text goes whole, so no mix of two names",
         [](UserRecord &r) { setText(r, field::name, "Bob"); },
         [](UserRecord &r) { setText(r, field::name, "Alexandra"); },
         [](const UserRecord &r) { EXPECT_EQ(std::string(rawText(r, field::name), 4), std::string("Bob\0", 4)); },
         {"name"}},
        {"settings merge bit by bit",
         [](UserRecord &r) { writeField(r, field::settings, readField(r, field::settings) ^ settingsBit::deleted); },
         [](UserRecord &r) { writeField(r, field::settings, readField(r, field::settings) ^ settingsBit::quiet); },
         [](const UserRecord &r) {
             // Each side flips one bit with XOR, so this holds only because both bits are clear in
             // the demo record. Merging the field as a whole would lose one of the two.
             EXPECT_TRUE(readField(r, field::settings) & settingsBit::deleted);
             EXPECT_TRUE(readField(r, field::settings) & settingsBit::quiet);
         },
         {}},
        {"flags too, and the same bit both ways is a clash",
         [](UserRecord &r) {
             writeField(r, field::accessFlags, FlagSet32{readField(r, field::accessFlags).bits ^ 0x80000001u});
         },
         [](UserRecord &r) {
             writeField(r, field::accessFlags, FlagSet32{readField(r, field::accessFlags).bits ^ 0x00000003u});
         },
         [](const UserRecord &r) {
             // Mine turns the start into 0x8F0F0F01, theirs into 0x0F0F0F03, and the merge must
             // give 0x8F0F0F03. Bit 0, flipped on both sides, ends up flipped once and not flipped
             // back, yet the field is still named as a clash.
             uint32_t start = 0x0F0F0F00u;
             EXPECT_EQ(readField(r, field::accessFlags).bits, start ^ 0x80000001u ^ 0x00000002u);
         },
         {"accessFlags"}},
        {"uninterpreted bytes merge byte by byte",
         [](UserRecord &r) { r.bytes[0x270] = 1; },
         [](UserRecord &r) { r.bytes[0x271] = 2; },
         [](const UserRecord &r) {
             // The two sides touch neighbouring bytes, so a merge in units wider than a byte would
             // drop one of them or report a clash.
             EXPECT_EQ(r.bytes[0x270], 1);
             EXPECT_EQ(r.bytes[0x271], 2);
         },
         {}},
        {"and past the layout",
         [](UserRecord &r) { r.bytes[0x3F0] = 9; },
         [](UserRecord &r) { r.bytes[0x3F1] = 8; },
         [](const UserRecord &r) {
             EXPECT_EQ(r.bytes[0x3F0], 9);
             EXPECT_EQ(r.bytes[0x3F1], 8);
         },
         {}},
        {"the same value on both sides is no clash",
         [](UserRecord &r) { writeField(r, field::level, uint16_t{50}); },
         [](UserRecord &r) { writeField(r, field::level, uint16_t{50}); },
         [](const UserRecord &r) { EXPECT_EQ(readField(r, field::level), 50); },
         {}},
        {"recNo stays as the file has it",
         [](UserRecord &r) { writeField(r, field::recNo, 99); },
         [](UserRecord &) {},
         [](const UserRecord &r) { EXPECT_EQ(readField(r, field::recNo), 3); },
         {}},
    };
    for (const Case &c : cases) {
        // This takes the last of four demo records, index 3, which is why the recNo case expects
        // 3.
        UserRecord base = fromBytes(board::makeDemoUsers(4, kSize).substr(3 * kSize));
        // A mix of set and clear bits gives the flags case a known start to flip from. It goes in
        // before the copies are made, so neither side appears to have changed it.
        writeField(base, field::accessFlags, FlagSet32{0x0F0F0F00u});
        UserRecord mine = base, disk = base;
        c.mine(mine);
        c.theirs(disk);
        board::MergeResult m = board::mergeRecord(base.bytes, mine.bytes, disk.bytes, kSize);
        c.expect(fromBytes(std::string(m.merged.begin(), m.merged.end())));
        EXPECT_EQ(m.conflicts, c.conflicts) << c.what;
    }
}

// ------------------------------------------------------------ the store

// Counts the calls that reach the disk, and makes one of them fail.
struct DiskCalls {
    // The values double as indexes into `counts`.
    enum Call { Pwrite, Write, Sync };
    // The replacement calls below are lambdas without captures, so all they share has to be
    // static. Two live objects would therefore mix their counts and settings.
    static inline int counts[3];
    static inline Call failing = Pwrite;
    static inline int failAt = 0;  // the n-th call of `failing` fails (0: none)
    static inline int error = EIO;
    static inline bool partial = false;  // the failing call first writes half
    // This initializer runs before the constructor's body, so it keeps the calls as they were
    // before they are replaced.
    board::FileIo saved = board::fileIo();

    // Only the counts and `failAt` are reset here. A test that wants a failure sets `failing`,
    // `failAt`, `error` and `partial` after construction, since a `failAt` set earlier would be
    // wiped.
    DiskCalls() {
        counts[0] = counts[1] = counts[2] = 0;
        failAt = 0;
        // A half write returns the short count as a real one does: of 1024 bytes asked for, 512
        // land. A request of one byte cannot be halved, so it falls through to the error.
        board::fileIo().pwrite = [](int fd, const void *b, size_t n, off_t at) -> ssize_t {
            int f = fails(Pwrite);
            if (f == 1 && n > 1) return ::pwrite(fd, b, n / 2, at);
            if (f) return errno = error, -1;
            return ::pwrite(fd, b, n, at);
        };
        board::fileIo().write = [](int fd, const void *b, size_t n) -> ssize_t {
            int f = fails(Write);
            if (f == 1 && n > 1) return ::write(fd, b, n / 2);
            if (f) return errno = error, -1;
            return ::write(fd, b, n);
        };
        // A sync has no half, so 1 and 2 both mean failure here. With `partial` set, two syncs in
        // a row would fail.
        board::fileIo().fdatasync = [](int fd) {
            if (fails(Sync)) return errno = error, -1;
            return ::fdatasync(fd);
        };
    }
    // Putting the saved calls back ends the injected failures, so the object's scope decides which
    // stores can be hit.
    ~DiskCalls() { board::fileIo() = saved; }
    // 0: the call goes through; 1: it writes half, and the next one fails; 2: it fails.
    static int fails(Call c) {
        // Counting comes before comparing, so a `failAt` of 0 never matches. With `failAt` 1 and
        // `partial` set, call 1 returns 1 and moves `failAt` to 2, call 2 returns 2, and call 3
        // goes through again, which leaves the store able to undo what was half written.
        ++counts[c];
        if (c != failing || counts[c] != failAt) return 0;
        if (partial) {
            partial = false;
            ++failAt;
            return 1;
        }
        return 2;
    }
};

TEST(UserStore, AStoreThatChangesNothingWritesNothingAndAChangeIsJournaledFirst) {
    StoreRun s;
    DiskCalls disk;
    UserRecord base = s.load(3), mine = base;
    // Base and mine are equal here, so the store must stop before any write or sync, the journal's
    // included.
    EXPECT_EQ(s.store->update(3, base.bytes, mine.bytes).status, StoreStatus::Unchanged);
    EXPECT_EQ(
        DiskCalls::counts[DiskCalls::Pwrite] + DiskCalls::counts[DiskCalls::Write] + DiskCalls::counts[DiskCalls::Sync],
        0);

    setText(mine, field::city, "Paris");
    StoreReport r = s.store->update(3, base.bytes, mine.bytes);
    ASSERT_EQ(r.status, StoreStatus::Written);
    EXPECT_EQ(r.journalId, 1u);
    EXPECT_EQ(DiskCalls::counts[DiskCalls::Write], 2);  // the journal line, then the audit line of the log
    EXPECT_EQ(DiskCalls::counts[DiskCalls::Pwrite], 1);  // the record, once
    // This count alone doesn't show the order. The next test does: there a failing first sync is
    // blamed on the journal and a failing second one on the user file.
    EXPECT_EQ(DiskCalls::counts[DiskCalls::Sync], 2);  // the journal before the record
    board::JournalReading j = s.journal->read();
    ASSERT_EQ(j.entries.size(), 1u);
    EXPECT_EQ(j.entries[0].index, 3);
    EXPECT_EQ(j.entries[0].who, "Tess Tester");
    ASSERT_EQ(j.entries[0].changes.size(), 1u);
    EXPECT_EQ(j.entries[0].changes[0].offset, field::city.offset);
    // The tail is borrowed from the value itself, so only the first six bytes are compared: the
    // text and the NUL that ends it.
    EXPECT_EQ(j.entries[0].changes[0].after,
              std::string("Paris\0", 6) + std::string(j.entries[0].changes[0].after.substr(6)));
    // The log counts users from 1, so index 3 appears as user 4.
    EXPECT_NE(s.logText().find("user 4 changed by Tess Tester (journal 1): city: \""), std::string::npos)
        << s.logText();
}

TEST(UserStore, AFailedWriteLeavesTheFileAndTheJournalWhole) {
    // `at` counts calls of the kind `call` from the moment DiskCalls is built, not from the start
    // of the test.
    struct Case {
        const char *what;
        DiskCalls::Call call;
        int at;
        int error;
        bool partial;
    };
    // The positions rest on the order of one store: write 1 and sync 1 belong to the journal,
    // pwrite 1 and sync 2 to the record. If the store gains or loses a disk call, these numbers
    // must follow.
    const Case cases[] = {
        {"record write cut short, then EIO", DiskCalls::Pwrite, 1, EIO, true},
        {"record write on a full disk", DiskCalls::Pwrite, 1, ENOSPC, false},
        {"record sync EIO", DiskCalls::Sync, 2, EIO, false},
        {"journal write on a full disk", DiskCalls::Write, 1, ENOSPC, true},
        {"journal sync EIO", DiskCalls::Sync, 1, EIO, false},
    };
    for (const Case &c : cases) {
        for (bool adding : {false, true}) {
            StoreRun s(8);
            UserRecord base = s.load(2), mine = base;
            setText(mine, field::city, "Paris");
            // One good store first, so that the journal already has an entry. Undoing the failed
            // store must then remove its own entry and leave this one.
            ASSERT_EQ(s.store->update(2, base.bytes, mine.bytes).status, StoreStatus::Written);
            std::string fileBefore = readFile(s.users), journalBefore = readFile(s.users + ".journal");
            base = s.load(2);
            mine = base;
            setText(mine, field::city, "Oslo");
            StoreReport r;
            {
                // The inner scope ends the failures before the checks and the final store run.
                DiskCalls disk;
                DiskCalls::failing = c.call;
                DiskCalls::failAt = c.at;
                DiskCalls::error = c.error;
                DiskCalls::partial = c.partial;
                r = adding ? s.store->add(mine.bytes) : s.store->update(2, base.bytes, mine.bytes);
            }
            EXPECT_EQ(r.status, StoreStatus::Failed) << c.what;
            EXPECT_NE(r.problem.find(std::strerror(c.error)), std::string::npos) << c.what << ": " << r.problem;
            // The full problem carries the system's error text, while the brief one must not
            // reveal the directory of the files.
            EXPECT_EQ(r.brief.find(s.scratch.dir), std::string::npos) << r.brief;
            // `rfind` at position 0 tests for a prefix. A journal write or the first sync must
            // blame the journal, anything else the user file.
            EXPECT_EQ(r.brief.rfind(c.call == DiskCalls::Write || (c.call == DiskCalls::Sync && c.at == 1)
                                        ? "the journal: "
                                        : "the user file: ",
                                    0),
                      0u)
                << c.what << ": " << r.brief;
            // The whole file is compared, length included, so a failed add must also take back any
            // bytes it appended.
            EXPECT_EQ(readFile(s.users), fileBefore) << c.what << (adding ? " (add)" : "");
            EXPECT_EQ(readFile(s.users + ".journal"), journalBefore) << c.what;
            EXPECT_NE(s.logText().find("NOT stored, user"), std::string::npos) << c.what;
            // And the file goes on working.
            EXPECT_EQ(s.store->update(2, base.bytes, mine.bytes).status, StoreStatus::Written);
        }
    }
}

TEST(UserStore, TwoBoardsAddingAtOnceGetARecordEach) {
    StoreRun s(4);
    constexpr int kEach = 40;
    // Runs in a forked child with its own file and journal objects, as a second board would have.
    // It leaves through `_exit`, so the child never returns into the test or runs the parent's
    // destructors. Code 3 reports a failed add.
    auto adder = [&](char mark) {
        UserFile f(s.users, kSize);
        Journal j(s.users + ".journal");
        UserStore store(f, j, nullptr, board::Actor{std::string(1, mark), 0});
        UserRecord r = fromBytes(board::makeDemoUsers(1, kSize));
        for (int i = 0; i < kEach; ++i) {
            // All 40 bytes are filled without a closing NUL, so a record mixed from both writers
            // would show as two different letters.
            std::memset(r.bytes + field::comment.offset, mark, 40);
            writeField(r, field::recNo, 4);  // what a stale editor would think the end is
            if (store.add(r.bytes).status != StoreStatus::Added) _exit(3);
        }
        _exit(0);
    };
    pid_t a = fork();
    if (a == 0) adder('a');
    // Only the parent gets here, because `adder` never returns in the first child.
    pid_t b = fork();
    if (b == 0) adder('b');
    int sa = 0, sb = 0;
    waitpid(a, &sa, 0);
    waitpid(b, &sb, 0);
    EXPECT_EQ(sa, 0);
    EXPECT_EQ(sb, 0);
    std::string after = readFile(s.users);
    // Four records to begin with and 40 from each child make 84, or 86016 bytes. A smaller file
    // would mean that one add overwrote another.
    ASSERT_EQ(after.size(), static_cast<size_t>((4 + 2 * kEach) * kSize));
    int as = 0, bs = 0;
    for (int i = 4; i < 4 + 2 * kEach; ++i) {
        UserRecord r = fromBytes(recordOf(after, i));
        // Both children asked for recNo 4, so matching the position shows that the store numbers
        // the record itself.
        EXPECT_EQ(readField(r, field::recNo), i);
        char c = rawText(r, field::comment)[0];
        EXPECT_EQ(std::string(rawText(r, field::comment), 40), std::string(40, c)) << i;
        as += c == 'a';
        bs += c == 'b';
    }
    EXPECT_EQ(as, kEach);
    EXPECT_EQ(bs, kEach);
    board::JournalReading j = s.journal->read();
    ASSERT_EQ(j.entries.size(), 2u * kEach);
    // The ids must run from 1 to 80 without gap or repeat, though two processes handed them out.
    for (size_t i = 0; i < j.entries.size(); ++i) EXPECT_EQ(j.entries[i].id, i + 1);
}

TEST(UserStore, KillNineAtAnyMomentLeavesEveryRecordOldOrNewAndTheJournalReadable) {
    StoreRun s(8);
    for (int i = 0; i < 8; ++i) {
        UserRecord base = s.load(i), mine = base;
        // Copying city into comment makes the two equal in every record from the start. The check
        // after each kill relies on that for records the child never reached.
        setText(mine, field::comment, rawText(base, field::city));
        s.store->update(i, base.bytes, mine.bytes);
    }
    std::mt19937 dice(7);
    int next = 0;
    for (int kill = 0; kill < 12; ++kill) {
        pid_t child = fork();
        if (child == 0) {
            UserFile f(s.users, kSize);
            Journal j(s.users + ".journal");
            UserStore store(f, j, nullptr, board::Actor{"looper", 1});
            // The loop has no end, so the child leaves only by the kill or by a failed load. Each
            // pass writes a fresh value, "v0", "v1" and so on, to both fields of the next record
            // in turn.
            for (int i = next;; ++i) {
                UserRecord base{};
                if (!store.load(i % 8, base.bytes)) _exit(3);
                UserRecord mine = base;
                std::string v = "v" + std::to_string(i);
                setText(mine, field::city, v.c_str());
                setText(mine, field::comment, v.c_str());
                store.update(i % 8, base.bytes, mine.bytes);
            }
        }
        // The delay lies between 0.5 and about 20.5 milliseconds, so the kills land at different
        // points of a store. The fixed seed repeats the delays, not the exact points.
        std::this_thread::sleep_for(std::chrono::microseconds(500 + dice() % 20000));
        ::kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        // A child that gave up with `_exit(3)` was not ended by a signal, so a failed load is
        // caught here.
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        std::string after = readFile(s.users);
        ASSERT_EQ(after.size(), 8u * kSize);
        for (int i = 0; i < 8; ++i) {
            UserRecord r = fromBytes(recordOf(after, i));
            // city and comment change in one store: a record half old, half new would split them.
            EXPECT_STREQ(rawText(r, field::city), rawText(r, field::comment))
                << "record " << i << " after kill " << kill;
        }
        // A kill may cut short the entry being written, hence one problem is allowed but no more.
        board::JournalReading j = Journal(s.users + ".journal").read();
        EXPECT_LE(j.problems.size(), 1u);
        // Each round starts 1000 higher to keep its values apart from earlier ones. That holds as
        // long as a child makes no more than 1000 stores before its kill, and the search below
        // depends on values being unique.
        next += 1000;
    }
    // A kill between an entry's sync and its record's write leaves an entry
    // of a change that never happened: named as such, and only those. Each
    // city value is written once, so it reached the file exactly when the
    // file holds it or a later store of that record found it there.
    board::JournalReading j = Journal(s.users + ".journal").read();
    EXPECT_GT(j.entries.size(), 0u);
    UserFile file(s.users, kSize, UserFile::Shape::Checked, UserFile::Access::ReadOnly);
    // The result runs parallel to the entries: element k speaks of entry k.
    const std::vector<bool> unreached = board::unreachedEntries(j.entries, board::recordReader(&file));
    const std::string after = readFile(s.users);
    int named = 0;
    for (size_t k = 0; k < j.entries.size(); ++k) {
        const board::JournalEntry &e = j.entries[k];
        const board::JournalChange *city = nullptr;
        for (const board::JournalChange &c : e.changes)
            if (c.offset == field::city.offset) city = &c;
        // The seeding stores at the top changed only the comment, so their entries have no city
        // value to follow.
        if (!city) continue;
        // The NUL is kept in the value so that "v1" cannot match as the start of "v10".
        const std::string value = city->after.substr(0, city->after.find('\0') + 1);
        bool landed = std::string(rawText(fromBytes(recordOf(after, e.index)), field::city)) + '\0' == value;
        // If the file no longer holds the value, a later entry for the same record whose `before`
        // starts with it proves that it had landed.
        for (size_t later = k + 1; later < j.entries.size() && !landed; ++later)
            for (const board::JournalChange &c : j.entries[later].changes)
                landed = landed ||
                    (j.entries[later].index == e.index && c.offset == field::city.offset &&
                     c.before.rfind(value, 0) == 0);
        EXPECT_EQ(unreached[k], !landed) << "entry " << e.id << " " << value;
        named += unreached[k];
    }
    std::ostringstream out, err;
    // The command must agree with the count worked out here: exit code 1 if at least one entry
    // never reached the file, otherwise 0.
    EXPECT_EQ(board::runCommand("check", {"--users", s.users}, out, err), named ? 1 : 0) << out.str() << err.str();
    const std::string said = out.str();
    // One line is expected for each such entry, or a single "no problems" line when there are
    // none: 3 named give 3 lines, 0 give 1.
    EXPECT_EQ(static_cast<int>(std::count(said.begin(), said.end(), '\n')), std::max(named, 1)) << said;
    EXPECT_EQ(said.find("no problems") == std::string::npos, named > 0) << said;
}

}  // namespace
