// The one store path: merge on store, the journal, new records at the true
// end, failed writes undone, lock waits, and the commands over the journal.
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
#include "board/store/journal.h"
#include "board/store/journal_outcome.h"
#include "board/store/record_merge.h"
#include "board/store/user_store.h"
#include "record/user_record.h"
#include "tests/host_run.h"
#include "tests/scratch.h"
#include "tests/store_run.h"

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

// Record size for every user file built here, so record i starts at byte i * 1024 and a whole
// file's size is a multiple of it.
constexpr int kSize = 1024;

UserRecord fromBytes(const std::string &bytes) { return boardtest::recordFromBytes(bytes); }

// ------------------------------------------------------------------ merge

TEST(Merge, EachFieldMergesByItsKindAndAClashIsNamed) {
    // `mine` and `theirs` each edit their own copy of one base record, `expect` looks at what
    // mergeRecord makes of the three, and `conflicts` lists the field names it must report. An
    // empty list means that the merge has to be silent.
    struct Case {
        const char *what;
        std::function<void(UserRecord &)> mine, theirs;
        std::function<void(const UserRecord &)> expect;
        std::vector<std::string> conflicts;
    };
    // Between them the cases pin down the unit a clash is judged in: a text field as a whole,
    // settings and flags by the bit, bytes outside the known fields one at a time. A new kind of
    // field needs a case of its own here.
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
             // The same start value the loop below puts into the base. Mine toggles bits 31 and 0,
             // theirs bits 1 and 0, so the merged flags are 0x8F0F0F03. Bit 0 was changed on both
             // sides, and that alone puts the field among the conflicts.
             uint32_t start = 0x0F0F0F00u;
             EXPECT_EQ(readField(r, field::accessFlags).bits, start ^ 0x80000001u ^ 0x00000002u);
         },
         {"accessFlags"}},
        {"uninterpreted bytes merge byte by byte",
         [](UserRecord &r) { r.bytes[0x270] = 1; },
         [](UserRecord &r) { r.bytes[0x271] = 2; },
         [](const UserRecord &r) {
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
        // Cutting off the first three of four demo records leaves the one at index 3, which is why
        // the recNo case expects 3 although `mine` wrote 99.
        UserRecord base = fromBytes(board::makeDemoUsers(4, kSize).substr(3 * kSize));
        // Fixed flags make the expected result of the flag case a constant, whatever the demo data
        // holds.
        writeField(base, field::accessFlags, FlagSet32{0x0F0F0F00u});
        UserRecord mine = base, disk = base;
        c.mine(mine);
        c.theirs(disk);
        // The order of the arguments matters: the common ancestor, then the caller's copy, then
        // what the file holds now. The merge tells who changed what by comparing the last two with
        // the first.
        board::MergeResult m = board::mergeRecord(base.bytes, mine.bytes, disk.bytes, kSize);
        c.expect(fromBytes(std::string(m.merged.begin(), m.merged.end())));
        EXPECT_EQ(m.conflicts, c.conflicts) << c.what;
    }
}

// ------------------------------------------------------------ the store

// Counts the calls that reach the disk, and makes one of them fail.
struct DiskCalls {
    // The values double as indexes into `counts`, so their order and number must match that array.
    enum Call { Pwrite, Write, Sync };
    // The replacement calls below capture nothing, so all they share has to be static. Two
    // DiskCalls alive at once would therefore count and fail as one.
    static inline int counts[3];
    static inline Call failing = Pwrite;
    static inline int failAt = 0;  // the n-th call of `failing` fails (0: none)
    static inline int error = EIO;
    static inline bool partial = false;  // the failing call first writes half
    // Copied by the member initializer, before the constructor body swaps the calls, so the
    // destructor can put back exactly what was there.
    board::FileIo saved = board::fileIo();

