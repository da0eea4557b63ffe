// The board program as a sysop runs it: its starts, its subcommands, two
// boards and a node on one file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include "board/commands/commands.h"
#include "board/store/demo_users.h"
#include "board/journal/journal.h"
#include "board/store/user_file.h"
#include "board/store/user_store.h"
#include "record/user_record.h"
#include "tests/support/scratch.h"
#include "tests/support/store_run.h"

namespace {

using board::Journal;
using board::StoreStatus;
using board::UserFile;
using board::UserStore;
// The fixtures and file helpers of store_run.h and scratch.h.
using namespace boardtest;

constexpr int kSize = 1024;

UserRecord fromBytes(const std::string &bytes) { return boardtest::recordFromBytes(bytes); }

struct Outcome {
    int status;
    std::string errors;
};

// Runs the program through the shell with no input and its output dropped, so only the exit status
// and the error text come back. A program ended by a signal gives -1, which no expected exit
// status equals. The overload that takes a Scratch first is the one to use when the output matters
// or keys must be fed.
Outcome runBoard(const std::string &args) {
    Scratch s;
    std::string command = std::string(BOARD_PROGRAM) + " " + args + " </dev/null >/dev/null 2>" + s.path("err");
    int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(s.path("err"))};
}

TEST(BoardProgram, BadStartsSayWhatIsWrongInOneLineAndChangeNothing) {
    Scratch s;
    writeFile(s.path("users.dat"), board::makeDemoUsers(5, kSize));
    // One byte over a single record, the smallest file that cannot be split into whole records.
    writeFile(s.path("odd.dat"), std::string(kSize + 1, 'x'));
    std::string users = s.path("users.dat");
    struct Case {
        std::string args;
        std::string says;
    };
    // The arguments pass through a shell, hence the inner quotes that keep 'NOPE 1' one argument.
    // --operator counts records from 0: the five records are 0 to 4, so 5 is the first one
    // outside.
    const Case cases[] = {
        {"--users " + s.path("missing.dat"),
         "no such file: board init --users " + s.path("missing.dat") + " --sysop NAME makes one"},
        {"--users " + s.path("odd.dat"), "is not a whole number of 1024-byte records"},
        {"--users " + users + " --operator 5", "operator record 5 is outside the file (5 records)"},
        {"--users " + users + " --run 'NOPE 1'", "no plug-in NOPE"},
        {"--users " + users + " --resident NOPE", "no plug-in NOPE"},
        {"--users " + users + " --plugins " + s.dir, "no plug-in RAVLO"},
        {"--users " + users + " --record-size 2000", "--record-size takes a number from 941 to 1500"},
        {"--bogus", "unknown option --bogus"},
        {"--make-demo " + users, "already exists; not replaced"},
    };
    std::string before = readFile(users);
    for (const Case &c : cases) {
        Outcome o = runBoard(c.args);
        EXPECT_EQ(o.status, 2) << c.args;
        EXPECT_NE(o.errors.find(c.says), std::string::npos) << c.args << ": " << o.errors;
        // Counting the newlines holds each refusal to a single line; finding the text alone would
        // let a second message slip by.
        EXPECT_EQ(std::count(o.errors.begin(), o.errors.end(), '\n'), 1) << o.errors;
    }
    EXPECT_EQ(readFile(users), before);
    EXPECT_EQ(readFile(s.path("odd.dat")).size(), kSize + 1u);
}

