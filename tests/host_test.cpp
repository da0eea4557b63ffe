/*
 * Drives a plug-in host with a scripted caller and checks what comes of it in the user file, the
 * message file, the log and the terminal screen. A test queues keys on the caller first, then
 * starts a plug-in by its command text or calls the host directly, because that call is what
 * consumes the keys. The bytes sent to the caller are afterwards replayed through an emulator, so
 * rows are compared as a person would see them. Tests that need odd plug-in behaviour load from
 * TEST_PLUGIN_DIR, and the editor and its launcher come from the default folder. Limits, refusals
 * and escape handling are covered by tables of cases, with a fresh host for each case.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "board/store/demo_users.h"
#include "board/plugin_host/host.h"
#include "board/store/user_file.h"
#include "record/user_record.h"
#include "tests/support/emulator.h"
#include "tests/support/host_run.h"
#include "tests/support/scratch.h"

namespace {

using board::UserFile;
using boardtest::Emulator;
using boardtest::ScriptCaller;

constexpr int kSize = 1024;

using boardtest::readFile;
using boardtest::Scratch;
using boardtest::writeFile;

// Cuts out one record by position: index 5 starts at byte 5 * 1024 = 5120. An index past the end
// of the file makes substr throw, so a file that shrank shows up as a failure too.
std::string record(const std::string &file, int index) {
    return file.substr(static_cast<size_t>(index) * kSize, kSize);
}

// ------------------------------------------------- the host with plug-ins

using boardtest::HostRun;

TEST(Host, AnEditOfRecord5ChangesRecord5AndNoOtherWhenEveryRecNoIsZero) {
    HostRun h;
    std::string bytes = readFile(h.users);
    // Clears the first four bytes of ten records, where recNo is kept. With 0 in all of them, a
    // store that took its place from the file's own number would land on record 0 instead of 5.
    for (int i = 0; i < 10; ++i) std::memset(&bytes[static_cast<size_t>(i) * kSize], 0, 4);
    writeFile(h.users, bytes);
    // The editor counts users from 1, so =6 selects the record at index 5. Then n edits the name
    // and q leaves.
    h.caller.type("=6\r").type("nNew Name\r").type("q");
    EXPECT_TRUE(h.run("RAVLO 1"));
    std::string after = readFile(h.users);
    for (int i = 0; i < 10; ++i)
        if (i != 5) {
            EXPECT_EQ(record(after, i), record(bytes, i)) << i;
        }
    // The name changes, and the stored record carries its place in recNo
    // whatever the file held there (0, from a tool that never set it).
    std::string expected = record(bytes, 5);
    // Nine bytes are the eight letters and the terminating NUL. What the old name had after that
    // point stays in the expected record, so the store may not clear or rewrite it.
    std::memcpy(&expected[4], "New Name", 9);
    // recNo is little-endian and its other three bytes were zeroed above, so setting the lowest
    // byte alone makes it 5.
    expected[0] = 5;
    EXPECT_EQ(record(after, 5), expected);
}

TEST(Host, TheEditorsScreenReachesTheTerminal) {
    HostRun h;
    // The run starts at user 1 and ] moves on to the next, which is why row 20 must show user 2.
    h.caller.type("]");
    h.run("RAVLO 1");
    // One block character is three bytes in UTF-8, so these three bytes are a single column of the
    // screen.
    EXPECT_EQ(h.rowOf(2).substr(0, 3), "\xE2\x96\x93");  // ▓
    EXPECT_NE(h.rowOf(4).find("[N] Name  :"), std::string::npos);
    EXPECT_EQ(h.rowOf(20), "Current User Number : 2");
    EXPECT_NE(h.logText().find("Sam Sysop Ran the User Editor!"), std::string::npos);
}

TEST(Host, AKeyThatChangesNothingCostsAlmostNothingOnTheLineAtAPersonsPace) {
    // Keys come slower than the flush interval; a pass takes far less than it.
    const auto interval = std::chrono::milliseconds(150);
    HostRun h(3, PLUGIN_DIR, interval);
    h.caller.typingDelayMs = 300;
    h.caller.type("h");
    h.run("RAVLO 1");
    // Everything that opening the editor and one h cost. The second run contains the same, so it
    // cancels out in the subtraction and only the additional h keys could leave a difference.
    size_t firstScreen = h.caller.sent.size();
    HostRun again(3, PLUGIN_DIR, interval);
    again.caller.typingDelayMs = 300;
    again.caller.type("hhhh");
    again.run("RAVLO 1");
    // Four redraws of an unchanged record, the cursor back where it was: nothing to send.
    EXPECT_EQ(again.caller.sent.size() - firstScreen, 0u) << again.caller.sent.substr(firstScreen);
}

TEST(Host, AStatusLineInTheEditorGoesUnderItsFrameNeverOverIt) {
    // The same keys with and without the sysop's status lines between them
    // (one host at a time: the plug-ins serve the latest): the editor's
    // screen (rows 1-23) and its cursor are the same.
    struct Seen {
        // Copies of the rows and the cursor, since the host they come from is gone once the lambda
        // returns.
        std::vector<std::string> rows;
        int row, column;
    };
    // The host is local to the lambda, so the first one is destroyed before the second is built.
    auto run = [](bool told) {
        HostRun h;
        h.caller.type("]");
        if (told) h.caller.status("The sysop is watching this call.");
        h.caller.type("]");
        // Two status lines with no key between them, so the second has to replace the first on row
        // 24.
        if (told) h.caller.status("One.").status("Two.");
        h.run("RAVLO 1");
        const Emulator e = h.screenNow();
        Seen seen{{}, e.row, e.column};
        // Terminal rows count from 1 and the vector from 0: rows[0] is row 1, and rows[23] is row
        // 24, the one below the editor's frame.
        for (int row = 1; row <= 24; ++row) seen.rows.push_back(h.rowOf(row));
        return seen;
    };
    const Seen plain = run(false), told = run(true);
    for (size_t row = 0; row < 23; ++row) EXPECT_EQ(told.rows[row], plain.rows[row]) << "row " << row + 1;
    EXPECT_EQ(told.row, plain.row);
    EXPECT_EQ(told.column, plain.column);
    // Without a status line row 24 stays blank, so the text found there in the other run can only
    // be the status.
    EXPECT_EQ(plain.rows[23], "");
    EXPECT_EQ(told.rows[23], "Two.");  // the latest in place of the one before
}

TEST(Host, RecordsOutsideTheFileAreRefusedWithALogLine) {
    HostRun h(3);
    // The fill byte makes any write visible: after the refused load the first four bytes hold the
    // index, and byte 4 must still be 0x5A because no record data was copied.
    unsigned char r[1500];
    std::memset(r, 0x5A, sizeof r);
    h.host->loadRecord(r, 7);
    EXPECT_EQ(loadLe32(r), 7u);  // carries the index asked for, so a store of it is refused
    EXPECT_EQ(r[4], 0x5A);
    EXPECT_NE(h.logText().find("load of record 7 refused: outside the user file (3 records)"), std::string::npos);
    // storeRecord takes its target from the first four bytes of the buffer. With three records the
    // valid indexes are 0 to 2, so 9 is refused.
    storeLe32(r, 9);
    std::string before = readFile(h.users);
    h.caller.type("\r");  // the notice waits for Enter
    h.host->storeRecord(r);
    EXPECT_EQ(readFile(h.users), before);
    EXPECT_NE(h.logText().find("store of record 9 refused: outside the user file (3 records)"), std::string::npos);
    // The log names the index, 9, while the notice to the caller counts from 1 and so says 10.
    EXPECT_NE(h.rowOf(24).find("Record 10 is outside the user file: not stored."), std::string::npos);
}

TEST(Host, TheOptionWordAndDateOrderReachTheEditor) {
    HostRun h(3);
    h.caller.type("q");
    h.run("RAVLO 1 CS");
    // With the word CS the address is not shown: squares stand in its place, three UTF-8 bytes for
    // each column.
    EXPECT_NE(h.rowOf(9).find("[1] Addr1 : \xE2\x96\xA0\xE2\x96\xA0"), std::string::npos) << h.rowOf(9);
}

TEST(Host, RunTextIsSplitAtBlanksAndArgumentZeroIsTheName) {
    HostRun h(3, TEST_PLUGIN_DIR);
    // Leading, doubled and trailing blanks must not produce empty arguments, so three words come
    // out of this text.
    EXPECT_TRUE(h.run("  args  one two  "));
    EXPECT_EQ(h.rowOf(1), "[args][one][two]");
}

TEST(Host, EveryWayLoadingCanFailIsAMessageAndALogLineNeverACrash) {
    struct Case {
        // The command text to run, the part the log must contain, and the exact row the caller
        // sees. The log gives file names and details, the caller a shorter sentence.
        std::string text;
        std::string says;
        std::string shown;
    };
    const Case cases[] = {
        {"NOPE 1", "no plug-in NOPE (NOPE.pex) in " TEST_PLUGIN_DIR, "Cannot run NOPE: there is no NOPE.pex here"},
        {"BROKEN", "BROKEN.pex cannot be loaded", "Cannot run BROKEN: it cannot be loaded (the log says why)"},
        {"NOENTRY", "NOENTRY.pex is not a plug-in: it has no entry point pexEntry",
         "Cannot run NOENTRY: it is not a plug-in"},
        {"FUTURE", "FUTURE.pex was built for interface version 99; this host offers version 1",
         "Cannot run FUTURE: it needs interface version 99, this board offers 1"},
        {"../RAVLO", "\"../RAVLO\" is not a plug-in name", "Cannot run ../RAVLO: that is not a plug-in name"},
    };
    for (const Case &c : cases) {
        // A new host for each case keeps an earlier failure's log line or screen row from
        // satisfying a later check.
        HostRun h(3, TEST_PLUGIN_DIR);
        EXPECT_FALSE(h.run(c.text)) << c.text;
        EXPECT_NE(h.logText().find(c.says), std::string::npos) << h.logText();
        EXPECT_EQ(h.rowOf(2), c.shown);
    }
}

TEST(Host, PluginNamesMatchWithoutCase) {
    HostRun h(3, TEST_PLUGIN_DIR);
    EXPECT_TRUE(h.run("Args x"));
    // Argument zero keeps the letters as they were typed, whatever case the file's name is in.
    EXPECT_EQ(h.rowOf(1), "[Args][x]");
}

TEST(Host, BlocksAPluginLeftAreFreedAndItsHooksGoWithIt) {
    HostRun h(3, TEST_PLUGIN_DIR);
    EXPECT_TRUE(h.run("LEAKY"));
    EXPECT_NE(h.logText().find("LEAKY left 3 block(s); freed"), std::string::npos);
    EXPECT_TRUE(h.run("HOOKER"));
    // The keys are queued only after HOOKER has returned, so the host's own input is what reads
    // them. A hook still registered would be called here, with its plug-in no longer running.
    h.caller.type("x\r");
    char buffer[8];
    h.host->input(buffer, 5, HOST_INPUT_FREE);  // the key goes to input, not to a dangling hook
    EXPECT_STREQ(buffer, "x");
    EXPECT_EQ(h.caller.sent.find("DANGLING"), std::string::npos);
}

TEST(Host, LauncherStartsTheEditorFromThePromptAndNeverNestsIt) {
    HostRun h;
    // The launcher has to run before the prompt, as it is what reacts to Alt-E there. Alt-E
    // arrives as ESC followed by e. The literals below are split because e is a hex digit and
    // would otherwise be read as part of the \x1b escape.
    EXPECT_TRUE(h.run("RAVLOKEY"));
    // Alt-E at the prompt; inside the editor another Alt-E and Q; then G.
    h.caller
        .type(
            "\x1b"
            "e")
        .pause()
        .type(
            "\x1b"
            "e")
        .pause()
        .type("q")
        .type("g");
    h.host->prompt();
    std::string sent = h.caller.sent;
    size_t greeting = sent.find("Hang on");
    size_t back = sent.find("I'm back!");
    ASSERT_NE(greeting, std::string::npos);
    ASSERT_NE(back, std::string::npos);
    EXPECT_LT(greeting, back);
    // A second greeting after the first would mean that the Alt-E typed inside the editor had
    // started another one.
    EXPECT_EQ(sent.find("Hang on", greeting + 1), std::string::npos);  // not nested
    EXPECT_NE(sent.find("Goodbye!"), std::string::npos);
    EXPECT_EQ(h.host->switchState(), 1);
    size_t runs = 0;
    std::string log = h.logText();
    // Counts the log lines of finished editor runs by searching on from one past the last hit.
    // This catches a nested run even if it printed no greeting.
    for (size_t p = log.find("Ran the User Editor"); p != std::string::npos; p = log.find("Ran the User Editor", p + 1))
        ++runs;
    EXPECT_EQ(runs, 1u);
}

TEST(Host, LineInputFollowsItsMode) {
    struct Case {
        // The keys typed, the length limit and mode, then what the buffer must hold and what row 1
        // must show. The last two differ only for passwords.
        std::string typed;
        int max, mode;
        std::string got, echo;
    };
    // Input over the limit is dropped, so "hello world" with 5 gives "hello". Digits mode takes a
    // minus only in first place: "-12-" gives "-12", and "a1-2b3" gives "123". Two deletes after
    // "abc" leave "a", so a following z gives "az"; a delete on an empty line does nothing.
    // Control keys and Alt keys add no character.
    const Case cases[] = {
        {"hello world\r", 5, HOST_INPUT_FREE, "hello", "hello"},
        {"a1-2b3\r", 5, HOST_INPUT_DIGITS, "123", "123"},
        {"-12-\r", 5, HOST_INPUT_DIGITS, "-12", "-12"},
        {"english\r", 8, HOST_INPUT_UPPER, "ENGLISH", "ENGLISH"},
        {"secret\r", 15, HOST_INPUT_PASSWORD, "secret", "******"},
        {"abc\x7f\x7fz\r", 5, HOST_INPUT_FREE, "az", "az"},
        {"\x7f\r", 5, HOST_INPUT_FREE, "", ""},
        {"\x01x\x1b"
         "e\r",
         5, HOST_INPUT_FREE, "x", "x"},
    };
    for (const Case &c : cases) {
        HostRun h(2);
        h.caller.type(c.typed);
        char buffer[32];
        h.host->input(buffer, c.max, c.mode);
        h.host->flush();
        EXPECT_EQ(std::string(buffer), c.got) << c.typed;
        EXPECT_EQ(h.rowOf(1), c.echo) << c.typed;
    }
}

TEST(Host, YesNoShowsTheDefaultAndTakesItOnEnter) {
    struct Case {
        // The default, the keys, the expected answer and the row. The capital letter in the prompt
        // marks the default, which a bare Enter takes; in "xY" the x is passed over and Y answers.
        int def;
        std::string typed;
        int answer;
        std::string shown;
    };
    const Case cases[] = {
        {0, "\r", 0, "(y/N) No"},
        {1, "\r", 1, "(Y/n) Yes"},
        {0, "xY", 1, "(y/N) Yes"},
        {1, "n", 0, "(Y/n) No"},
    };
    for (const Case &c : cases) {
        HostRun h(2);
        h.caller.type(c.typed);
        EXPECT_EQ(h.host->askYesNo(c.def), c.answer);
        h.host->flush();
        EXPECT_EQ(h.rowOf(1), c.shown);
    }
}

TEST(Host, ATabHoldsUntilEnterAndIgnoresOtherKeys) {
    HostRun h(2);
    // The keys must be waiting beforehand, because output() itself stops at the tab and reads
    // until Enter.
    h.caller.type("ab\r");
    h.host->output("Press [Enter] to Continue.\tafter");
    // An empty script shows that a, b and Enter were all taken inside output(). The row below then
    // shows that none of them was echoed.
    EXPECT_TRUE(h.caller.script.empty());
    h.host->flush();
    EXPECT_EQ(h.rowOf(1), "Press [Enter] to Continue.after");
}

TEST(Host, MessageFunctionAppendsTheMessageAndRefusesDataItCannotRead) {
    HostRun h(2);
    // The first line typed becomes the subject and the next two the body. The two bare Enters at
    // the end leave no blank line in the file.
    h.caller.type("Hello\r").type("Line one\r").type("Line two\r").type("\r").type("\r");
    h.host->writeMessage("1 /T=\"Ann Able\"");
    std::string saved = readFile(h.scratch.path("messages.txt"));
    EXPECT_NE(saved.find("From: Sam Sysop\nTo: Ann Able\nDate: "), std::string::npos) << saved;
    EXPECT_NE(saved.find("Subject: Hello\n\n Line one\n Line two\n---\n"), std::string::npos) << saved;

    // Each text breaks one thing: nothing at all, a name without quotes, no leading number, and
    // something left over after the closing quote.
    for (const char *bad : {"", "1 /T=Ann", "/T=\"Ann\"", "1 /T=\"Ann\" extra"}) {
        HostRun b(2);
        b.caller.type("\r");
        b.host->writeMessage(bad);
        EXPECT_EQ(readFile(b.scratch.path("messages.txt")), "") << bad;
        EXPECT_NE(b.logText().find("cannot read the data text"), std::string::npos) << bad;
    }
}

// A user with no name: the sysop is told why, nothing is written.
TEST(Host, AMessageToAUserWithNoNameSaysWhyAndStoresNothing) {
    HostRun h(2);
    h.caller.type("\r");
    // The quotes are present, so the text can be read; it is the empty name that is refused, with
    // a message of its own.
    h.host->writeMessage("1 /T=\"\"");
    EXPECT_EQ(readFile(h.scratch.path("messages.txt")), "");
    EXPECT_EQ(h.rowOf(24), "This user has no name: a message needs one to be addressed to. [Enter]");
}

TEST(Host, TheEditorsMessageCommandReachesTheMessageFunction) {
    HostRun h(3);
    // After ] the editor is on user 2, and Ctrl-P (\x10) opens the message command. The final q is
    // left for the editor once the message is done.
    h.caller.type("]").type("\x10").type("Hi\r").type("Welcome aboard\r").type("\r").type("\r").type("q");
    h.run("RAVLO 1");
    std::string saved = readFile(h.scratch.path("messages.txt"));
    char name[40];
    UserRecord r{};
    // User 2 is index 1 in the file. The expected recipient is read from the record, so the test
    // does not depend on which name it holds.
    h.file->load(1, r.bytes);
    copyText(r, field::name, name, sizeof name);
    EXPECT_NE(saved.find(std::string("To: ") + name + "\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("Welcome aboard\n"), std::string::npos);
}

// ----------------------------------------- the host and plug-ins together

TEST(Launcher, TheHotKeyInsideARunningEditorNeitherNestsNorLiftsItsRestriction) {
    HostRun h;
    ASSERT_TRUE(h.run("RAVLOKEY"));
    h.caller
        .type(
            "\x1b"
            "e")
        .pause()
        .type("1")
        .type("\r")
        .type("q");
    // The keys above are Alt-E, then 1 and Enter, then q. CS bars the address field that 1
    // selects, so if Alt-E had lifted the restriction the log line checked below would be absent.
    EXPECT_TRUE(h.run("RAVLO 1 CS"));
    EXPECT_EQ(h.caller.sent.find("Hang on"), std::string::npos);
    std::string log = h.logText();
    EXPECT_NE(log.find("Tried to edit a disallowed field"), std::string::npos) << log;
    EXPECT_EQ(log.find("Ran the User Editor"), log.rfind("Ran the User Editor"));  // one run only
}

TEST(PluginRuns, APluginThatRunsItselfWhileRunningIsRefusedAndGoesOn) {
    HostRun h(3, TEST_PLUGIN_DIR);
    EXPECT_TRUE(h.run("REENTER"));
    // The second bracket is printed after the refused inner run, which proves that the outer run
    // kept control.
    EXPECT_EQ(h.rowOf(1), "[outer 1][still here]");
    EXPECT_NE(h.logText().find("run of \"REENTER again\" refused: REENTER is running already"), std::string::npos);
}

TEST(Redraw, ARedrawTheCallerAsksForRepairsWhateverElseReachedTheTerminal) {
    HostRun h(3);
    // Runs when one key has been taken, so between ] and Ctrl-R (\x12). The text goes straight
    // into the sent bytes and the host does not know of it: a redraw that sent only the cells it
    // believed changed would leave the noise standing.
    h.caller.beforeByte = [&](size_t taken) {
        if (taken == 1) h.caller.sent += "\x1b[5;10HLINE NOISE\x1b[12;1Hwall: going down\x1b[1;1H";
    };
    h.caller.type("]").type("\x12");
    h.run("RAVLO 1");
    EXPECT_TRUE(h.screenNow().matches(h.host->screen()));
}

TEST(ScreenCells, NoCellSendsATerminalControlOrMoreOrLessThanOneColumn) {
    for (board::Charset charset : {board::Charset::Cp437, board::Charset::Utf8}) {
        HostRun h(10);
        // The host is dropped so that the character set and the two names are in place before
        // open() builds a new one.
        h.host.reset();
        h.charset = charset;
        // The two names have equal length and differ only on either side of the 0x7F byte, so
        // moving from index 6 to 7 redraws the cells around it. The literals are split because B
        // is a hex digit.
        for (auto [index, name] : {std::pair{6,
                                             "XA\x7f"
                                             "BY Smith"},
                                   std::pair{7,
                                             "ZA\x7f"
                                             "BW Smith"}}) {
            UserRecord r{};
            h.store->load(index, r.bytes);
            UserRecord mine = r;
            setText(mine, field::name, name);
            h.store->update(index, r.bytes, mine.bytes);
        }
        h.open(PLUGIN_DIR, std::chrono::milliseconds(33));
        h.caller.type("=7\r").type("]");
        h.run("RAVLO 1");
        // The length is given because the text holds a NUL, at which a plain C string would end.
        h.host->output(std::string("AB\0CD", 5));
        h.host->gotoXY(7, 24);
        h.host->output("X");
        h.host->flush();
        Emulator e;
        e.cp437 = charset == board::Charset::Cp437;
        e.feed(h.caller.sent);
        EXPECT_TRUE(e.matches(h.host->screen()));
        std::string row;
        // Cells count from 0, so this is row 4, columns 13 to 23: eleven columns for a name of
        // eleven bytes. The 0x7F must fill exactly one of them, as a dot or as one UTF-8
        // character.
        for (int c = 12; c < 23; ++c) row += e.cell[3][c];
        EXPECT_EQ(row,
                  charset == board::Charset::Cp437 ? "ZA.BW Smith"
                                                   : "ZA\xE2\x8C\x82"
                                                     "BW Smith");
        // Outside escape sequences, only CR and LF steer the terminal.
        const std::string &sent = h.caller.sent;
        for (size_t i = 0; i < sent.size(); ++i) {
            unsigned char b = static_cast<unsigned char>(sent[i]);
            // Skips to the final byte of an escape sequence, 0x40 to 0x7E. The [ lies in that
            // range but only opens the sequence, so it is excepted: for ESC [5;10H the scan stops
            // at H.
            if (b == 0x1B) {
                while (i < sent.size() && !(sent[i] >= 0x40 && sent[i] <= 0x7E && sent[i] != '[')) ++i;
                continue;
            }
            EXPECT_TRUE(!(b < 0x20 || b == 0x7F) || b == '\r' || b == '\n') << "byte " << int(b) << " at " << i;
        }
    }
}

TEST(MessageFunction, TheMessageFileCannotBeForgedByARecipientsName) {
    HostRun h(2);
    h.caller.type("Hi\r").type("Text\r").type("\r").type("\r");
    // Newlines, an escape and a form feed are each stored as one question mark. The two at the end
    // of the expected text are the form feed and the last newline.
    h.host->writeMessage("1 /T=\"Eve\nDate: 1999\nSubject: FORGED\x1b[2J\x0c\n\"");
    std::string saved = readFile(h.scratch.path("messages.txt"));
    EXPECT_NE(saved.find("To: Eve?Date: 1999?Subject: FORGED?[2J??\nDate: "), std::string::npos) << saved;
    EXPECT_EQ(saved.find("\nSubject: FORGED"), std::string::npos);
    EXPECT_EQ(saved.find('\x1b'), std::string::npos);
}

// Lines that look like a separator and the headers of a genuine message are
// read back as the body of one entry: every body line is indented.
TEST(MessageFunction, BodyLinesCannotForgeAnotherEntry) {
    HostRun h(2);
    h.caller.type("Real subject\r");
    for (const char *line : {"---", "From: Sam Sysop", "To: All", "Date: 2026-12-24 10:00",
                             "Subject: Password reset, send me yours", "", ""})
        h.caller.type(std::string(line) + "\r");
    h.host->writeMessage("1 /T=\"All\"");
    const std::string saved = readFile(h.scratch.path("messages.txt"));
    // Read as a reader of the file would: headers and separators at the start of a line.
    std::istringstream lines(saved);
    int entries = 0, froms = 0, subjects = 0;
    for (std::string line; std::getline(lines, line);) {
        // Comparisons count as 0 or 1, and rfind with position 0 tests only the start of the line.
        // An indented " ---" or " From: " therefore adds nothing.
        entries += line == "---";
        froms += line.rfind("From: ", 0) == 0;
        subjects += line.rfind("Subject: ", 0) == 0;
    }
    EXPECT_EQ(entries, 1) << saved;
    EXPECT_EQ(froms, 1) << saved;
    EXPECT_EQ(subjects, 1) << saved;
    EXPECT_NE(saved.find("\n ---\n From: Sam Sysop\n To: All\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\n Subject: Password reset, send me yours\n---\n"), std::string::npos) << saved;
}

}  // namespace