    DiskCalls() {
        // Counting starts at zero here, so whatever was opened or written before this object
        // existed does not count. `failAt` is cleared too, which means that a test must choose its
        // failure after constructing this, not before.
        counts[0] = counts[1] = counts[2] = 0;
        failAt = 0;
        board::fileIo().pwrite = [](int fd, const void *b, size_t n, off_t at) -> ssize_t {
            int f = fails(Pwrite);
            // A short write as the system may give one: of 1024 bytes 512 land and 512 is
            // returned, leaving the caller to go on with the rest. A single byte cannot be halved,
            // so such a call fails outright.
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
        // A sync has no half way, so any answer but 0 from fails() is a plain failure.
        board::fileIo().fdatasync = [](int fd) {
            if (fails(Sync)) return errno = error, -1;
            return ::fdatasync(fd);
        };
    }
    ~DiskCalls() { board::fileIo() = saved; }
    // 0: the call goes through; 1: it writes half, and the next one fails; 2: it fails.
    static int fails(Call c) {
        // Counted before the comparison, which makes `failAt` count from 1 and lets 0 stand for no
        // failure at all.
        ++counts[c];
        if (c != failing || counts[c] != failAt) return 0;
        // The half write uses up `partial` and moves the failure on to the next call of the same
        // kind. With `failAt` 1, call 1 is cut short, call 2 fails and call 3 goes through again,
        // so the writes by which a store undoes its damage are not hit.
        if (partial) {
            partial = false;
            ++failAt;
            return 1;
        }
        return 2;
    }
};

// The counts prove the order of a store as well as its economy: a store equal to its base must
// reach none of the three calls, and a real change is allowed one record write and two syncs.
TEST(UserStore, AStoreThatChangesNothingWritesNothingAndAChangeIsJournaledFirst) {
    StoreRun s;
    // Made after the StoreRun, so that opening the files is not part of the counts.
    DiskCalls disk;
    UserRecord base = s.load(3), mine = base;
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
    EXPECT_EQ(DiskCalls::counts[DiskCalls::Sync], 2);  // the journal before the record
    board::JournalReading j = s.journal->read();
    ASSERT_EQ(j.entries.size(), 1u);
    // Indexes count from 0 in the journal, while the log line checked further down speaks of user
    // 4 for the same record.
    EXPECT_EQ(j.entries[0].index, 3);
    EXPECT_EQ(j.entries[0].who, "Tess Tester");
    ASSERT_EQ(j.entries[0].changes.size(), 1u);
    EXPECT_EQ(j.entries[0].changes[0].offset, field::city.offset);
    // Only the first six bytes, the new city and its terminator, are really checked. What follows
    // them in the field is taken from the value under test itself, so leftovers after the
    // terminator do not matter.
    EXPECT_EQ(j.entries[0].changes[0].after,
              std::string("Paris\0", 6) + std::string(j.entries[0].changes[0].after.substr(6)));
    EXPECT_NE(s.logText().find("user 4 changed by Tess Tester (journal 1): city: \""), std::string::npos)
        << s.logText();
}

// Each failure is tried on a changed record and on an added one. Whichever step fails, the user
// file and the journal must be byte for byte what they were, and the store must still work
// afterwards.
TEST(UserStore, AFailedWriteLeavesTheFileAndTheJournalWhole) {
    struct Case {
        const char *what;
        DiskCalls::Call call;
        int at;
        int error;
        bool partial;
    };
    // `at` picks the file by the order of a store: the first write and the first sync are the
    // journal's, the second sync is the user file's. If that order changes, these numbers and the
    // prefix expected of `brief` must change with it.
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
            // One good store first, so that there is a journal entry and a changed record for the
            // failure to spoil.
            ASSERT_EQ(s.store->update(2, base.bytes, mine.bytes).status, StoreStatus::Written);
            std::string fileBefore = readFile(s.users), journalBefore = readFile(s.users + ".journal");
            // Loaded again because the store above changed the record. The next change has to
            // start from what the file holds now.
            base = s.load(2);
            mine = base;
            setText(mine, field::city, "Oslo");
            StoreReport r;
            {
                // The inner block ends the failing calls before the files are compared and before
                // the last store of the round, which needs a working disk.
                DiskCalls disk;
                DiskCalls::failing = c.call;
                DiskCalls::failAt = c.at;
                DiskCalls::error = c.error;
                DiskCalls::partial = c.partial;
                r = adding ? s.store->add(mine.bytes) : s.store->update(2, base.bytes, mine.bytes);
            }
            EXPECT_EQ(r.status, StoreStatus::Failed) << c.what;
            EXPECT_NE(r.problem.find(std::strerror(c.error)), std::string::npos) << c.what << ": " << r.problem;
            // The brief text must not show where the files lie, so the scratch folder may not
            // appear in it. The path-free reason is enough there.
            EXPECT_EQ(r.brief.find(s.scratch.dir), std::string::npos) << r.brief;
            // rfind with position 0 only matches at the very start, so this asks for a prefix. A
            // failed write or the first sync must blame the journal, every other case the user
            // file.
            EXPECT_EQ(r.brief.rfind(c.call == DiskCalls::Write || (c.call == DiskCalls::Sync && c.at == 1)
                                        ? "the journal: "
                                        : "the user file: ",
                                    0),
                      0u)
                << c.what << ": " << r.brief;
            EXPECT_EQ(readFile(s.users), fileBefore) << c.what << (adding ? " (add)" : "");
            EXPECT_EQ(readFile(s.users + ".journal"), journalBefore) << c.what;
            // The log shares the replaced write call, yet its line gets through: by then the one
            // planned failure has been used up on the journal.
            EXPECT_NE(s.logText().find("NOT stored, user"), std::string::npos) << c.what;
            // And the file goes on working.
            EXPECT_EQ(s.store->update(2, base.bytes, mine.bytes).status, StoreStatus::Written);
        }
    }
}

