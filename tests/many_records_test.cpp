// A command on many records at once: decided on each record as it is under
// its lock, one operation of the journal that a kill leaves named and that
// is taken back exactly, an import that a full disk cannot keep from taking
// itself back, a log that cannot take a store's line told, and the inputs
// refused before anything is written. Over the real program where a kill or
// another process is part of it.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <sstream>
#include <thread>

#include "board/base/file_io.h"
#include "board/commands/commands.h"
#include "board/store/demo_users.h"
#include "board/journal/journal.h"
#include "board/store/journal_outcome.h"
#include "board/store/user_file.h"
#include "tests/support/small_disk.h"
#include "tests/support/store_run.h"

namespace {

using boardtest::Ran;
using boardtest::readFile;
using boardtest::recordOf;
using boardtest::runBoard;
using boardtest::runShell;
using boardtest::Scratch;
using boardtest::writeFile;

// The board's own commands in this process, for what a seam makes fail.
Ran command(const std::vector<std::string> &args) {
    std::ostringstream out, err;
    int status = 0;
    board::runSubcommand(args, out, err, status);
    return {status, out.str(), err.str()};
}

uint32_t timesCalledOf(const std::string &users, int index) {
    return readField(boardtest::recordFromBytes(recordOf(readFile(users), index)), field::timesCalled);
}

TEST(ManyRecords, EightWritersAddingToOneRecordLoseNoUpdate) {
    Scratch s;
    const std::string users = s.path("users.dat");
    writeFile(users, board::makeDemoUsers(10, 1024));
    const uint32_t before = timesCalledOf(users, 4);
    std::vector<pid_t> writers;
    for (int w = 0; w < 8; ++w)
        if (pid_t p = fork(); p == 0) {
            for (int k = 0; k < 40; ++k)
                if (runBoard(s, "users set --users " + users + " --where user=5 timesCalled+=1").status != 0) _exit(1);
            _exit(0);
        } else {
            writers.push_back(p);
        }
    for (pid_t p : writers) {
        int status = 0;
        waitpid(p, &status, 0);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    EXPECT_EQ(timesCalledOf(users, 4), before + 320);
    EXPECT_EQ(readFile(s.path("board.log")).find("meanwhile"), std::string::npos);
}

// An import stopped at a lock (held by a test standing in for another
// board) shows as running and cannot be undone; killed, it is named as not
// finished, and undo --operation puts back exactly what it changed.
TEST(ManyRecords, AKilledImportIsNamedAndTakenBackExactly) {
    Scratch s;
    const std::string users = s.path("users.dat");
    constexpr int kUsers = 3000;
    writeFile(users, board::makeDemoUsers(kUsers, 1024));
    const std::string original = readFile(users);
    std::string rows = "user,city\n";
    for (int u = 2; u <= kUsers; ++u) rows += std::to_string(u) + ",Town " + std::to_string(u) + "\n";
    writeFile(s.path("in.csv"), rows);
    // A reader's lock on the last user: the import checks it, then waits to store it.
    const int held = ::open(users.c_str(), O_RDWR);
    struct flock l {};
    l.l_type = F_RDLCK;
    l.l_whence = SEEK_SET;
    l.l_start = (kUsers - 1) * 1024;
    l.l_len = 1024;
    ASSERT_EQ(fcntl(held, F_OFD_SETLK, &l), 0);
    pid_t import = fork();
    if (import == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execl(BOARD_PROGRAM, BOARD_PROGRAM, "users", "import", "--users", users.c_str(), s.path("in.csv").c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    const std::string listing = "journal --users " + users;
    Ran running;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(25);
         std::chrono::steady_clock::now() < until;) {
        running = runBoard(s, listing);
        if (running.out.find("users changed, running") != std::string::npos &&
            running.out.find("import, 0 of") == std::string::npos)
            break;
    }
    EXPECT_NE(running.out.find("operation 1: import, "), std::string::npos) << running.out;
    EXPECT_NE(running.out.find(" of 2,999 users changed, running"), std::string::npos) << running.out.substr(0, 200);
    Ran refused = runBoard(s, "undo --users " + users + " --operation 1");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "board undo: operation 1 is still running; undo it once it has ended\n");
    ::kill(import, SIGKILL);
    waitpid(import, nullptr, 0);
    ::close(held);

    Ran check = runBoard(s, "check --users " + users);
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.out.find("operation 1 (import, "), std::string::npos) << check.out;
    EXPECT_NE(check.out.find(" of 2,999 users changed, did not finish): board undo --operation 1 takes back"),
              std::string::npos)
        << check.out;
    EXPECT_NE(runBoard(s, listing).out.find(" users changed, did not finish"), std::string::npos);
    Ran undo = runBoard(s, "undo --users " + users + " --operation 1");
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_TRUE(readFile(users) == original);
    Ran again = runBoard(s, "check --users " + users);
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_NE(runBoard(s, listing).out.find("did not finish, taken back by operation "), std::string::npos);
    for (const char *left : {".journal.reserve-1"}) EXPECT_NE(::access((users + left).c_str(), F_OK), 0) << left;
}

// The file as the journal's entries that reached it make it of `start`:
// what a sysop rebuilding from the journal would get.
std::string rebuilt(std::string bytes, const std::vector<board::JournalEntry> &entries,
                    const std::vector<bool> &unreached) {
    for (size_t k = 0; k < entries.size(); ++k) {
        const board::JournalEntry &e = entries[k];
        if (unreached[k] || e.index < 0) continue;
        const size_t at = static_cast<size_t>(e.index) * 1024;
        for (const board::JournalChange &c : e.changes) {
            if (c.after.empty() && !c.before.empty() && c.offset == 0) {
                bytes.resize(at);  // removed again, at the end
            } else {
                bytes.resize(std::max(bytes.size(), at + c.offset + c.after.size()));
                bytes.replace(at + c.offset, c.after.size(), c.after);
            }
        }
    }
    return bytes;
}

// The undo of an import that added users, killed at any instant: the file
// is exactly what the journal's entries marked as reached make of it.
TEST(ManyRecords, AKilledUndoOfAnImportIsWhatItsReachedEntriesSay) {
    Scratch s;
    const std::string users = s.path("users.dat"), journal = users + ".journal";
    const std::string start = board::makeDemoUsers(5, 1024);
    writeFile(users, start);
    std::string rows = "name\n";
    for (int u = 0; u < 300; ++u) rows += "Added User " + std::to_string(u) + "\n";
    writeFile(s.path("in.csv"), rows);
    ASSERT_EQ(runBoard(s, "users import --users " + users + " " + s.path("in.csv")).status, 0);
    const std::string imported = readFile(users), journaled = readFile(journal);
    std::mt19937 dice(2027);
    for (int round = 0; round < 12; ++round) {
        writeFile(users, imported);
        writeFile(journal, journaled);
        const pid_t undo = fork();
        if (undo == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execl(BOARD_PROGRAM, BOARD_PROGRAM, "undo", "--users", users.c_str(), "--operation", "1",
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + dice() % 120000));
        ::kill(undo, SIGKILL);
        waitpid(undo, nullptr, 0);
        const auto entries = board::Journal(journal).read().entries;
        board::UserFile file(users, 1024, board::UserFile::Shape::Checked, board::UserFile::Access::ReadOnly);
        const auto unreached = board::unreachedEntries(entries, board::recordReader(&file));
        const std::string now = readFile(users);
        EXPECT_TRUE(rebuilt(start, entries, unreached) == now)
            << "round " << round << ": " << now.size() / 1024 << " records, the rebuild "
            << rebuilt(start, entries, unreached).size() / 1024;
    }
}

// A reserve a killed import left is removed by the next operation; one
// whose import still runs (its lock held) stays.
TEST(ManyRecords, AReserveAKillLeftGoesWithTheNextOperation) {
    Scratch s;
    const std::string users = s.path("users.dat");
    writeFile(users, board::makeDemoUsers(5, 1024));
    writeFile(users + ".journal.reserve-7", std::string(4096, '\0'));
    writeFile(users + ".journal.reserve-9", std::string(4096, '\0'));
    board::UserFile other(users, 1024);
    const auto running = other.lockOperation(9);
    const Ran set = runBoard(s, "users set --users " + users + " --where 'user<=3' city=Lahti");
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_NE(::access((users + ".journal.reserve-7").c_str(), F_OK), 0);
    EXPECT_EQ(::access((users + ".journal.reserve-9").c_str(), F_OK), 0);
}

// A disk that fills midway: the import's room for its own taking back was
// kept before its first store, so it takes itself back whole.
TEST(ManyRecords, AnImportStoppedByAFullDiskTakesItselfBack) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
    Scratch s;
    const boardtest::SmallDisk small(s.path("disk"), "900k");
    ASSERT_TRUE(small.mounted) << std::strerror(errno);
    const std::string &disk = small.at;
    const std::string users = disk + "/users.dat";
    writeFile(users, board::makeDemoUsers(199, 1024));
    const std::string original = readFile(users);
    std::string rows = "user,comment\n";
    for (int u = 1; u <= 199; ++u) rows += std::to_string(u) + ",Comment " + std::string(60, 'a' + u % 26) + "\n";
    writeFile(s.path("in.csv"), rows);
    // Room for the import's reserve and its first batch, not for all of it.
    Ran fill = runShell(s,
                        "avail=$(df --output=avail -B1 " + disk + " | tail -1); dd if=/dev/zero of=" + disk +
                            "/filler bs=1024 count=$(( (avail - 180000) / 1024 ))");
    ASSERT_EQ(fill.status, 0) << fill.err;
    Ran r = runBoard(s, "users import --users " + users + " " + s.path("in.csv"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("stored before it were taken back: the file is as it began"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("0 users changed or added\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("stored, but"), std::string::npos) << r.err;  // nothing is
    EXPECT_TRUE(readFile(users) == original);
    EXPECT_EQ(runBoard(s, "check --users " + users).status, 0);
    // Each record counted once, and said to be taken back.
    const Ran listed = runBoard(s, "journal --users " + users);
    EXPECT_NE(listed.out.find(" of 199 users changed, taken back"), std::string::npos) << listed.out.substr(0, 300);
    EXPECT_EQ(listed.out.find(" of 199 users changed\n"), std::string::npos) << listed.out.substr(0, 300);
}

// After `skip` more writes of log lines, every one fails as on a full disk.
struct LogFull {
    static inline int skip = 0;
    board::FileIo saved = board::fileIo();
    explicit LogFull(int after) {
        skip = after;
        board::fileIo().write = [](int fd, const void *b, size_t n) -> ssize_t {
            const std::string text(static_cast<const char *>(b), std::min<size_t>(n, 32));
            const bool logLine = text.find("] ") == 21 || text.find("] ") == 22;  // "2026-12-25 10:00:00 [1] "
            if (logLine && skip-- <= 0) return errno = ENOSPC, -1;
            return ::write(fd, b, n);
        };
    }
    ~LogFull() { board::fileIo() = saved; }
};

TEST(ManyRecords, AStoreWhoseLogCannotBeWrittenSaysSoAndATornLineIsEnded) {
    Scratch s;
    const std::string users = s.path("users.dat"), log = s.path("board.log");
    writeFile(users, board::makeDemoUsers(10, 1024));
    {
        LogFull full(0);
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"users", "set", "--users", users, "--where", "user=2", "city=Y"},
              std::vector<std::string>{"users", "set", "--users", users, "--where", "level>=0", "comment=Z"},
              std::vector<std::string>{"undo", "--users", users, "1"}}) {
            Ran r = command(args);
            EXPECT_EQ(r.status, 1) << args[1];
            EXPECT_NE(r.err.find("stored, but the log cannot be written"), std::string::npos) << args[1] << r.err;
        }
    }
    // A line a full disk tore is ended before the next one.
    writeFile(log, readFile(log) + "2026-12-25 10:00:00 [1] torn hal");
    Ran set = command({"users", "set", "--users", users, "--where", "user=3", "city=W"});
    EXPECT_EQ(set.status, 0) << set.err;
    const std::string text = readFile(log);
    EXPECT_NE(text.find("torn hal\n"), std::string::npos) << text;
    EXPECT_NE(text.find("user 3 changed by command line"), std::string::npos);
}

TEST(ManyRecords, InputsOutsideTheRulesAreRefusedWithNothingWritten) {
    Scratch s;
    const std::string users = s.path("users.dat");
    writeFile(users, board::makeDemoUsers(10, 1024));
    const std::string original = readFile(users);
    struct Case {
        std::string input;  // the import file, or "set WORDS"
        std::string says;
    };
    const Case cases[] = {
        {"set birthDate=2001-02-29", "birthDate takes a date in the calendar, not \"2001-02-29\""},
        {"set birthDate=1996-02-30", "takes a date in the calendar, not \"1996-02-30\""},
        {"user,lastLoginDate\n3,2099-13-45\n", "line 2, lastLoginDate: takes a date in the calendar"},
        {"[{\"user\": 2, \"user\": 3, \"city\": \"X\"}]", "line 1: a user names user twice; nothing written"},
        {"[{\"user\": 2, \"lastDate\": \"\", \"lastLoginDate\": \"\"}]", "a user names lastLoginDate twice"},
        {"user,city,City\n2,X,Y\n", "line 1: the header names City twice; nothing written"},
        {"[{\"user\": 2, \"city\": \"X\"}] and more", "text after the list of users; nothing written"},
        {"[{\"user\": 2 \"city\": \"X\"}]", "line 1: not JSON: syntax error while parsing object - unexpected string"},
        {"[{\"user\": 2},\n {\"user\": 3,\n  \"city\": \"Y\" \"x\": 1}]", "line 3: not JSON: syntax error"},
        {"[{\"user\": 2, \"city\": {\"a\": 1}}]", "line 1: a user's value is a list or an object"},
        {"[{\"user\": 2, \"city\": \"\\ud83c\"}]", "line 1: not JSON: "},
        {"name\nAnn Other\n Ann  OTHER \n", "lines 2 and 3 both add \" Ann  OTHER \""},
    };
    for (const Case &c : cases) {
        Ran r;
        if (c.input.rfind("set ", 0) == 0) {
            r = runBoard(s, "users set --users " + users + " --where user=2 " + c.input.substr(4));
            EXPECT_EQ(r.status, 2) << c.input;
        } else {
            writeFile(s.path("in"), c.input);
            r = runBoard(s, "users import --users " + users + " " + s.path("in"));
            EXPECT_EQ(r.status, 1) << c.input;
        }
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.input << "\n" << r.err;
        EXPECT_TRUE(readFile(users) == original) << c.input;
    }
    // A leap day is a date; two names that differ where a blank falls are two.
    EXPECT_EQ(runBoard(s, "users set --users " + users + " --where user=2 birthDate=1996-02-29").status, 0);
    writeFile(s.path("in"), "name\nBeju Etmiju\nBejuet Miju\n");
    EXPECT_EQ(runBoard(s, "users import --users " + users + " " + s.path("in")).status, 0);
    // check names a day past its month's end as it names month 13.
    std::string bytes = readFile(users);
    UserRecord r = boardtest::recordFromBytes(recordOf(bytes, 4));
    writeField(r, field::birthDate, PackedDate{30, 2, 96});
    std::memcpy(&bytes[4 * 1024], r.bytes, 1024);
    writeFile(users, bytes);
    Ran check = runBoard(s, "check --users " + users);
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.out.find("user 5: birthDate is not a date (day 30, month 2, year 96)"), std::string::npos)
        << check.out;
}

