// Every call the disk table makes failing in its turn, as SQLite's I/O
// error loop does it: a store of a user, a new user, an archiving of the
// journal and an import are run again and again, the Nth call of theirs
// failing (a write on a full disk, anything else an I/O error), for N = 1,
// 2, ... until one makes no Nth call. After each: it says it failed, the
// user file is what the journal's entries that reached it make of it, byte
// for byte, and the next store works.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "board/base/file_io.h"
#include "board/commands/commands.h"
#include "board/journal/journal.h"
#include "board/journal/journal_archive.h"
#include "board/store/demo_users.h"
#include "board/store/journal_outcome.h"
#include "tests/support/store_run.h"

namespace {

using board::StoreStatus;
using boardtest::readFile;
using boardtest::StoreRun;
using boardtest::writeFile;

// The disk table with every call counted and the Nth failing.
struct FaultyDisk {
    static inline int calls = 0, failAt = 0;
    static inline const char *failed = nullptr;
    board::FileIo saved = board::fileIo();

    explicit FaultyDisk(int n) {
        calls = 0;
        failAt = n;
        failed = nullptr;
        board::FileIo &io = board::fileIo();
        io.pwrite = [](int fd, const void *b, size_t n, off_t at) -> ssize_t {
            return fails("pwrite") ? (errno = ENOSPC, -1) : ::pwrite(fd, b, n, at);
        };
        io.write = [](int fd, const void *b, size_t n) -> ssize_t {
            return fails("write") ? (errno = ENOSPC, -1) : ::write(fd, b, n);
        };
        io.writev = [](int fd, const iovec *parts, int count) -> ssize_t {
            return fails("writev") ? (errno = ENOSPC, -1) : ::writev(fd, parts, count);
        };
        io.fdatasync = [](int fd) { return fails("fdatasync") ? (errno = EIO, -1) : ::fdatasync(fd); };
        io.fsync = [](int fd) { return fails("fsync") ? (errno = EIO, -1) : ::fsync(fd); };
        io.open = [](const char *path, int flags, mode_t mode) {
            return fails("open") ? (errno = EIO, -1) : ::open(path, flags, mode);
        };
        io.ftruncate = [](int fd, off_t length) {
            return fails("ftruncate") ? (errno = EIO, -1) : ::ftruncate(fd, length);
        };
        io.rename = [](const char *from, const char *to) {
            return fails("rename") ? (errno = EIO, -1) : ::rename(from, to);
        };
        io.fallocate = [](int fd, off_t at, off_t length) {
            return fails("fallocate") ? ENOSPC : ::posix_fallocate(fd, at, length);
        };
    }
    ~FaultyDisk() { board::fileIo() = saved; }
    FaultyDisk(const FaultyDisk &) = delete;
    FaultyDisk &operator=(const FaultyDisk &) = delete;