// Two processes append 40 records each to the same file, each with a wrong idea of where it ends.
// A record lost, overwritten or mixed from both would show in the size, the numbers or the comment
// bytes.
TEST(UserStore, TwoBoardsAddingAtOnceGetARecordEach) {
    StoreRun s(4);
    constexpr int kEach = 40;
    // Runs only in a child and ends it with _exit on both ways out. Returning would let the first
    // child fall through to the second fork and run the checks too, and a normal exit would run
    // the parent's cleanup in the child. File, journal and store are opened afresh, as a separate
    // board would.
    auto adder = [&](char mark) {
        UserFile f(s.users, kSize);
        Journal j(s.users + ".journal");
        UserStore store(f, j, nullptr, board::Actor{std::string(1, mark), 0});
        UserRecord r = fromBytes(board::makeDemoUsers(1, kSize));
        for (int i = 0; i < kEach; ++i) {
            // Forty equal bytes fill the start of the comment without a terminator, so a record
            // put together from two writers would hold both letters.
            std::memset(r.bytes + field::comment.offset, mark, 40);
            writeField(r, field::recNo, 4);  // what a stale editor would think the end is
            if (store.add(r.bytes).status != StoreStatus::Added) _exit(3);
        }
        _exit(0);
    };
    pid_t a = fork();
    if (a == 0) adder('a');
    pid_t b = fork();
    if (b == 0) adder('b');
    int sa = 0, sb = 0;
    waitpid(a, &sa, 0);
    waitpid(b, &sb, 0);
    EXPECT_EQ(sa, 0);
    EXPECT_EQ(sb, 0);
    std::string after = readFile(s.users);
    // 4 records to begin with and 2 * 40 added make 84, or 86016 bytes. A smaller file means that
    // two adds landed in the same place.
    ASSERT_EQ(after.size(), static_cast<size_t>((4 + 2 * kEach) * kSize));
    int as = 0, bs = 0;
    for (int i = 4; i < 4 + 2 * kEach; ++i) {
        UserRecord r = fromBytes(recordOf(after, i));
        // Both writers asked for number 4 each time, so the store has to have replaced recNo with
        // the index the record really got.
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
    // The ids must run from 1 to 80 without a gap or a repeat, though two processes were handing
    // them out.
    for (size_t i = 0; i < j.entries.size(); ++i) EXPECT_EQ(j.entries[i].id, i + 1);
}

// A child stores without pause and is killed at a random moment, twelve times over. After each
// kill the records must be whole and the journal readable, and at the end the entries that never
// reached the file must be exactly those the board names as such.
TEST(UserStore, KillNineAtAnyMomentLeavesEveryRecordOldOrNewAndTheJournalReadable) {
    StoreRun s(8);
    // Copies each city into the comment, so that the two fields are equal before the first kill.
    // The check after each kill relies on that equality for records no child has touched yet.
    for (int i = 0; i < 8; ++i) {
        UserRecord base = s.load(i), mine = base;
        setText(mine, field::comment, rawText(base, field::city));
        s.store->update(i, base.bytes, mine.bytes);
    }
    std::mt19937 dice(7);
    // Where the next child starts counting. Each child gets a range 1000 higher, so its values v0,
    // v1000, v2000 and so on stay distinct as long as one child makes fewer than 1000 stores. The
    // search for landed values at the end depends on that.
    int next = 0;
    for (int kill = 0; kill < 12; ++kill) {
        pid_t child = fork();
        if (child == 0) {
            UserFile f(s.users, kSize);
            Journal j(s.users + ".journal");
            UserStore store(f, j, nullptr, board::Actor{"looper", 1});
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
        // Between 500 and 20499 microseconds, so kills fall at different points of a store. The
        // fixed seed repeats the same delays, though not the same moments within the child.
        std::this_thread::sleep_for(std::chrono::microseconds(500 + dice() % 20000));
        ::kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        // A child that could not load a record exits with 3 and is caught here, instead of passing
        // for one that was killed.
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        std::string after = readFile(s.users);
        ASSERT_EQ(after.size(), 8u * kSize);
        for (int i = 0; i < 8; ++i) {
            UserRecord r = fromBytes(recordOf(after, i));
            // city and comment change in one store: a record half old, half new would split them.
            EXPECT_STREQ(rawText(r, field::city), rawText(r, field::comment))
                << "record " << i << " after kill " << kill;
        }
        board::JournalReading j = Journal(s.users + ".journal").read();
        // One torn last line is allowed. More would mean that torn lines pile up, since the next
        // child's first store is expected to remove the one left before it.
        EXPECT_LE(j.problems.size(), 1u);
        next += 1000;
    }
    // A kill between an entry's sync and its record's write leaves an entry
    // of a change that never happened: named as such, and only those. Each
    // city value is written once, so it reached the file exactly when the
    // file holds it or a later store of that record found it there.
    board::JournalReading j = Journal(s.users + ".journal").read();
    EXPECT_GT(j.entries.size(), 0u);
    UserFile file(s.users, kSize, UserFile::Shape::Checked, UserFile::Access::ReadOnly);
    // The board's own verdict, one flag for each entry in journal order. The loop below works out
    // the same answer from the raw bytes and compares.
    const std::vector<bool> unreached = board::unreachedEntries(j.entries, board::recordReader(&file));
    const std::string after = readFile(s.users);
    int named = 0;
    for (size_t k = 0; k < j.entries.size(); ++k) {
        const board::JournalEntry &e = j.entries[k];
        const board::JournalChange *city = nullptr;
        for (const board::JournalChange &c : e.changes)
            if (c.offset == field::city.offset) city = &c;
        // The first eight stores changed only the comment, so they have no city to follow.
        if (!city) continue;
        // The terminator is kept as part of the value. Without it \"v1\" would also match the
        // beginning of \"v10\".
        const std::string value = city->after.substr(0, city->after.find('\0') + 1);
        bool landed = std::string(rawText(fromBytes(recordOf(after, e.index)), field::city)) + '\0' == value;
        // The value may have been overwritten since. A later entry for the same record that found
        // it as its `before` proves that it once stood in the file.
        for (size_t later = k + 1; later < j.entries.size() && !landed; ++later)
            for (const board::JournalChange &c : j.entries[later].changes)
                landed = landed ||
                    (j.entries[later].index == e.index && c.offset == field::city.offset &&
                     c.before.rfind(value, 0) == 0);
        EXPECT_EQ(unreached[k], !landed) << "entry " << e.id << " " << value;
        named += unreached[k];
    }
    std::ostringstream out, err;
    // The command must agree with the count made here: status 1 if any entry was named, otherwise
    // 0.
    EXPECT_EQ(board::runCommand("check", {"--users", s.users}, out, err), named ? 1 : 0) << out.str() << err.str();
    const std::string said = out.str();
    // One line for each named entry, or a single line saying that there are no problems. Three
    // named entries give three lines, none still gives one.
    EXPECT_EQ(static_cast<int>(std::count(said.begin(), said.end(), '\n')), std::max(named, 1)) << said;
    EXPECT_EQ(said.find("no problems") == std::string::npos, named > 0) << said;
}

// ------------------------------------------------------------ the journal

TEST(Journal, ATornTailIsReportedOnceIgnoredAndRemovedByTheNextEntry) {
    // Two good entries, then a line that breaks off, then a damaged line among good ones: the
    // reader has to treat the last two differently, dropping the torn tail for good but keeping
    // and naming the damaged line.
    StoreRun s(4);
    for (const char *city : {"One", "Two"}) {
        UserRecord base = s.load(1), mine = base;
        setText(mine, field::city, city);
        s.store->update(1, base.bytes, mine.bytes);
    }
    std::string whole = readFile(s.users + ".journal");
    writeFile(s.users + ".journal", whole + "3 1766000000 99 0 store 1 x 150:00:01");  // a crash mid-line
    board::JournalReading j = s.journal->read();
    EXPECT_EQ(j.entries.size(), 2u);
    ASSERT_EQ(j.problems.size(), 1u);
    EXPECT_NE(j.problems[0].find("torn entry at its end"), std::string::npos);

    UserRecord base = s.load(1), mine = base;
    setText(mine, field::city, "Three");
    StoreReport r = s.store->update(1, base.bytes, mine.bytes);
    // The torn line began with id 3 but never became an entry, so 3 is still free and follows the
    // 2 that counts. The 37 bytes expected in the log are the length of the torn text appended
    // above.
    EXPECT_EQ(r.journalId, 3u);
    j = s.journal->read();
    EXPECT_EQ(j.entries.size(), 3u);
    EXPECT_TRUE(j.problems.empty());
    EXPECT_NE(s.logText().find("removed a torn entry of 37 bytes at its end"), std::string::npos) << s.logText();

    // A damaged line in the middle is named and skipped.
    std::string lines = readFile(s.users + ".journal");
    // Flips one bit shortly before the end of the first line. The line still has its newline, so
    // it is damaged and not torn, and the two entries after it must still be read.
    lines[lines.find('\n') - 3] ^= 1;
    writeFile(s.users + ".journal", lines);
    j = s.journal->read();
    EXPECT_EQ(j.entries.size(), 2u);
    ASSERT_EQ(j.problems.size(), 1u);
    EXPECT_NE(j.problems[0].find("line 1 is damaged"), std::string::npos);
}

TEST(Journal, EveryFieldOfAnEntrySurvivesItsLine) {
    board::JournalEntry e;
    e.id = 42;
    e.time = 1766000000;
    e.pid = 1234;
    e.node = 3;
    e.kind = "undo:7";
    e.index = 32766;
    // A percent sign, a comma, a colon, spaces and a control byte all have to come back unchanged
    // from a line that itself separates its parts with spaces.
    e.who = "Odd %Name, with: spaces\x01";
    e.changes = {{4, std::string("Ann\0", 4), std::string("Bob\0", 4)}, {0x3F0, "\xff", "\x00"}};
    std::string line = board::journalLine(e);
    ASSERT_EQ(line.back(), '\n');
    board::JournalEntry back;
    // The parser takes a line without its newline, while journalLine ends with one, so the last
    // character is cut off.
    ASSERT_TRUE(board::parseJournalLine(line.substr(0, line.size() - 1), back));
    EXPECT_EQ(back.id, e.id);
    EXPECT_EQ(back.time, e.time);
    EXPECT_EQ(back.pid, e.pid);
    EXPECT_EQ(back.node, e.node);
    EXPECT_EQ(back.kind, e.kind);
    EXPECT_EQ(back.index, e.index);
    EXPECT_EQ(back.who, e.who);
    ASSERT_EQ(back.changes.size(), 2u);
    EXPECT_EQ(back.changes[0].before, e.changes[0].before);
    EXPECT_EQ(back.changes[1].after, e.changes[1].after);
    EXPECT_EQ(back.changes[1].offset, 0x3F0u);
}

// ------------------------------------------------------ the host's stores

TEST(HostStore, AnotherBoardsChangeMadeDuringAPromptIsKept) {
    // The hook stores through the same store in the middle of the operator's edit. When the city
    // arrives, the host's base copy is out of date, and only merging it with the file keeps both
    // the new count and the quiet bit.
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
    // Compared with the record as it was before the run, since the demo values themselves are not
    // known here.
    UserRecord was = fromBytes(recordOf(before, 3)), now = fromBytes(recordOf(readFile(h.users), 3));
    EXPECT_STREQ(rawText(now, field::city), "Paris");
    EXPECT_EQ(readField(now, field::timesCalled), readField(was, field::timesCalled) + 1);
    EXPECT_TRUE(readField(now, field::settings) & settingsBit::quiet);
    EXPECT_EQ(h.journal->read().entries.size(), 2u);  // the node's and the city; the wipe's "no" wrote nothing
}

// The host means to append at index 10, but another record takes that place while the question is
// open. The host's record must move to index 11, and the caller must be told 12, the number
// counted from 1.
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

// The record being edited vanishes before it is stored. Writing it at its old place would stretch
// the file again and leave a hole, so the store is refused and the file must keep its six records.
// The caller reads of record 9, the log of index 8.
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
    // Loaded before the lock is taken, so that the store below is the first to meet it.
    h.host->loadRecord(r.bytes, 3);
    // The record stays held through all three parts of the test: the store, the read-ahead and the
    // hang-up. The descriptor is closed only at the very end.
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
    // Loading index 1 right after index 0 makes the host read ahead through the rest of the eight
    // records. That range includes the held index 3, so the notice names records 2-8, counted from
    // 1, and the log names index 1.
    h.host->loadRecord(r.bytes, 1);
    EXPECT_NE(h.caller.sent.find("Waiting for a record among 2-8: another board holds it."), std::string::npos);
    EXPECT_NE(h.logText().find("load of record 1 refused: a record among 2-8 is held by another board"),
              std::string::npos)
        << h.logText();

    // With the caller gone nobody is left to wait for, so the wait has to end by throwing
    // CallerGone, and the file must be untouched.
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
            // readlink adds no terminator. The zeroed buffer and the one byte held back keep
            // `path` a proper string however long the link is.
            ssize_t got = readlink(link, path, sizeof path - 1);
            // If the name cannot be found, `slash` is null and the write goes through. Only the
            // last part of the path is compared, so a folder name cannot set off the failure.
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
    // The host goes first, because it works on the log and the store replaced in the next lines.
    // It is built anew once both are in place.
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
    // The record itself reached the user file, so the caller must hear that it was stored as well
    // as that the log failed. The next check confirms the bytes.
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

namespace {

// ------------------------------------------ what the journal may claim

// A board killed after its entry's sync but before its record's write: the
// entry is in the journal, the change is not in the file.
uint64_t entryWithoutItsWrite(StoreRun &s, int index, const char *city) {
    // Builds the entry a store of this city would make, with the whole field before and after, and
    // writes it to the journal without ever touching the user file. Returns the id the journal
    // gave it.
    UserRecord now = s.load(index), mine = now;
    setText(mine, field::city, city);
    board::JournalEntry e;
    e.kind = "store";
    e.index = index;
    e.who = "killed";
    e.changes.push_back({static_cast<uint32_t>(field::city.offset),
                         std::string(reinterpret_cast<char *>(now.bytes) + field::city.offset, field::city.size),
                         std::string(reinterpret_cast<char *>(mine.bytes) + field::city.offset, field::city.size)});
    return s.journal->begin()->write(e);
}

// The city must differ from the present one, or the store answers Unchanged and the assertion
// fails. An ASSERT in a helper ends only the helper, so the test that called it goes on.
void storeCity(StoreRun &s, int index, const char *city) {
    UserRecord base = s.load(index), mine = base;
    setText(mine, field::city, city);
    ASSERT_EQ(s.store->update(index, base.bytes, mine.bytes).status, StoreStatus::Written);
}

// Two proofs that a change was lost are covered. Entry 1 is given away by entry 2, which found the
// old city and not \"Nowhere\"; entry 4 has no successor, so the file itself has to show that
// \"Void\" is absent. Listing, JSON, undo and check must all agree.
TEST(JournalTruth, AnEntryWhoseChangeNeverReachedTheFileIsMarkedNamedAndNotUndone) {
    StoreRun s(6);
    const uint64_t lost = entryWithoutItsWrite(s, 2, "Nowhere");  // 1
    storeCity(s, 2, "Tampere");  // 2: found the city as it was before 1
    storeCity(s, 2, "Turku");  // 3: the same field again
    const uint64_t lostToo = entryWithoutItsWrite(s, 4, "Void");  // 4: the last word on user 5
    storeCity(s, 3, "Espoo");  // 5
    const std::string users = "--users " + s.users;
    Ran listed = runBoard(s.scratch, "journal " + users);
    EXPECT_EQ(listed.status, 0) << listed.err;
    for (uint64_t id : {lost, lostToo}) EXPECT_NE(listed.out.find(std::to_string(id) + " "), std::string::npos);
    std::istringstream lines(listed.out);
    int marked = 0;
    for (std::string line; std::getline(lines, line);) {
        bool mark = line.find("(did not reach the file):") != std::string::npos;
        marked += mark;
        // Exactly the lines starting with id 1 or 4 may carry the mark. Comparing both ways also
        // catches a mark on an entry that did land.
        EXPECT_EQ(mark, line.rfind("1 ", 0) == 0 || line.rfind("4 ", 0) == 0) << line;
    }
    EXPECT_EQ(marked, 2) << listed.out;
    Ran json = runBoard(s.scratch, "journal --json " + users);
    EXPECT_NE(json.out.find("\"id\": 1, "), std::string::npos);
    EXPECT_NE(json.out.find("\"user\": 3, \"reached\": false"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"user\": 5, \"reached\": false"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"user\": 4, \"reached\": true"), std::string::npos) << json.out;

    std::string before = readFile(s.users);
    // Undoing a change that never happened would overwrite the city with an old value. Both ids
    // are refused, each with its reason, and the file stays as it is.
    Ran undo = runBoard(s.scratch, "undo " + users + " 1 4");
    EXPECT_EQ(undo.status, 1);
    EXPECT_NE(undo.err.find("entry 4 not undone: its change did not reach the file"), std::string::npos) << undo.err;
    EXPECT_NE(undo.err.find("entry 1 not undone: its change did not reach the file"), std::string::npos) << undo.err;
    EXPECT_EQ(readFile(s.users), before);
    Ran check = runBoard(s.scratch, "check " + users);
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.out.find("journal entry 1 (did not reach the file)"), std::string::npos) << check.out;
    EXPECT_NE(check.out.find("journal entry 4 (did not reach the file)"), std::string::npos) << check.out;
    EXPECT_EQ(check.out.find("journal entry 2 "), std::string::npos) << check.out;
    // What did happen is undone as ever.
    EXPECT_EQ(runBoard(s.scratch, "undo " + users + " 5").status, 0);
}

TEST(JournalTruth, AnIdEditedByHandIsNeverGivenAgainAndIsNotUndone) {
    StoreRun s(4);
    storeCity(s, 0, "Aa");
    storeCity(s, 1, "Bb");
    storeCity(s, 2, "Cc");
    // A line edited by hand to id 1, with its checksum made right.
    board::JournalReading j = Journal(s.users + ".journal").read();
    // The last entry, id 3, becomes a second entry with id 1. journalLine computes a fresh
    // checksum, so the line reads as good and only the repeated id gives it away.
    board::JournalEntry edited = j.entries.back();
    edited.id = 1;
    std::string text = readFile(s.users + ".journal");
    // The search starts before the final newline and so finds the one that ends the line above.
    // One past it is the start of the last line, which is replaced through to the end.
    text.replace(text.rfind('\n', text.size() - 2) + 1, std::string::npos, board::journalLine(edited));
    writeFile(s.users + ".journal", text);
    // Opened again so that the next id is worked out from the edited file and not from what the
    // old journal object remembers.
    s.open();
    storeCity(s, 3, "Dd");
    j = Journal(s.users + ".journal").read();
    ASSERT_EQ(j.entries.size(), 4u);
    EXPECT_EQ(j.entries.back().id, 3u);  // above every id in the tail: 1, 2, 1
    const std::string users = "--users " + s.users;
    // With two entries called 1 there is no telling which is meant, so undo must refuse and not
    // pick one.
    Ran undo = runBoard(s.scratch, "undo " + users + " 1");
    EXPECT_EQ(undo.status, 1);
    EXPECT_NE(undo.err.find("entry 1 not undone: the journal gives its id to more than one entry"), std::string::npos)
        << undo.err;
    Ran check = runBoard(s.scratch, "check " + users);
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.out.find("journal: id 1 is given to more than one entry"), std::string::npos) << check.out;
    EXPECT_NE(check.out.find("journal: id 1 comes after id 2, out of order"), std::string::npos) << check.out;
}

}  // namespace

