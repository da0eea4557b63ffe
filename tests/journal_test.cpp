// The journal as the store writes it and the commands read it: a torn tail,
// every field of an entry in its line, what it may claim, its readings.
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
#include "board/store/journal_operation.h"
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
using boardtest::entryWithoutItsWrite;
using boardtest::holdRecord;
using boardtest::HostRun;
using boardtest::Ran;
using boardtest::readFile;
using boardtest::recordOf;
using boardtest::runBoard;
using boardtest::Scratch;
using boardtest::StoreRun;
using boardtest::writeFile;

// Bytes in one user record. The tests cut record k out of a file at k * kSize and expect a file of
// six users to be 6 * 1024 bytes long.
constexpr int kSize = 1024;

// ------------------------------------------------------------ the journal

TEST(Journal, ATornTailIsReportedOnceIgnoredAndRemovedByTheNextEntry) {
    StoreRun s(4);
    for (const char *city : {"One", "Two"}) {
        // The store is given two images of the record: base, as it was read, and mine, with the
        // edit. Loading again before each update keeps base equal to what the last update left.
        UserRecord base = s.load(1), mine = base;
        setText(mine, field::city, city);
        s.store->update(1, base.bytes, mine.bytes);
    }
    std::string whole = readFile(s.users + ".journal");
    // The added text has no newline, and that is what makes it a torn entry and not a damaged
    // line. It claims id 3 but never became an entry, so the reading below still holds two.
    writeFile(s.users + ".journal", whole + "3 1766000000 99 0 store 1 x 150:00:01");  // a crash mid-line
    board::JournalReading j = s.journal->read();
    EXPECT_EQ(j.entries.size(), 2u);
    ASSERT_EQ(j.problems.size(), 1u);
    EXPECT_NE(j.problems[0].find("torn entry at its end"), std::string::npos);

    // This update is what takes the torn text away; the reading above only reported it.
    UserRecord base = s.load(1), mine = base;
    setText(mine, field::city, "Three");
    StoreReport r = s.store->update(1, base.bytes, mine.bytes);
    // The torn text's claim to id 3 does not count: the new entry follows 1 and 2 and takes 3
    // itself.
    EXPECT_EQ(r.journalId, 3u);
    j = s.journal->read();
    EXPECT_EQ(j.entries.size(), 3u);
    EXPECT_TRUE(j.problems.empty());
    // The 37 bytes are the length of the text added above, from its 3 to the end of 150:00:01.
    // Change that text and this number must change with it.
    EXPECT_NE(s.logText().find("removed a torn entry of 37 bytes at its end"), std::string::npos) << s.logText();

    // A damaged line in the middle is named and skipped.
    std::string lines = readFile(s.users + ".journal");
    // Flips one bit in the third character from the end of the first line. The newline stays, so
    // the entries after it still start where they did and only this one is lost.
    lines[lines.find('\n') - 3] ^= 1;
    writeFile(s.users + ".journal", lines);
    j = s.journal->read();
    EXPECT_EQ(j.entries.size(), 2u);
    ASSERT_EQ(j.problems.size(), 1u);
    EXPECT_NE(j.problems[0].find("line 1 is damaged"), std::string::npos);
}