// Read at the wrong size, good records look like a partial tail: the
// records' own numbers tell, and nothing is cut.
// Over a long file the set is worked out in stretches at once: the user it
// refuses is the first in the file's order, whichever stretch finds one
// first, and what it changes is said in the file's order.
TEST(ManyRecords, ASetOverALongFileRefusesTheFirstUserInTheFilesOrder) {
    Scratch s;
    const std::string users = s.path("users.dat"), at = " --users " + users;
    writeFile(users, board::makeDemoUsers(6000, 1024));
    for (const char *user : {"5500", "4000"})
        ASSERT_EQ(runBoard(s, std::string("users set") + at + " --where user=" + user + " level=65535").status, 0);
    const std::string file = readFile(users);
    Ran refused = runBoard(s, "users set" + at + " --where 'user>=2' level+=1");
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err,
              "board users set: user 4000: level+=1 gives 65536; level takes 0 to 65535; nothing written\n");
    EXPECT_EQ(readFile(users), file);

    Ran set = runBoard(s, "users set" + at + " --where 'user>=2' timesCalled+=1");
    ASSERT_EQ(set.status, 0) << set.err;
    std::istringstream lines(set.out);
    std::string line;
    int next = 2;
    while (std::getline(lines, line) && line.rfind("user ", 0) == 0)
        EXPECT_EQ(line.substr(0, line.find(':')), "user " + std::to_string(next++));
    EXPECT_EQ(next, 6001);
    EXPECT_EQ(line, "5999 users changed");
}