namespace {

// The journal read a line at a time, forward and backward, across many
// chunks and a torn tail, and an entry found by its id's position: the same
// entries as reading it whole.
TEST(JournalStream, ForwardBackwardAndFindAgreeWithTheWholeReading) {
    StoreRun s(8);
    // Every city is new, so each store really writes an entry, and ids run from 1 to 1500. The
    // comments of 0 to 69 letters vary the length of the lines, which puts the line ends at ever
    // different places within a chunk.
    for (int i = 0; i < 1500; ++i) {
        UserRecord base = s.load(i % 8), mine = base;
        setText(mine, field::city, ("City number " + std::to_string(i)).c_str());
        setText(mine, field::comment, std::string(static_cast<size_t>(i % 70), 'c').c_str());
        ASSERT_EQ(s.store->update(i % 8, base.bytes, mine.bytes).status, StoreStatus::Written);
    }
    const std::string path = s.users + ".journal";
    writeFile(path, readFile(path) + "1501 1700000000 1 0 store 3 torn");  // a crash mid-line
    Journal j(path);
    const board::JournalReading whole = j.read();
    ASSERT_EQ(whole.entries.size(), 1500u);
    ASSERT_EQ(whole.problems.size(), 1u);
    std::vector<uint64_t> forward, backward;
    // The entry with id n has its position at n - 1, which holds because the ids start at 1 and
    // have no gaps. The backward reading and find() are both checked against it.
    std::vector<int64_t> starts;
    int problems = 0;
    j.forward(
        [&](const board::JournalEntry &e, int64_t at) {
            forward.push_back(e.id);
            starts.push_back(at);
            return true;
        },
        [&](const std::string &) { ++problems; });
    j.backward(
        [&](const board::JournalEntry &e, int64_t at) {
            backward.push_back(e.id);
            EXPECT_EQ(at, starts[e.id - 1]);
            return true;
        },
        [&](const std::string &) { ++problems; });
    // The torn tail is told once in each direction.
    EXPECT_EQ(problems, 2);
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(forward, backward);
    ASSERT_EQ(forward.size(), 1500u);
    // The first two, one in the middle and the last two: the ends are where a search by position
    // goes wrong first.
    for (uint64_t id : {1ull, 2ull, 700ull, 1499ull, 1500ull}) {
        auto at = j.find(id);
        ASSERT_TRUE(at.has_value()) << id;
        EXPECT_EQ(*at, starts[id - 1]) << id;
    }
    // Id 1501 stands only in the torn line, which is no entry, and 99999 lies far beyond the end.
    // Neither may be found.
    EXPECT_FALSE(j.find(1501).has_value());
    EXPECT_FALSE(j.find(99999).has_value());
}

}  // namespace