// A link, a FIFO or another user's file at a side file's name is refused by
// every command that opens it, with one line and exit 2.
TEST(BoardProgram, EveryCommandRefusesAPlantedSideFileWithExit2) {
    // Each subcommand is paired with the side file it has to open, named by what is added to the
    // users file's name.
    struct Use {
        const char *command, *side;
    } uses[] = {
        {"totp list", ".totp"},    {"logins list", ".logins"},
        {"journal", ".journal"},   {"undo 1", ".journal"},
        {"check", ".journal"},     {"users set --where user=2 city=X", ".journal"},
        {"block list", ".blocks"}, {"journal --archive-before 2", ".journal"},
    };
    const std::vector<std::pair<const char *, std::function<void(const std::string &)>>> plants = {
        {"a link", [](const std::string &at) { ASSERT_EQ(::symlink("elsewhere", at.c_str()), 0); }},
        {"a FIFO", [](const std::string &at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
        {"another's file",
         [](const std::string &at) {
             writeFile(at, "");
             if (geteuid() == 0) {
                 ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0);
             }
         }},
    };
    for (const auto &[how, plant] : plants) {
        // Only root can give a file away, so for other users this plant would leave an ordinary
        // file of their own, which is no reason to refuse.
        if (std::string(how) == "another's file" && geteuid() != 0) continue;
        for (const Use &u : uses) {
            Scratch s;
            const std::string users = s.path("u.dat");
            writeFile(users, board::makeDemoUsers(3, kSize));
            // The planted link names this file relative to its own directory, so it leads to a
            // real file: the refusal is for being a link, not for leading nowhere.
            writeFile(s.path("elsewhere"), "x");
            plant(users + u.side);
            const std::string command = u.command;
            const size_t blank = command.find(' ');
            // --users goes right after the subcommand and before its own arguments: "undo 1"
            // becomes "undo --users FILE 1", and "check", without a blank, just gets the option at
            // its end.
            const std::string line = blank == std::string::npos
                ? command + " --users " + users
                : command.substr(0, blank) + " --users " + users + command.substr(blank);
            const Ran r = runBoard(s, line);
            EXPECT_EQ(r.status, 2) << how << ": " << line << "\n" << r.err;
            EXPECT_NE(r.err.find("refused as"), std::string::npos) << how << ": " << line << "\n" << r.err;
        }
    }
}

TEST(BoardProgram, HelpVersionAndDemo) {
    EXPECT_EQ(runBoard("--help").status, 0);
    EXPECT_EQ(runBoard("--version").status, 0);
    Scratch s;
    EXPECT_EQ(runBoard("--make-demo " + s.path("d.dat") + " --count 7").status, 0);
    std::string demo = readFile(s.path("d.dat"));
    ASSERT_EQ(demo.size(), 7u * kSize);
    UserRecord sysop{};
    std::memcpy(sysop.bytes, demo.data(), kSize);
    // The first demo user must have ANSI set, since the editor turns away an operator with neither
    // ANSI nor AVATAR.
    EXPECT_TRUE(readField(sysop, field::settings) & settingsBit::ansi);
    EXPECT_STREQ(rawText(sysop, field::name), "Sam Sysop");
}

TEST(BoardProgram, StartUpErrorsShowNamesWithTheirControlsReplaced) {
    // The doubled backslash leaves \033 for the shell's printf, which makes a real ESC byte of it.
    // This first start also names a users file that does not exist, and whichever error comes out
    // must hold no ESC.
    Outcome o = runBoard("--users /nonexistent --run \"$(printf 'NO\\033[31mPE 1')\"");
    EXPECT_EQ(o.errors.find('\x1b'), std::string::npos) << o.errors;
    Scratch s;
    writeFile(s.path("u.dat"), board::makeDemoUsers(3, kSize));
    o = runBoard("--users " + s.path("u.dat") + " --run \"$(printf 'NO\\033[31mPE 1')\"");
    // Only the control byte turns into a question mark; the printable rest of the sequence, [31m,
    // stays in the message.
    EXPECT_NE(o.errors.find("\"NO?[31mPE\" is not a plug-in name"), std::string::npos) << o.errors;
}

TEST(BoardProgram, TwoBoardsAndANodeOnOneRecordKeepEveryChange) {
    StoreRun s(8);
    constexpr int kRounds = 8, kNodeCalls = 40;
    // Read before any writer starts, as the base the node's 40 calls are counted from.
    UserRecord was = s.load(3);
    // The node is forked before the two threads below exist, so the child starts as a copy of a
    // process with no other test thread in the middle of its work.
    pid_t node = fork();
    if (node == 0) {
        UserFile f(s.users, kSize);
        Journal j(s.users + ".journal");
        UserStore store(f, j, nullptr, board::Actor{"node 2", 2});
        std::mt19937 dice(3);
        for (int i = 0; i < kNodeCalls; ++i) {
            UserRecord base{};
            store.load(3, base.bytes);
            // The node changes one field of its copy and hands update both the copy and the base
            // it was loaded from. The sleep of 0 to 14 ms between load and store leaves room for
            // the boards to write the same record, so the store has to keep their changes as well
            // as its own.
            UserRecord mine = base;
            writeField(mine, field::timesCalled, readField(base, field::timesCalled) + 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(dice() % 15));
            // Leaves the child with status 3, which the parent sees as a failure after waitpid; a
            // gtest assertion in the child would not reach the parent's result.
            if (store.update(3, base.bytes, mine.bytes).status != StoreStatus::Written) _exit(3);
        }
        _exit(0);
    }
    std::string command = std::string(BOARD_PROGRAM) + " --users " + s.users + " >/dev/null 2>&1";
    // One sysop at a board of their own: goes to a user, stores a new text in one field each
    // round, quits, and returns the board's exit status.
    auto sysop = [&](char key, const char *mark) {
        Fed board(command);
        // The editor counts users from 1, so user 4 is record 3, the very record the node is
        // updating.
        board.type("=4\r", 5);
        for (int round = 0; round < kRounds; ++round)
            board.type(std::string(1, key) + mark + std::to_string(round) + "\r", 7);
        board.type("q", 5);
        return board.end();
    };
    int a = 0, b = 0;
    // The two boards write different fields, city and comment, so neither may undo the other's
    // text and each field must end with its own last round.
    std::thread first([&] { a = sysop('c', "City"); });
    std::thread second([&] { b = sysop('t', "Comment"); });
    first.join();
    second.join();
    int status = 0;
    waitpid(node, &status, 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    UserRecord now = s.load(3);
    // Each call added one to the value it had loaded, so a single lost or doubled store would show
    // here as a sum other than 40 more.
    EXPECT_EQ(readField(now, field::timesCalled), readField(was, field::timesCalled) + kNodeCalls);
    // Rounds run from 0 to 7, so the last texts are City7 and Comment7.
    EXPECT_STREQ(rawText(now, field::city), ("City" + std::to_string(kRounds - 1)).c_str());
    EXPECT_STREQ(rawText(now, field::comment), ("Comment" + std::to_string(kRounds - 1)).c_str());
    // One entry for each change stored: 40 from the node and 8 from each board, 56 in all.
    EXPECT_EQ(s.journal->read().entries.size(), static_cast<size_t>(kNodeCalls + 2 * kRounds));
    std::ostringstream out, err;
    EXPECT_EQ(board::runCommand("check", {"--users", s.users}, out, err), 0) << out.str();
}

// The last keys a console sent before its input ended are still the
// caller's: an Enter that stores an edit waits out another board's lock.
TEST(BoardProgram, KeysSentBeforeTheLineClosedAreActedOnWhileAStoreWaits) {
    StoreRun s(8);
    Fed board(std::string(BOARD_PROGRAM) + " --users " + s.users + " >/dev/null 2>&1");
    // The city is typed but its Enter is held back, so nothing is stored yet; the pause below lets
    // the board take these keys in before the record is locked.
    board.type("=4\rcKept", 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Takes the lock on record 3, the user 4 being edited, and keeps it until this descriptor is
    // closed.
    int other = holdRecord(s.users, 3);
    ASSERT_GE(other, 0);
    board.type("\rq", 1);
    // The lock has to be let go from another thread, because board.end() below waits for the
    // board, which itself waits for the lock.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        ::close(other);
    });
    EXPECT_EQ(board.end(), 0);  // the board's input is closed here, the lock still held
    release.join();
    EXPECT_STREQ(rawText(s.load(3), field::city), "Kept");
}

TEST(BoardProgram, JournalAndUndoRoundTripByteExactAndNeverShowThePassword) {
    StoreRun s(6);
    std::string original = readFile(s.users);
    const std::string users = "--users " + s.users;
    // Three edits of user 3, in the order city, password, level, become journal entries 1, 2 and
    // 3.
    Ran edit = runBoard(s.scratch, users, "=3\\rcLyonnaise\\rpCanary9Secret\\rl77\\rq");
    ASSERT_EQ(edit.status, 0) << edit.err;
    Ran list = runBoard(s.scratch, "journal " + users);
    EXPECT_EQ(list.status, 0);
    EXPECT_NE(list.out.find("1 "), std::string::npos);
    EXPECT_NE(list.out.find(" user 3: city: \""), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("-> \"Lyonnaise\""), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("user 3: password: (changed)"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("level: "), std::string::npos) << list.out;
    Ran json = runBoard(s.scratch, "journal --json --record 3 " + users);
    EXPECT_NE(json.out.find("\"changes\": [\"password: (changed)\"]"), std::string::npos) << json.out;
    // The password's new text must be absent from both forms of the listing and from the board's
    // log, not just masked in one of them.
    for (const std::string &text : {list.out, json.out, readFile(s.scratch.path("board.log"))})
        EXPECT_EQ(text.find("Canary9Secret"), std::string::npos) << text;

    // Undone newest first, the file is back byte for byte.
    for (const char *id : {"3", "2", "1"}) EXPECT_EQ(runBoard(s.scratch, "undo " + users + " " + id).status, 0) << id;
    EXPECT_EQ(readFile(s.users), original);
    // An undo is journalled as a change of its own and removes nothing: three edits and three
    // undos make six entries.
    EXPECT_EQ(Journal(s.users + ".journal").read().entries.size(), 6u);

    // An entry whose field changed again since is refused unless forced.
    runBoard(s.scratch, users, "=3\\rcFirst\\rcSecond\\rq");
    // The two edits just made are entries 7 and 8. Both touch city, so undoing 7 alone would throw
    // away what 8 stored.
    Ran refused = runBoard(s.scratch, "undo " + users + " 7");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("entry 7 not undone: city has changed again since"), std::string::npos) << refused.err;
    EXPECT_EQ(runBoard(s.scratch, "undo --force " + users + " 7").status, 0);
    // Forced, the undo puts back the city from before entry 7, not the "First" that entry 8
    // replaced. User 3 is record 2 here.
    EXPECT_STREQ(rawText(fromBytes(recordOf(readFile(s.users), 2)), field::city),
                 rawText(fromBytes(recordOf(original, 2)), field::city));
    EXPECT_EQ(runBoard(s.scratch, "undo " + users + " 99").status, 1);
}

TEST(BoardProgram, CheckNamesEachProblemAndRepairOnlyCutsThePartialTail) {
    Scratch s;
    std::string bytes = board::makeDemoUsers(5, kSize);
    // recNo is the little-endian number at the very start of a record and counts from 0, so the
    // third record should hold 2.
    storeLe32(reinterpret_cast<unsigned char *>(&bytes[2 * kSize]), 7);
    // Fills the field to its last byte, leaving no room for the zero that ends a text.
    std::memset(&bytes[3 * kSize + field::city.offset], 'x', field::city.size);
    // The date is kept as day, month, year, one byte each; the second byte is the month.
    bytes[4 * kSize + field::birthDate.offset + 1] = 13;
    // 100 bytes are less than a record, so they can only be a partial one at the end.
    writeFile(s.path("u.dat"), bytes + std::string(100, 'z'));
    const std::string users = "--users " + s.path("u.dat");
    Ran check = runBoard(s, "check " + users);
    EXPECT_EQ(check.status, 1);
    const std::string f = s.path("u.dat") + ": ";
    // The whole output is compared, so a further complaint about a sound record fails too. Users
    // are named from 1 while recNo counts from 0: user 3's place is 2.
    EXPECT_EQ(check.out,
              f + "a partial record of 100 bytes at the end (board check --repair removes it)\n" + f +
                  "user 3: recNo is 7, its place says 2\n" + f + "user 4: city has no terminator\n" + f +
                  "user 5: birthDate is not a date (day " +
                  std::to_string(static_cast<unsigned char>(bytes[4 * kSize + field::birthDate.offset])) +
                  ", month 13, year " +
                  std::to_string(static_cast<unsigned char>(bytes[4 * kSize + field::birthDate.offset + 2])) + ")\n");
    Ran repair = runBoard(s, "check --repair " + users);
    EXPECT_NE(repair.out.find("removed a partial record of 100 bytes at the end, kept in " + s.path("u.dat.cut-")),
              std::string::npos)
        << repair.out;
    EXPECT_NE(repair.out.find(" (journal 1; board undo 1 puts it back)"), std::string::npos) << repair.out;
    // bytes still holds the three damaged records: the repair took the tail and left them as they
    // were.
    EXPECT_EQ(readFile(s.path("u.dat")), bytes);
    EXPECT_EQ(runBoard(s, "journal " + users).out.find("a partial record of 100 bytes removed") != std::string::npos,
              true);
    Ran again = runBoard(s, "check " + users);
    EXPECT_EQ(again.out.find("partial"), std::string::npos);
    for (const char *command : {"journal --help", "undo --help", "check --help"})
        EXPECT_EQ(runBoard(s, command).status, 0) << command;
    // An undo without an entry number is a wrong use, exit 2, unlike an entry that cannot be
    // undone, exit 1.
    EXPECT_EQ(runBoard(s, "undo " + users).status, 2);
    EXPECT_EQ(runBoard(s, "journal --bogus").status, 2);
}

// Read at the wrong size, every record looks broken and the tail looks
// partial: check says so once and cuts nothing; a repair keeps its bytes.
TEST(BoardProgram, CheckStopsAtAContradictedSizeAndARepairKeepsWhatItCuts) {
    Scratch s;
    const std::string users = s.path("wrong.BBS");
    // 40 records of 1024 bytes are 40960 bytes. Taken as records of 1000 that is 40 with 960 bytes
    // left over, so a repair that believed the given size would cut good data.
    writeFile(users, board::makeDemoUsers(40, kSize));
    const std::string good = readFile(users);
    for (const char *repair : {"", " --repair"}) {
        Ran r = runBoard(s, "check --users " + users + " --record-size 1000" + repair);
        EXPECT_EQ(r.status, 2) << repair;
        EXPECT_EQ(r.out,
                  users + ": the records' own numbers say the record size is 1024, not 1000 (--record-size 1024)\n");
        EXPECT_EQ(readFile(users), good);
    }
    // The refused repair left no journal entry either.
    EXPECT_EQ(readFile(users + ".journal"), "");

    // Eight bytes after whole records, now read at the right size, so this time the tail is truly
    // partial and is cut.
    writeFile(users, good + "partial!");
    Ran r = runBoard(s, "check --repair --users " + users);
    EXPECT_EQ(r.status, 0) << r.err;
    const size_t at = r.out.find("kept in ");
    ASSERT_NE(at, std::string::npos) << r.out;
    // Takes the path that follows "kept in ", eight characters long, up to the next blank; this
    // relies on the scratch path having no blank in it.
    const std::string kept = r.out.substr(at + 8, r.out.find(' ', at + 8) - at - 8);
    EXPECT_EQ(readFile(kept), "partial!");
    EXPECT_EQ(readFile(users), good);
    // The journal names the kept file without its directory, while the repair's own output gives
    // the full path.
    EXPECT_NE(runBoard(s, "journal --users " + users).out.find("(kept in " + kept.substr(kept.rfind('/') + 1) + ")"),
              std::string::npos);
    // Undoing the cut brings the tail back from what was kept, although the file then ends in a
    // partial record again.
    Ran undo = runBoard(s, "undo --users " + users + " 1");
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(readFile(users), good + "partial!");
}

}  // namespace