    static bool fails(const char *what) {
        if (++calls != failAt) return false;
        failed = what;
        return true;
    }
};

constexpr int kUsers = 8, kSize = 1024;

// The user file the journal describes: the demo users with the changes of
// every entry that reached the file, in the journal's order.
std::string rebuilt(const StoreRun &s) {
    const board::Journal journal(s.users + ".journal");
    std::vector<board::JournalEntry> entries;
    const board::Journal::WithArchives all = journal.readingWithArchives();
    for (const board::JournalFile &part : all.files)
        part.forward([&](const board::JournalEntry &e, int64_t) {
            entries.push_back(e);
            return true;
        });
    const board::UserFile now(s.users, kSize);
    const std::vector<bool> unreached = board::unreachedEntries(entries, board::recordReader(&now));
    std::string file = board::makeDemoUsers(kUsers, kSize);
    for (size_t k = 0; k < entries.size(); ++k) {
        const board::JournalEntry &e = entries[k];
        if (unreached[k] || e.index < 0) continue;
        const size_t at = static_cast<size_t>(e.index) * kSize;
        for (const board::JournalChange &c : e.changes) {
            if (c.after.empty()) {
                file.resize(at);  // a cut: what was there is gone
                continue;
            }
            if (file.size() < at + c.offset + c.after.size()) file.resize(at + c.offset + c.after.size(), '\0');
            file.replace(at + c.offset, c.after.size(), c.after);
        }
    }
    return file;
}

UserRecord withCity(StoreRun &s, int index, const char *city, UserRecord &base) {
    base = s.load(index);
    UserRecord mine = base;
    setText(mine, field::city, city);
    return mine;
}

// One operation on a fresh board of demo users with a few changes
// journaled already: true when it says it was done, whole.
struct Operation {
    const char *what;
    std::function<bool(StoreRun &)> run;
    // Whether every call of it is one whose failure it cannot get over (a
    // folder's sync after a rename too): then each must be said.
    bool saysEveryFailure;
};

bool stored(const board::StoreReport &r) {
    return (r.status == StoreStatus::Written || r.status == StoreStatus::Added) && r.logged;
}

const Operation kOperations[] = {
    {"a store of a user",
     [](StoreRun &s) {
         UserRecord base{};
         const UserRecord mine = withCity(s, 2, "Oslo", base);
         return stored(s.store->update(2, base.bytes, mine.bytes));
     },
     true},
    {"a new user",
     [](StoreRun &s) {
         UserRecord base{};
         const UserRecord mine = withCity(s, 0, "Lima", base);
         return stored(s.store->add(mine.bytes));
     },
     true},
    {"an archiving of the journal",
     [](StoreRun &s) {
         try {
             return board::archiveBefore(board::SidePath{s.users + ".journal", false}, 3).moved > 0;
         } catch (const std::exception &) {
             return false;
         }
     },
     true},
    {"an import",
     [](StoreRun &s) {
         const std::string csv = s.scratch.path("in.csv");
         auto named = [&](int index) {
             const UserRecord r = s.load(index);
             return std::to_string(index + 1) + "," + reinterpret_cast<const char *>(r.bytes + field::name.offset);
         };
         writeFile(csv, "user,name,city\n" + named(2) + ",Kyiv\n" + named(5) + ",Accra\n,New Newcomer,Quito\n");
         std::ostringstream out, err;
         return board::runCommand("users", {"import", csv, "--users", s.users}, out, err) == 0;
     },
     false},
};

// A board of demo users with a few changes journaled already.
void prepare(StoreRun &s) {
    for (const char *city : {"Rome", "Oslo", "Bern"}) {
        UserRecord base{};
        const UserRecord mine = withCity(s, 1, city, base);
        ASSERT_TRUE(stored(s.store->update(1, base.bytes, mine.bytes)));
    }
}

size_t lines(const std::string &text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// A call whose failure the operation gets over (a log opened again, the
// room of a take-back freed) may let it say it was done: then it did all
// a run with nothing failing does, to the byte and to the log's line.
TEST(DiskFaults, EveryCallThatFailsLeavesTheFileAsTheJournalSaysAndTheNextStoreWorks) {
    for (const Operation &op : kOperations) {
        StoreRun clean(kUsers);
        prepare(clean);
        ASSERT_TRUE(op.run(clean)) << op.what;
        const std::string cleanFile = readFile(clean.users);
        const size_t cleanLog = lines(clean.logText());
        int n = 1;
        for (;; ++n) {
            StoreRun s(kUsers);
            prepare(s);
            bool done = false;
            int calls = 0;
            const char *failed = nullptr;
            {
                FaultyDisk disk(n);
                done = op.run(s);
                calls = FaultyDisk::calls;
                failed = FaultyDisk::failed;
            }
            const std::string at =
                std::string(op.what) + ", call " + std::to_string(n) + " (" + (failed ? failed : "none") + ") failing";
            EXPECT_TRUE(done || failed) << at << ": not done with nothing failing";
            if (failed && op.saysEveryFailure) {
                EXPECT_FALSE(done) << at << ": said it was done";
            }
            if (done) {
                EXPECT_EQ(readFile(s.users), cleanFile) << at << ": said it was done, but did not do it all";
                EXPECT_EQ(lines(s.logText()), cleanLog)
                    << at << ": said it was done, but its log lines are not all there";
            }
            s.open();  // as the next command would find them
            EXPECT_EQ(readFile(s.users), rebuilt(s)) << at << ": the file is not what the journal says";
            UserRecord base{};
            const UserRecord mine = withCity(s, 3, "Next", base);
            EXPECT_TRUE(stored(s.store->update(3, base.bytes, mine.bytes))) << at << ": the next store";
            if (calls < n) break;  // it made no Nth call: every call has failed once
        }
        EXPECT_GT(n, 3) << op.what << ": too few calls to be the operation";
    }
}

}  // namespace