namespace {

// One user's entries from a journal long enough to be read by several
// threads: the same entries, at the same places, in the same order as the
// whole reading, and its damaged lines and torn tail told by their numbers.
TEST(JournalStream, OneUsersEntriesFromALongJournalAreThoseOfTheWholeReading) {
    boardtest::Scratch s;
    const std::string path = s.path("users.dat.journal");
    std::mt19937 dice(7);
    std::string text;
    // The lines are put together in memory, since 150000 real stores with their syncs would take
    // far too long. Random lengths let the places where the text is split for reading fall
    // anywhere within a line.
    for (uint64_t id = 1; id <= 150000; ++id) {
        board::JournalEntry e;
        e.id = id;
        e.time = 1700000000 + static_cast<int64_t>(id);
        e.pid = 1;
        e.kind = "store";
        e.index = static_cast<int32_t>(dice() % 40);
        e.who = "command line";
        e.changes.push_back({150, std::string(dice() % 40 + 1, 'a'), std::string(dice() % 200 + 1, 'b')});
        text += board::journalLine(e);
        if (id % 50000 == 0) text += "77 1700000000 1 0 store 3 damaged\n";
    }
    text += "150001 1700000000 1 0 store 3 torn";
    // Guards the test itself: if the entries became shorter, the journal might no longer be long
    // enough for the reading by several threads.
    ASSERT_GT(text.size(), size_t{32} << 20);
    writeFile(path, text);
    Journal j(path);
    const board::JournalReading whole = j.read();
    std::map<uint64_t, int64_t> startOf;
    // Positions from the plain forward reading, to hold the reading for one user against.
    j.forward([&](const board::JournalEntry &e, int64_t at) {
        startOf[e.id] = at;
        return true;
    });
    for (int32_t user : {3, 17, 39}) {
        std::vector<uint64_t> ids, expected;
        std::vector<std::string> problems;
        // The last two arguments are where to start and whose entries to give. The callback must
        // then see no other user's entry, and the ids must come in file order even when several
        // threads read.
        j.forward(
            [&](const board::JournalEntry &e, int64_t at) {
                EXPECT_EQ(e.index, user);
                EXPECT_EQ(at, startOf[e.id]) << e.id;
                ids.push_back(e.id);
                return true;
            },
            [&](const std::string &p) { problems.push_back(p); }, 0, user);
        for (const board::JournalEntry &e : whole.entries)
            if (e.index == user) expected.push_back(e.id);
        EXPECT_EQ(ids, expected) << user;
        // The three damaged lines name index 3, so they are told only to that user's reading. The
        // torn tail is told to everyone, which makes 4 problems for user 3 and 1 for the others.
        ASSERT_EQ(problems.size(), user == 3 ? 4u : 1u) << user;
        if (user == 3) {
            for (int k = 0; k < 3; ++k)
                EXPECT_NE(
                    problems[static_cast<size_t>(k)].find("line " + std::to_string(50001 * (k + 1)) + " is damaged"),
                    std::string::npos)
                    << problems[static_cast<size_t>(k)];
        }
        EXPECT_NE(problems.back().find("a torn entry at its end"), std::string::npos) << problems.back();
    }
}

}  // namespace