// Writes an entry out and parses it back. The name is chosen to hold spaces, a comma and a colon,
// which the line itself uses to part its words, its changes and the pieces of a change, and also a
// percent sign and a control byte.
TEST(Journal, EveryFieldOfAnEntrySurvivesItsLine) {
    board::JournalEntry e;
    e.id = 42;
    e.time = 1766000000;
    e.pid = 1234;
    e.node = 3;
    e.kind = "undo:7";
    e.index = 32766;
    e.who = "Odd %Name, with: spaces\x01";
    // The length 4 is given so that the zero byte after the name counts; without it the string
    // would end at the last letter and a zero inside a value would go untested.
    e.changes = {{4, std::string("Ann\0", 4), std::string("Bob\0", 4)}, {0x3F0, "\xff", "\x00"}};
    std::string line = board::journalLine(e);
    ASSERT_EQ(line.back(), '\n');
    board::JournalEntry back;
    // The parser takes a line without its newline, so the last character, checked just above, is
    // cut off first.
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

// A new record is written as its runs that are not zeros, in the form every
// board reads, and read back whole; runs no reader of before could take as a
// record are damage.
TEST(Journal, AnAddIsWrittenAsItsRunsThatAreNotZerosAndReadBackWhole) {
    // An add is one change at offset 0 with nothing before and the whole record after. The parsed
    // entry must come back in this same form, however many runs the line used.
    auto addOf = [](const std::string &record) {
        board::JournalEntry e;
        e.id = 9;
        e.kind = "add";
        e.index = 2;
        e.who = "sysop";
        e.changes = {{0, std::string(), record}};
        return e;
    };
    // Picks the last word but one of a line, the changes, which stand just before the checksum.
    auto changesWord = [](const std::string &line) {
        const size_t crc = line.rfind(' ');
        // Finds the last space, then the one before it, and takes what lies between. In "a bcd ef"
        // the spaces are at 5 and 1, so it takes 5 - 1 - 1 = 3 characters from 2 on: "bcd".
        return line.substr(line.rfind(' ', crc - 1) + 1, crc - line.rfind(' ', crc - 1) - 1);
    };
    // The name whole in the first run, a later run at most 39 bytes, and the
    // last byte told even when it is a zero.
    std::string small(48, '\0');
    small.replace(4, 3, "Ann");
    small[45] = 7;
    // The first run is 8 + 6 + 66 = 80 hex digits, so bytes 0 to 39, zeros included. Bytes 40 to
    // 44 and 46 are zeros that no run tells, and the run at 47 is there only so that the reader
    // learns the length, 48.
    EXPECT_EQ(changesWord(board::journalLine(addOf(small))),
              "0:-:00000000416e6e" + std::string(66, '0') + ",45:-:07,47:-:00");
    std::string runs(1024, '\0');
    runs.replace(4, 5, "Alice");
    for (int i = 100; i < 200; ++i) runs[static_cast<size_t>(i)] = static_cast<char>(i);
    runs[202] = 1;  // two zeros between: kept in the run
    runs[1023] = 9;
    // The first run takes 4 + 80 = 84 characters and a comma, so the second starts at 85. Of the
    // 30 characters compared, 6 are "100:-:" and 24 are the twelve bytes 100 to 111, 0x64 to 0x6f.
    EXPECT_EQ(changesWord(board::journalLine(addOf(runs))).substr(85, 30), "100:-:6465666768696a6b6c6d6e6f");
    // A fixed seed gives the same random records on every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::vector<std::string> records = {small, runs, std::string(1024, '\x7f')};
    const int demo = 200;
    const std::string users = board::makeDemoUsers(demo, kSize);
    for (int k = 0; k < demo; ++k) records.push_back(users.substr(static_cast<size_t>(k) * kSize, kSize));
    for (int k = 0; k < 50; ++k) {
        // Lengths run from 41 to 2040. At 41 there is just one byte past the 40 of the first run,
        // the shortest tail a later run can have.
        std::string r(static_cast<size_t>(41 + random() % 2000), '\0');
        for (char &c : r)
            if (random() % 3 == 0) c = static_cast<char>(random() % 256);
        records.push_back(r);
    }
    // Sizes summed over the demo users alone. The handmade and random records are left out, as
    // they say nothing about how well an ordinary user packs.
    size_t written = 0, bytes = 0;
    for (const std::string &r : records) {
        const std::string line = board::journalLine(addOf(r));
        board::JournalEntry back;
        ASSERT_TRUE(board::parseJournalLine(line.substr(0, line.size() - 1), back)) << line;
        ASSERT_EQ(back.changes.size(), 1u);
        EXPECT_EQ(back.changes[0].offset, 0u);
        EXPECT_EQ(back.changes[0].before, "");
        EXPECT_EQ(back.changes[0].after, r);
        // The loop variable is a reference into the vector, so the difference of addresses is the
        // record's place: 0 to 2 are the handmade ones, 3 to 202 the demo users, the rest random.
        // A loop by value would break this.
        if (&r - records.data() >= 3 && &r - records.data() < 3 + demo) {
            written += changesWord(line).size();
            bytes += r.size();
        }
        std::string word = changesWord(line);
        // Each comma starts a later run, so the first run, which may be longer, is never measured
        // here.
        for (size_t at = word.find(','); at != std::string::npos; at = word.find(',', at + 1)) {
            // For the last run find gives npos, and the smaller of that and the word's size is the
            // word's end.
            const size_t end = std::min(word.find(',', at + 1), word.size());
            // Taking off the three characters of ":-:" leaves the hex digits, two to a byte. Fewer
            // than 80 of them means at most 39 bytes, one short of the first run.
            EXPECT_LT(end - word.find(":-:", at) - 3, 2u * 40) << "a later run as long as the name's end";
        }
    }
    EXPECT_LT(written, bytes) << "the demo users' adds in fewer characters than their bytes";
    // Runs that make no record are damage; runs that do are read whole.
    const std::string head(40, 'n');
    // The first case leaves bytes 40 to 49 untold, and they read as zeros, 51 bytes in all. The
    // others are refused: one does not start at offset 0, one has a run at 30 inside the first 40
    // bytes, one has bytes before in a later run, and one has an empty later run.
    const struct {
        std::vector<board::JournalChange> changes;
        bool reads;
        std::string record;
    } cases[] = {
        {{{0, "", head}, {50, "", "x"}}, true, head + std::string(10, '\0') + "x"},
        {{{5, "", "abc"}}, false, ""},
        {{{0, "", head}, {30, "", "x"}}, false, ""},
        {{{0, "", head}, {50, "\x01", "\x02"}}, false, ""},
        {{{0, "", head}, {50, "", ""}}, false, ""},
    };
    for (const auto &c : cases) {
        // The entry goes through the usual writer, so the line is well formed in everything but
        // its runs, and a refusal can only come from them.
        board::JournalEntry e = addOf("");
        e.changes = c.changes;
        const std::string line = board::journalLine(e);
        board::JournalEntry back;
        EXPECT_EQ(board::parseJournalLine(line.substr(0, line.size() - 1), back), c.reads) << line;
        if (c.reads) {
            EXPECT_EQ(back.changes.at(0).after, c.record);
        }
    }
}

}  // namespace