namespace {

TEST(BoardProgram, AnOperatorWithoutAnsiIsToldHowToMendItAndUsersCountFromOne) {
    Scratch s;
    const std::string users = s.path("u.dat");
    std::string bytes = board::makeDemoUsers(3, 1024);
    UserRecord first = boardtest::recordFromBytes(bytes.substr(0, 1024));
    // Zero clears all the settings bits, ANSI and AVATAR among them, and the record is then copied
    // back over the first of the three.
    writeField(first, field::settings, 0u);
    std::memcpy(bytes.data(), first.bytes, 1024);
    writeFile(users, bytes);
    ::chmod(users.c_str(), 0600);
    Ran refused = runBoard(s, "--users " + users, "\\r");
    // The refusal is still an orderly end with status 0: the caller sees the Sorry screen, and the
    // way to mend it goes to the error output for the sysop.
    EXPECT_EQ(refused.status, 0);
    EXPECT_NE(refused.out.find("Sorry, The Quorvane User Editor requires ANSI or AVATAR."), std::string::npos);
    EXPECT_EQ(refused.err,
              "board: user 1 (the operator, --operator 0) selects neither ANSI nor AVATAR, which the "
              "editor needs (board users set --users " +
                  users + " --where user=1 settings+=ansi mends it)\n");
    // --operator-user counts as the editor does: user 2 is record 1.
    Ran second = runBoard(s, "--users " + users + " --operator-user 2", "q");
    // User 2 still has the demo settings, so the editor opens without complaint; read as record 2
    // the number would name user 3 instead.
    EXPECT_EQ(second.err, "");
    EXPECT_NE(readFile(s.path("board.log")).find("Ran the User Editor"), std::string::npos);
    // Users start at 1, so 0 names nobody and is refused as a wrong use.
    EXPECT_EQ(runBoard(s, "--users " + users + " --operator-user 0").status, 2);
}

}  // namespace