TEST(ManyRecords, ARepairAtAWrongRecordSizeCutsNothing) {
    Scratch s;
    const std::string users = s.path("users.dat");
    writeFile(users, board::makeDemoUsers(40, 1024) + std::string(100, '\x5A'));
    const std::string original = readFile(users);
    for (const char *size : {"1500", "1000", "941"}) {
        Ran r = runBoard(s, std::string("check --users ") + users + " --record-size " + size + " --repair");
        EXPECT_EQ(r.status, 2) << size;
        EXPECT_NE(r.out.find("say the record size is 1024"), std::string::npos) << size << r.out;
        EXPECT_TRUE(readFile(users) == original) << size;
    }
    Ran right = runBoard(s, "check --users " + users + " --repair");
    EXPECT_EQ(right.status, 0) << right.out;
    EXPECT_EQ(readFile(users).size(), 40u * 1024);
}

// A file of one or two records cannot confirm its size from its records'
// numbers: the repair cuts only when the journal's new records confirm it,
// or when told to.
TEST(ManyRecords, ARepairOfAFileTooSmallToTellItsSizeNeedsTheJournalOrForce) {
    for (int count : {1, 2}) {
        Scratch s;
        const std::string users = s.path("users.dat");
        writeFile(users, board::makeDemoUsers(count, 1024) + std::string(100, '\0'));
        const std::string original = readFile(users);
        Ran wrong = runBoard(s, "check --users " + users + " --record-size 1100 --repair");
        EXPECT_EQ(wrong.status, 2) << count;
        EXPECT_NE(wrong.out.find("not removed: neither the records nor the journal confirm the record size 1100 "
                                 "(--repair --force removes it at this size)"),
                  std::string::npos)
            << wrong.out;
        EXPECT_TRUE(readFile(users) == original) << count;
        // A user added through the board names the size in the journal.
        writeFile(users, board::makeDemoUsers(count, 1024));
        writeFile(s.path("in.csv"), "name\nNew User\n");
        ASSERT_EQ(runBoard(s, "users import --users " + users + " " + s.path("in.csv")).status, 0) << count;
        writeFile(users, readFile(users) + std::string(100, '\0'));
        const std::string grown = readFile(users);
        Ran named = runBoard(s, "check --users " + users + " --record-size 1100 --repair");
        EXPECT_EQ(named.status, 2) << count;
        // Told by the journal with two records, by the records with three.
        EXPECT_NE(named.out.find(count == 1 ? "the journal's new records say the record size is 1024"
                                            : "the records' own numbers say the record size is 1024"),
                  std::string::npos)
            << named.out;
        EXPECT_TRUE(readFile(users) == grown) << count;
        Ran right = runBoard(s, "check --users " + users + " --repair");
        EXPECT_EQ(right.status, 0) << right.out;
        EXPECT_EQ(readFile(users).size(), (count + 1u) * 1024);
    }
    Scratch s;
    const std::string users = s.path("users.dat");
    writeFile(users, board::makeDemoUsers(2, 1024) + std::string(100, '\0'));
    Ran forced = runBoard(s, "check --users " + users + " --repair --force");
    EXPECT_EQ(forced.status, 0) << forced.out;
    EXPECT_EQ(readFile(users).size(), 2u * 1024);
}

}  // namespace