namespace {

// ------------------------------------------ what the journal may claim

void storeCity(StoreRun &s, int index, const char *city) {
    UserRecord base = s.load(index), mine = base;
    setText(mine, field::city, city);
    // A failed ASSERT returns from this helper alone, not from the test that called it, which goes
    // on with its next line.
    ASSERT_EQ(s.store->update(index, base.bytes, mine.bytes).status, StoreStatus::Written);
}

// Makes two entries whose change is missing from the file, one followed by later entries on the
// same user and one that is the last on its user. The listing, the JSON, undo and check must then
// all agree on which two they are.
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
    // Goes through the listing line by line, so that a mark on the wrong entry fails and not only
    // a wrong number of marks.
    std::istringstream lines(listed.out);
    int marked = 0;
    for (std::string line; std::getline(lines, line);) {
        bool mark = line.find("(did not reach the file):") != std::string::npos;
        marked += mark;
        // With a start of 0, rfind can match only at the line's beginning, so this asks whether
        // the line starts with id 1 or 4. Equality checks both ways: those two are marked and no
        // other line is.
        EXPECT_EQ(mark, line.rfind("1 ", 0) == 0 || line.rfind("4 ", 0) == 0) << line;
    }
    EXPECT_EQ(marked, 2) << listed.out;
    Ran json = runBoard(s.scratch, "journal --json " + users);
    EXPECT_NE(json.out.find("\"id\": 1, "), std::string::npos);
    // Users are told counting from 1 while the store counts from 0: index 2 is user 3, index 4 is
    // user 5 and index 3 is user 4.
    EXPECT_NE(json.out.find("\"user\": 3, \"reached\": false"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"user\": 5, \"reached\": false"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"user\": 4, \"reached\": true"), std::string::npos) << json.out;

    // The file is kept whole for comparing, since a refused undo must leave every byte as it was
    // and not merely report failure.
    std::string before = readFile(s.users);
    Ran undo = runBoard(s.scratch, "undo " + users + " 1 4");
    EXPECT_EQ(undo.status, 1);
    EXPECT_NE(undo.err.find("entry 4 not undone: its change did not reach the file"), std::string::npos) << undo.err;
    EXPECT_NE(undo.err.find("entry 1 not undone: its change did not reach the file"), std::string::npos) << undo.err;
    EXPECT_EQ(readFile(s.users), before);
    Ran check = runBoard(s.scratch, "check " + users);
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.out.find("journal entry 1 (did not reach the file)"), std::string::npos) << check.out;
    EXPECT_NE(check.out.find("journal entry 4 (did not reach the file)"), std::string::npos) << check.out;
    // Entry 2 changed the same field of the same user as entry 1 but did reach the file, so check
    // must not name it.
    EXPECT_EQ(check.out.find("journal entry 2 "), std::string::npos) << check.out;
    // What did happen is undone as ever.
    EXPECT_EQ(runBoard(s.scratch, "undo " + users + " 5").status, 0);
}