namespace {

// Archiving moves the old entries aside while boards go on storing: every
// entry is kept, in the archive or the journal, and undo finds an archived one.
TEST(JournalStream, ArchivingKeepsEveryEntryWhileStoresGoOn) {
    StoreRun s(8);
    // Forty entries with ids 1 to 40 exist before the race begins, so the cut before 30 always
    // moves the same 29.
    for (int i = 0; i < 40; ++i) storeCity(s, i % 8, ("Old " + std::to_string(i)).c_str());
    const std::string users = "--users " + s.users;
    pid_t writer = fork();
    if (writer == 0) {  // another board storing all along
        UserFile f(s.users, kSize);
        Journal j(s.users + ".journal");
        UserStore store(f, j, nullptr, board::Actor{"other", 2});
        for (int i = 0; i < 200; ++i) {
            UserRecord base{};
            store.load(7, base.bytes);
            UserRecord mine = base;
            setText(mine, field::comment, ("racing " + std::to_string(i)).c_str());
            // A store that meets the archiving must still succeed. Any other answer ends the child
            // with 1, which the parent checks before it counts entries.
            if (store.update(7, base.bytes, mine.bytes).status != StoreStatus::Written) _exit(1);
        }
        _exit(0);
    }
    Ran archived = runBoard(s.scratch, "journal " + users + " --archive-before 30");
    int status = 0;
    waitpid(writer, &status, 0);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(archived.status, 0) << archived.err;
    EXPECT_NE(archived.out.find("moved 29 entries before 30 into " + s.users + ".journal.archive-1"), std::string::npos)
        << archived.out;
    const auto archive = Journal(s.users + ".journal.archive-1").read(), journal = Journal(s.users + ".journal").read();
    ASSERT_EQ(archive.entries.size(), 29u);
    EXPECT_EQ(archive.entries.front().id, 1u);
    // The archive's 29, the 11 older entries left behind and the writer's 200 make 240. An entry
    // written to a journal file already replaced would be missing here.
    EXPECT_EQ(archive.entries.size() + journal.entries.size(), 240u);  // not one lost
    // Ids must keep rising in the shortened journal, so the entries kept and those stored during
    // the move are in order and no id was given twice.
    for (size_t k = 1; k < journal.entries.size(); ++k) EXPECT_GT(journal.entries[k].id, journal.entries[k - 1].id);
    EXPECT_NE(runBoard(s.scratch, "journal --with-archives --record 1 " + users).out.find("1 "), std::string::npos);
    // Entry 1 now lies in the archive, and its city was overwritten by later stores of the same
    // record, such as the ninth one, hence the force. The undo is itself recorded as a new entry.
    Ran undo = runBoard(s.scratch, "undo --force " + users + " 1");
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_NE(undo.out.find("undid entry 1 as entry "), std::string::npos) << undo.out;
}

}  // namespace
