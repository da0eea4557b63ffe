/*
 * Drives the user editor's record commands from a script and checks what they leave behind. A test
 * queues keys, typed lines and answers on a TestHost, sets up records, hooks and snapshots, and
 * then calls run, which plays the script against the editor. Afterwards it reads the host's lists
 * of calls, loads and stores, the screens kept, the records themselves and the editor's global
 * state. With snapshots on, the screens are numbered from 0, one for each wait for input, so a
 * line, an answer or an Enter counts as well as a command key.
 */
#include <gtest/gtest.h>

#include "editor/editor_state.h"
#include "tests/support/screen_rows.h"

using namespace testhost;

namespace {

// Reads the record, changes its two texts and puts it back, so the other fields keep their sample
// values. Records set up this way do not appear in the host's list of stores.
void setNames(TestHost &h, int index, const char *name, const char *alias) {
    UserRecord r = h.record(index);
    setText(r, field::name, name);
    setText(r, field::alias, alias);
    h.putRecord(index, r);
}

// The index each pass showed, in order: the read just before each command key.
std::vector<int> passIndexes(const TestHost &h) {
    // A load followed directly by a key is the one a pass made to show its record. Loads made by a
    // search scan are followed by something else and drop out. The call "load 12" gives 12, the
    // text from position 5 on.
    std::vector<int> shown;
    for (size_t i = 1; i < h.calls.size(); ++i)
        if (h.calls[i] == "key" && h.calls[i - 1].rfind("load ", 0) == 0)
            shown.push_back(std::stoi(h.calls[i - 1].substr(5)));
    return shown;
}

// With one record, both directions hit an end at once. Each message waits for Enter, so screen 1
// is the first message, screen 2 the next command key and screen 3 the second message.
TEST(RecordCommands, MovingStopsAtBothEndsOfAOneRecordFile) {
    TestHost h(1);
    h.snapshots = true;
    h.keys("]").enter().keys("[").enter().key(ctrl('B')).key(ctrl('E')).keys("q");
    h.run();
    EXPECT_EQ(h.shots.at(1).rowText(20, true), "Cannot move forward.");
    EXPECT_EQ(h.shots.at(1).at(1, 20).color, 1);
    EXPECT_EQ(h.shots.at(1).rowText(22, true), "Press [Enter] to Continue.");
    EXPECT_EQ(h.shots.at(1).at(1, 22).color, 7);
    EXPECT_EQ(h.shots.at(3).rowText(20, true), "Cannot move backwards.");
    EXPECT_EQ(h.shots.at(3).rowText(22, true), "Press [Enter] to Continue.");
    // Ctrl-B and Ctrl-E are covered here too: first and last are the same record, index 0.
    for (int index : h.loads) EXPECT_EQ(index, 0);
    EXPECT_TRUE(h.stores.empty());
}

// Starts at index 0 although the operator is index 9. Three steps forward reach 3, one back gives
// 2, then Ctrl-E goes to 9 and Ctrl-B to 0.
TEST(RecordCommands, NextPreviousFirstLast) {
    TestHost h(10);
    h.keys("]]]").keys("[").key(ctrl('E')).key(ctrl('B')).keys("q");
    h.logInAs(9);
    h.run();
    EXPECT_EQ(passIndexes(h), (std::vector<int>{0, 1, 2, 3, 2, 9, 0}));
}

// User numbers run from 1 and indexes from 0, so 120 shows index 119 and 7 shows index 6. The
// entries 121, 0, nothing and -3 between them leave the record where it was, without a message to
// confirm.
TEST(RecordCommands, JumpTakesOnlyNumbersInsideTheFile) {
    TestHost h(120);
    h.logInAs(119);
    h.snapshots = true;
    h.keys("=")
        .line("120")
        .keys("=")
        .line("121")
        .keys("=")
        .line("0")
        .keys("=")
        .line("")
        .keys("=")
        .line("-3")
        .keys("=")
        .line("7")
        .keys("q");
    h.run();
    EXPECT_EQ(h.shots.at(1).rowText(20, true), "Jump to what User Number (1-120) :");
    // Column 27 falls inside the range in brackets, which has a colour of its own to check.
    EXPECT_EQ(h.shots.at(1).at(27, 20).color, 6);
    EXPECT_EQ(passIndexes(h), (std::vector<int>{0, 119, 119, 119, 119, 119, 6}));
    EXPECT_NE(std::find(h.calls.begin(), h.calls.end(), "input 5 3"), h.calls.end());
}

// Eight users, with the matches placed so that order shows: Sam Sysop is the name at 0 and again
// at 4, and Lightning occurs only in the aliases of 2 and 5. The operator is index 0.
class Search : public ::testing::Test {
  protected:
    void SetUp() override {
        setNames(host, 0, "Sam Sysop", "Boss");
        setNames(host, 1, "Ann Able", "Annie");
        setNames(host, 2, "Bob Baker", "Lightning");
        setNames(host, 3, "Carl Cole", "CC");
        setNames(host, 4, "Sam Sysop", "Twin");
        setNames(host, 5, "Dee Dunn", "Lightning Rod");
        host.logInAs(0);
        host.snapshots = true;
    }
    TestHost host{8};
};

// Enter alone looks for Sam Sysop, the operator's name, and finds index 0. The first Ctrl-N goes
// on to 4, and the second finds nothing, waits for Enter and stays at 4.
TEST_F(Search, EmptyEntrySearchesForTheOperatorThenRepeatContinuesAfterTheRecordShown) {
    host.key(ctrl('U')).line("").key(ctrl('N')).key(ctrl('N')).enter().keys("q");
    host.run();
    EXPECT_EQ(host.shots.at(1).rowText(20, true), "Search Name.");
    EXPECT_EQ(host.shots.at(1).at(1, 20).color, 6);
    EXPECT_EQ(host.shots.at(1).rowText(22, true), "Enter search string :");
    EXPECT_NE(std::find(host.calls.begin(), host.calls.end(), "input 36 2"), host.calls.end());
    EXPECT_STREQ(editor.searchText, "Sam Sysop");
    EXPECT_EQ(passIndexes(host), (std::vector<int>{0, 0, 4, 4}));
    EXPECT_EQ(host.shots.at(4).rowText(20, true), "No match found.");
    EXPECT_EQ(host.shots.at(4).at(1, 20).color, 1);
}

// The search begins with index 3 on the screen yet finds 2, so it looks from the start of the
// file; from the record shown it would have met 5 first. Ctrl-N then goes on from 2 to 5. The
// typed text is kept in capitals.
TEST_F(Search, AMatchInTheAliasAloneFindsTheLowestIndexFromTheStart) {
    host.keys("]]]").key(ctrl('U')).line("light").key(ctrl('N')).keys("q");
    host.run();
    EXPECT_STREQ(editor.searchText, "LIGHT");
    EXPECT_EQ(passIndexes(host), (std::vector<int>{0, 1, 2, 3, 2, 5}));
}

// COLD differs from Cole in its last letter, and no record holds the typed text exactly, so index
// 3 can only come from a near match.
TEST_F(Search, ATypoStillFindsTheName) {
    host.key(ctrl('U')).line("CARL COLD").keys("q");
    host.run();
    EXPECT_EQ(passIndexes(host), (std::vector<int>{0, 3}));
}

TEST_F(Search, RepeatOnTheLastRecordReadsNothing) {
    host.key(ctrl('E')).key(ctrl('N')).enter().keys("q");
    host.run();
    // The first 0 is a load at the start, before any pass. The others are the three passes, so
    // Ctrl-N on index 7 read no record to find that nothing follows.
    EXPECT_EQ(host.loads, (std::vector<int>{0, 0, 7, 7}));
    EXPECT_EQ(host.shots.at(2).rowText(20, true), "No match found.");
    EXPECT_EQ(host.shots.at(2).rowText(22, true), "Press [Enter] to Continue.");
}

TEST_F(Search, TheScanShowsEachNumberAndReadsEveryRecordOnce) {
    host.key(ctrl('U')).line("nobody").enter().keys("q");
    host.run();
    EXPECT_NE(host.printed.find("Searching... "), std::string::npos);
    // Skips the load at the start and the one of the first pass. The next eight are the scan, one
    // for each record in the file.
    std::vector<int> scanned(host.loads.begin() + 2, host.loads.begin() + 10);
    EXPECT_EQ(scanned, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_NE(host.printed.find("\x1b"), 0u);
    for (int n = 1; n <= 8; ++n) EXPECT_NE(host.printed.find(std::to_string(n)), std::string::npos);
}

TEST(RecordCommands, ANameWithoutTerminatorIsReadNoFurtherThanItsField) {
    TestHost h(3);
    UserRecord r = h.record(1);
    // Leaves no zero byte among the 36, so only the field's own length can end the name. The
    // search text is in capitals and still matches.
    for (int i = 0; i < 36; ++i) r.bytes[field::name.offset + i] = 'q';
    h.putRecord(1, r);
    h.key(ctrl('U')).line(std::string(36, 'Q')).keys("q");
    h.run();
    EXPECT_EQ(passIndexes(h), (std::vector<int>{0, 1}));
}

// Marks the record and takes the mark off again, with a store each time. Screen 1 shows the first
// state and screen 2 the second.
TEST(RecordCommands, DeleteMarkFlipsBitZeroAndStores) {
    TestHost h(3);
    h.key(ctrl('D')).key(ctrl('D')).keys("q");
    h.snapshots = true;
    h.run();
    EXPECT_EQ(h.stores, (std::vector<int>{0, 0}));
    EXPECT_EQ(h.shots.at(1).textAt(40, 7, 10), "\x11[DELETED]");
    EXPECT_EQ(h.shots.at(2).textAt(40, 7, 13), "[Active User]");
    // Two flips cancel out, so the whole record must be as it began; a change to any other byte
    // would show here.
    EXPECT_EQ(bytesOf(h.record(0), 0, 1024), bytesOf(sampleRecord(0), 0, 1024));
}

// Answering no still stores index 1, with its bytes unchanged. A maintainer who counts stores has
// to expect that one.
TEST(RecordCommands, WipeWritesBackWhetherOrNotConfirmed) {
    TestHost h(5);
    h.snapshots = true;
    h.keys("]").key(ctrl('W')).answer(0).keys("q");
    h.run();
    EXPECT_EQ(h.shots.at(2).rowText(21, true), "Wipe User? Are 100% absolutely positively sure? (y/N)");
    EXPECT_EQ(h.shots.at(2).at(1, 21).color, 1);
    EXPECT_NE(std::find(h.calls.begin(), h.calls.end(), "ask 0"), h.calls.end());
    EXPECT_EQ(h.stores, std::vector<int>{1});
    EXPECT_EQ(bytesOf(h.record(1), 0, 1024), bytesOf(sampleRecord(1), 0, 1024));

    TestHost yes(5);
    yes.keys("]").key(ctrl('W')).answer(1).keys("q");
    yes.run();
    UserRecord blank = sampleRecord(1);
    // The expected record is the sample put through the wipe, compared over its full length. The
    // count stays at 5, as a wipe empties the record in place and does not remove it.
    wipeToBlank(blank);
    EXPECT_EQ(yes.stores, std::vector<int>{1});
    EXPECT_EQ(bytesOf(yes.record(1), 0, 1024), bytesOf(blank, 0, 1024));
    EXPECT_EQ(yes.count(), 5);
}

// Going to user 6 shows index 5. The answer -1 is neither the 1 nor the 0 used elsewhere, and the
// append goes ahead on it.
TEST(RecordCommands, AppendWhileIndex5IsShownAddsAWipedCopyAtTheEnd) {
    TestHost h(10);
    h.keys("=").line("6").key(ctrl('A')).answer(-1).keys("q");
    h.run();
    EXPECT_NE(std::find(h.calls.begin(), h.calls.end(), "ask 1"), h.calls.end());
    // The position counts from 1: the new record has index 10.
    EXPECT_NE(h.printed.find("Appending record at position 11..."), std::string::npos);
    EXPECT_EQ(editor.userCount, 11);
    EXPECT_EQ(h.count(), 11);
    EXPECT_EQ(h.stores, std::vector<int>{10});
    UserRecord expected = sampleRecord(5);
    wipeToBlank(expected);
    // The copy must carry its own index, not that of the record it was made from.
    writeField(expected, field::recNo, 10);
    EXPECT_EQ(bytesOf(h.record(10), 0, 1024), bytesOf(expected, 0, 1024));
    EXPECT_EQ(bytesOf(h.record(5), 0, 1024), bytesOf(sampleRecord(5), 0, 1024));
    EXPECT_EQ(passIndexes(h).back(), 10);
}

// As with the wipe, no leads to a store of the record shown, index 5, and adds nothing.
TEST(RecordCommands, AppendAnsweredNoStoresTheRecordUnchanged) {
    TestHost h(10);
    h.keys("=").line("6").key(ctrl('A')).answer(0).keys("q");
    h.run();
    EXPECT_EQ(h.stores, std::vector<int>{5});
    EXPECT_EQ(h.count(), 10);
    EXPECT_EQ(bytesOf(h.record(5), 0, 1024), bytesOf(sampleRecord(5), 0, 1024));
}

// Runs once with Enter alone, which names the copy Cloned User, and once with a typed name. Both
// leave the original untouched.
TEST(RecordCommands, CloneOfIndex3CopiesItToTheEndAndAsksForANewName) {
    for (const std::string &typed : {std::string(""), std::string("Carl Copy")}) {
        SCOPED_TRACE(typed);
        TestHost h(10);
        h.snapshots = true;
        h.keys("=").line("4").key(ctrl('C')).answer(1).line(typed).keys("q");
        h.run();
        EXPECT_EQ(h.shots.at(3).rowText(21, true), "Clone User? Are You Sure? (y/N)");
        const board::ScreenModel &atName = h.shots.at(4);
        EXPECT_EQ(atName.rowText(20, true), "Edit User Name.");
        EXPECT_EQ(atName.at(1, 20).color, 6);
        EXPECT_EQ(atName.rowText(21, true), "Must change name to avoid conflicts.");
        EXPECT_EQ(atName.at(1, 21).color, 5);
        EXPECT_EQ(atName.rowText(22, true), "Enter New User Name :");
        // Both numbers in this log line are indexes, unlike the user numbers on the screen: going
        // to user 4 gave index 3.
        EXPECT_EQ(h.logs.back(), (LogLine{2, "User # 3 cloned into User # 10"}));
        // Index 10 is stored twice, once as the copy and once more with its new name.
        EXPECT_EQ(h.stores, (std::vector<int>{10, 10}));
        EXPECT_EQ(editor.userCount, 11);
        UserRecord expected = sampleRecord(3);
        writeField(expected, field::recNo, 10);
        setText(expected, field::name, typed.empty() ? "Cloned User" : typed.c_str());
        EXPECT_EQ(bytesOf(h.record(10), 0, 1024), bytesOf(expected, 0, 1024));
        EXPECT_EQ(bytesOf(h.record(3), 0, 1024), bytesOf(sampleRecord(3), 0, 1024));
        EXPECT_EQ(passIndexes(h).back(), 10);
    }
}

// Unlike an append, a clone that is declined stores nothing. It shows a message instead and needs
// an Enter before the next key.
TEST(RecordCommands, CloneAnsweredNoWritesNothing) {
    TestHost h(10);
    h.snapshots = true;
    h.key(ctrl('C')).answer(0).enter().keys("q");
    h.run();
    EXPECT_EQ(h.shots.at(2).rowText(20, true),
              "Cannot clone into non-existant user record. Use 'CTRL-A' to append new record.");
    EXPECT_TRUE(h.stores.empty());
    EXPECT_EQ(h.count(), 10);
    EXPECT_EQ(editor.userCount, 10);
}

// Both commands are refused before they ask anything, so the script has an Enter for each message
// and no answer. Screens 1 and 3 are those messages.
TEST(RecordCommands, AFullUserFileRefusesAppendAndCloneAndStoresNothing) {
    TestHost h(32767);
    h.snapshots = true;
    h.key(ctrl('A')).enter().key(ctrl('C')).enter().keys("q");
    h.run();
    EXPECT_TRUE(h.stores.empty());
    EXPECT_EQ(h.count(), 32767);
    EXPECT_EQ(editor.userCount, 32767);
    EXPECT_EQ(h.shots.at(1).rowText(20, true), "The user file is full: 32767 records is the most it can hold.");
    EXPECT_EQ(h.shots.at(3).rowText(20, true), "The user file is full: 32767 records is the most it can hold.");
}

// The editor begins with 10 users and must not trust that number when it appends, or it would
// write over the record another node added meanwhile.
TEST(RecordCommands, AppendAfterAnotherNodeAddedARecordGoesPastIt) {
    TestHost h(10);
    int keysSeen = 0;
    h.beforeKey = [&](int) {
        // The hook runs before every key, so the counter limits it to the first. This store is
        // listed by the host too, which is why 10 stands before the editor's own 11 below.
        if (++keysSeen == 1) h.storeRecord(sampleRecord(10).bytes);  // someone else appends record 10
    };
    h.key(ctrl('A')).answer(1).keys("q");
    h.run();
    EXPECT_EQ(h.stores, (std::vector<int>{10, 11}));
    EXPECT_EQ(bytesOf(h.record(10), 0, 1024), bytesOf(sampleRecord(10), 0, 1024));
    EXPECT_EQ(h.count(), 12);
}

// Three runs: without BC the command is refused and asks nothing, with BC a yes copies the user
// shown into the live record, and with BC a no leaves it alone.
TEST(RecordCommands, BecomeNeedsTheOptionWord) {
    TestHost h(5);
    h.snapshots = true;
    h.key(ctrl('Z')).enter().keys("q");
    h.run();
    EXPECT_EQ(h.shots.at(1).rowText(20, true), "You cannot access this function");
    EXPECT_EQ(std::find(h.calls.begin(), h.calls.end(), "ask 0"), h.calls.end());

    TestHost bc(5);
    bc.snapshots = true;
    bc.keys("]]]]").key(ctrl('Z')).answer(1).enter().keys("q");
    bc.run({"RAVLO", "1", "BC"});
    EXPECT_EQ(bc.shots.at(5).rowText(20, true), "Become This User? Are You Sure? (y/N)");
    EXPECT_EQ(bc.shots.at(5).at(1, 20).color, 2);
    EXPECT_EQ(bc.shots.at(6).rowText(21, true), "You have become this user.");
    // The comparison starts at byte 4, so the first four bytes are not covered by it.
    EXPECT_EQ(bytesOf(bc.live, 4, 1024), bytesOf(sampleRecord(4), 4, 1024));
    EXPECT_EQ(readField(bc.live, field::recNo), 4);
    // The operator's index stays 0 although the live record now says 4, and nothing was stored:
    // the change lives in memory alone.
    EXPECT_EQ(bc.data.currentUserIndex, 0);
    EXPECT_EQ(bc.logs.back(), (LogLine{1, "Changed to become User 5"}));
    EXPECT_TRUE(bc.stores.empty());

    TestHost no(5);
    no.key(ctrl('Z')).answer(0).keys("q");
    no.run({"RAVLO", "1", "BC"});
    EXPECT_EQ(bytesOf(no.live, 0, 1024), bytesOf(sampleRecord(0), 0, 1024));
}

// The name is passed between quotes after /T=, where quotes of its own would end it early. They
// are dropped for the call only; the record and the screen keep them.
TEST(RecordCommands, MessageHandsTheNameWithoutItsQuotesAndRedrawsTheFrame) {
    TestHost h(3);
    setNames(h, 1, "Ann \"The Hammer\" Ex", "");
    // The form feed clears the screen, so the frame found afterwards must have been drawn again by
    // the editor.
    h.onRunFunction = [&](int, const std::string &) { h.screen.write("\x0cmessage editor"); };
    h.keys("]").key(ctrl('P')).keys("q");
    h.run();
    EXPECT_EQ(h.runs, (std::vector<RunCall>{{27, "1 /T=\"Ann The Hammer Ex\""}}));
    EXPECT_EQ(h.screen.rowText(1), std::string(79, '\xC4') + " ");
    // The name has 19 characters and 18 are read here, so its last letter is missing.
    EXPECT_EQ(h.screen.textAt(13, 4, 18), "Ann \"The Hammer\" E");
    EXPECT_TRUE(h.stores.empty());
}

TEST(RecordCommands, RedrawClearsAndDrawsTheFrameAgain) {
    TestHost h(3);
    h.key(ctrl('R')).keys("q");
    h.run();
    EXPECT_EQ(std::count(h.printed.begin(), h.printed.end(), '\x0c'), 3);  // the start, then Ctrl-R's two
    EXPECT_EQ(h.screen.rowText(2).substr(26, 28), "\xB1 Quorvane User Editor 3.0 \xB1");
    EXPECT_EQ(h.screen.rowText(4, true).substr(0, 18), "[N] Name  : User 1");
}

// Screen 1 is the help as it waits for Enter. After that the record's row is the same as on screen
// 0.
TEST(RecordCommands, HelpWaitsThenThePassRedraws) {
    TestHost h(3);
    h.snapshots = true;
    h.keys("?").enter().keys("q");
    h.run();
    EXPECT_EQ(h.shots.at(1).rowText(7, true).substr(0, 30), "          [    - Previous User");
    EXPECT_EQ(h.shots.at(2).rowText(4), h.shots.at(0).rowText(4));
}

// With the word CS, three commands are refused before any question, each with a log line and no
// store. The second half runs the others under the same word to show that they still work.
TEST(RecordCommands, RestrictedModeRefusesDeleteWipeAndAppendOnly) {
    for (int k : {ctrl('D'), ctrl('W'), ctrl('A')}) {
        TestHost h(5);
        h.snapshots = true;
        h.key(k).enter().keys("q");
        h.run({"RAVLO", "1", "CS"});
        EXPECT_TRUE(h.stores.empty()) << k;
        EXPECT_EQ(std::find(h.calls.begin(), h.calls.end(), "ask 0"), h.calls.end());
        EXPECT_EQ(std::find(h.calls.begin(), h.calls.end(), "ask 1"), h.calls.end());
        EXPECT_EQ(h.shots.at(1).rowText(20, true), "You cannot edit this field.");
        EXPECT_EQ(h.logs.back(), (LogLine{0, "User 1 Tried to edit a disallowed field in the User Editor!"}));
    }
    TestHost h(5);
    setNames(h, 2, "Zed Zebra", "");
    h.keys("]")
        .key(ctrl('C'))
        .answer(1)
        .line("Copy")
        .keys("=")
        .line("2")
        .key(ctrl('U'))
        .line("zebra")
        .key(ctrl('E'))
        .key(ctrl('P'))
        .keys("q");
    h.run({"RAVLO", "1", "CS"});
    EXPECT_EQ(h.stores, (std::vector<int>{5, 5}));
    // Step by step: ] shows 1, the clone lands at 5, going to user 2 shows 1, zebra is found at 2,
    // Ctrl-E goes to the clone, now last at 5, and the message command stays there.
    EXPECT_EQ(passIndexes(h), (std::vector<int>{0, 1, 5, 1, 2, 5, 5}));
    EXPECT_EQ(h.runs.size(), 1u);
}

}  // namespace