// A record removed again (an undo of an add) is judged by whether the file
// still holds it: a kill between the entry and the cut leaves it there.
TEST(JournalTruth, ARemovalThatNeverCutTheFileIsMarkedAndOneThatDidIsNot) {
    StoreRun s(6);
    // A copy of an existing user under another name serves as a full record to add. The six users
    // have indexes 0 to 5, so it lands at 6.
    UserRecord added = s.load(2);
    setText(added, field::name, "Added Again");
    ASSERT_EQ(s.store->add(added.bytes).index, 6);  // 1
    // Taken from the file and not from the record in memory, so that the removal's entry holds
    // exactly the bytes the file has.
    const std::string bytes = recordOf(readFile(s.users), 6);
    board::JournalEntry e;
    e.kind = "undo:1";
    e.index = 6;
    e.who = "killed";
    // A removal is the reverse of an add: the whole record before, nothing after. Only the entry
    // is written, while the record stays in the file.
    e.changes.push_back({0, bytes, std::string()});
    s.journal->begin()->write(e);  // 2: journaled, the file never cut
    // Opens the file and reads the journal afresh on each call, so the same check can be made
    // before and after the real removal. The result has one flag for each entry, in journal order.
    const auto marks = [&] {
        UserFile file(s.users, kSize, UserFile::Shape::Checked, UserFile::Access::ReadOnly);
        return board::unreachedEntries(s.journal->read().entries, board::recordReader(&file));
    };
    EXPECT_EQ(marks(), (std::vector<bool>{false, true}));
    EXPECT_NE(runBoard(s.scratch, "journal --users " + s.users).out.find("(did not reach the file)"),
              std::string::npos);
    ASSERT_EQ(s.store->removeLast(6, bytes, "undo:1").status, StoreStatus::Written);  // 3
    EXPECT_EQ(readFile(s.users).size(), 6u * kSize);
    // Entry 2 stays marked although the record is now gone, because it was entry 3 that removed
    // it. Looking only at the file's present size would clear the mark wrongly.
    EXPECT_EQ(marks(), (std::vector<bool>{false, true, false}));
}

// Killed between a batch's entries and its writes: only the users whose
// entries reached the file count as changed, each once.
TEST(JournalTruth, AnOperationKilledMidwayCountsTheUsersItsEntriesReached) {
    StoreRun s(6);
    {
        // The 4 is how many users the operation sets out to change; it comes back in the report as
        // "of 4".
        board::Operation op(*s.store, "set", 4);
        storeCity(s, 1, "Oulu");
        storeCity(s, 1, "Vaasa");  // the same user again
        storeCity(s, 2, "Pori");
        entryWithoutItsWrite(s, 3, "Nowhere", -static_cast<int>(op.id()));
        entryWithoutItsWrite(s, 4, "Void", -static_cast<int>(op.id()));
    }  // gone without its last line, as a kill leaves it
    const Ran check = runBoard(s.scratch, "check --users " + s.users);
    EXPECT_EQ(check.status, 1);
    // Five entries were made but only two users count: index 1, stored twice, and index 2. Indexes
    // 3 and 4 have entries whose change never reached the file.
    EXPECT_NE(check.out.find("operation 1 (set, 2 of 4 users changed, did not finish)"), std::string::npos)
        << check.out;
}

// Gives the last of three entries the id of the first, then checks that the next id is still a
// fresh one, that undo refuses the id held twice, and that check names both the double and the
// broken order.
TEST(JournalTruth, AnIdEditedByHandIsNeverGivenAgainAndIsNotUndone) {
    StoreRun s(4);
    storeCity(s, 0, "Aa");
    storeCity(s, 1, "Bb");
    storeCity(s, 2, "Cc");
    // A line edited by hand to id 1, with its checksum made right.
    board::JournalReading j = Journal(s.users + ".journal").read();
    board::JournalEntry edited = j.entries.back();
    edited.id = 1;
    std::string text = readFile(s.users + ".journal");
    // Searching from size - 2 skips the newline that ends the text and finds the one before the
    // last line. In "a\nb\n" that is position 1, so the last line starts at 2 and is replaced
    // through to the end.
    text.replace(text.rfind('\n', text.size() - 2) + 1, std::string::npos, board::journalLine(edited));
    writeFile(s.users + ".journal", text);
    // The journal was changed behind the store's back, so the store is opened again before it
    // gives out another id.
    s.open();
    storeCity(s, 3, "Dd");
    j = Journal(s.users + ".journal").read();
    ASSERT_EQ(j.entries.size(), 4u);
    // One more than the last line's id would be 2, which is taken; one more than the highest, 2,
    // gives 3.
    EXPECT_EQ(j.entries.back().id, 3u);  // above every id in the tail: 1, 2, 1
    const std::string users = "--users " + s.users;
    Ran undo = runBoard(s.scratch, "undo " + users + " 1");
    EXPECT_EQ(undo.status, 1);
    EXPECT_NE(undo.err.find("entry 1 not undone: the journal gives its id to more than one entry"), std::string::npos)
        << undo.err;
    Ran check = runBoard(s.scratch, "check " + users);
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.out.find("journal: id 1 is given to more than one entry"), std::string::npos) << check.out;
    // The ids now stand as 1, 2, 1, 3, so the edited line is wrong in two ways and each is told
    // separately.
    EXPECT_NE(check.out.find("journal: id 1 comes after id 2, out of order"), std::string::npos) << check.out;
}

}  // namespace

namespace {

// The journal read a line at a time, forward and backward, across many
// chunks and a torn tail, and an entry found by its id's position: the same
// entries as reading it whole.
TEST(JournalStream, ForwardBackwardAndFindAgreeWithTheWholeReading) {
    StoreRun s(8);
    for (int i = 0; i < 1500; ++i) {
        UserRecord base = s.load(i % 8), mine = base;
        // A new city each time means every update has a change to write, so the 1500 updates give
        // ids 1 to 1500 without a gap. The lookups by id - 1 below rest on that.
        setText(mine, field::city, ("City number " + std::to_string(i)).c_str());
        // Comments of 0 to 69 characters make the lines differ in length, so chunk borders fall at
        // varying places within them.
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
            // Reading backward must still give the place where an entry's line starts, the same
            // one the forward pass noted.
            EXPECT_EQ(at, starts[e.id - 1]);
            return true;
        },
        [&](const std::string &) { ++problems; });
    // One counter serves both passes: each tells the torn tail once.
    EXPECT_EQ(problems, 2);
    // The backward ids come last first; turned round, they must match the forward ones in number
    // and order.
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(forward, backward);
    ASSERT_EQ(forward.size(), 1500u);
    // Both ends, their neighbours and one in the middle, where a search by position is likeliest
    // to miss by one.
    for (uint64_t id : {1ull, 2ull, 700ull, 1499ull, 1500ull}) {
        auto at = j.find(id);
        ASSERT_TRUE(at.has_value()) << id;
        EXPECT_EQ(*at, starts[id - 1]) << id;
    }
    // The torn tail begins with 1501, but it is no entry and must not be found; 99999 is far past
    // the end.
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
    for (uint64_t id = 1; id <= 150000; ++id) {
        board::JournalEntry e;
        e.id = id;
        e.time = 1700000000 + static_cast<int64_t>(id);
        e.pid = 1;
        e.kind = "store";
        e.index = static_cast<int32_t>(dice() % 40);
        e.who = "command line";
        // Values of 1 to 40 and 1 to 200 bytes give lines of very different lengths, so an even
        // split of the file will hardly ever fall on the start of a line.
        e.changes.push_back({150, std::string(dice() % 40 + 1, 'a'), std::string(dice() % 200 + 1, 'b')});
        text += board::journalLine(e);
        // The damaged line names user 3 in its index word, which is why only the reading for that
        // user is expected to tell of it.
        if (id % 50000 == 0) text += "77 1700000000 1 0 store 3 damaged\n";
    }
    text += "150001 1700000000 1 0 store 3 torn";
    // Guards the test's purpose: should entries become shorter and the text fall to 32 MiB or
    // less, this fails instead of the test quietly running on a short journal.
    ASSERT_GT(text.size(), size_t{32} << 20);
    writeFile(path, text);
    Journal j(path);
    const board::JournalReading whole = j.read();
    // Where each entry starts, as the reading without a user gives it; the readings for one user
    // are held against this.
    std::map<uint64_t, int64_t> startOf;
    j.forward([&](const board::JournalEntry &e, int64_t at) {
        startOf[e.id] = at;
        return true;
    });
    // User 3 is the one the damaged lines name, 17 is in the middle and 39 is the highest index
    // drawn.
    for (int32_t user : {3, 17, 39}) {
        std::vector<uint64_t> ids, expected;
        std::vector<std::string> problems;
        j.forward(
            [&](const board::JournalEntry &e, int64_t at) {
                EXPECT_EQ(e.index, user);
                EXPECT_EQ(at, startOf[e.id]) << e.id;
                ids.push_back(e.id);
                return true;
            },
            [&](const std::string &p) { problems.push_back(p); }, 0, user);
        // The expected ids keep the file's order, so comparing the lists also catches entries that
        // are given twice or out of turn.
        for (const board::JournalEntry &e : whole.entries)
            if (e.index == user) expected.push_back(e.id);
        EXPECT_EQ(ids, expected) << user;
        // User 3 is told of three damaged lines and the torn tail, the others of the tail alone.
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
    // These take ids 1 to 40 before the other process starts, so the entries below 30 are the same
    // ones however the race goes.
    for (int i = 0; i < 40; ++i) storeCity(s, i % 8, ("Old " + std::to_string(i)).c_str());
    const std::string users = "--users " + s.users;
    pid_t writer = fork();
    if (writer == 0) {  // another board storing all along
        // The child opens the file and journal for itself, as a separate board would, and uses
        // none of the objects it got from the parent.
        UserFile f(s.users, kSize);
        Journal j(s.users + ".journal");
        UserStore store(f, j, nullptr, board::Actor{"other", 2});
        for (int i = 0; i < 200; ++i) {
            UserRecord base{};
            store.load(7, base.bytes);
            UserRecord mine = base;
            setText(mine, field::comment, ("racing " + std::to_string(i)).c_str());
            // A failed expectation in the child would not reach the parent's test run, so the exit
            // status carries it. _exit also skips the destructors and exit handlers that belong to
            // the parent.
            if (store.update(7, base.bytes, mine.bytes).status != StoreStatus::Written) _exit(1);
        }
        _exit(0);
    }
    Ran archived = runBoard(s.scratch, "journal " + users + " --archive-before 30");
    int status = 0;
    // Waiting here makes sure all 200 racing entries are written before the journal is read and
    // counted.
    waitpid(writer, &status, 0);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(archived.status, 0) << archived.err;
    EXPECT_NE(archived.out.find("moved 29 entries before 30 into " + s.users + ".journal.archive-1"), std::string::npos)
        << archived.out;
    const auto archive = Journal(s.users + ".journal.archive-1").read(), journal = Journal(s.users + ".journal").read();
    ASSERT_EQ(archive.entries.size(), 29u);
    EXPECT_EQ(archive.entries.front().id, 1u);
    // 40 old entries and 200 from the child: 29 in the archive leave 211 in the journal.
    EXPECT_EQ(archive.entries.size() + journal.entries.size(), 240u);  // not one lost
    // Strictly rising ids show that no entry was doubled or put out of order while the journal was
    // being cut.
    for (size_t k = 1; k < journal.entries.size(); ++k) EXPECT_GT(journal.entries[k].id, journal.entries[k - 1].id);
    EXPECT_NE(runBoard(s.scratch, "journal --with-archives --record 1 " + users).out.find("1 "), std::string::npos);
    // Entries 9, 17, 25 and 33 changed the same user's city after entry 1, so the undo is forced.
    // Entry 1 itself is now only in the archive, and undo has to look there.
    Ran undo = runBoard(s.scratch, "undo --force " + users + " 1");
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_NE(undo.out.find("undid entry 1 as entry "), std::string::npos) << undo.out;
}

}  // namespace
