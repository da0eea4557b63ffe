/*
 * Drives the editor's start and its refusal of a field against a scripted host, then checks what
 * the host recorded. Keys are queued before the call, since the code under test reads them as it
 * runs; afterwards the tests compare log lines, allocations, printed text and screen rows. What
 * the start decided is read from the global editor state once the run has returned.
 */
#include <gtest/gtest.h>

#include "editor/editor_main.h"
#include "editor/restricted_mode.h"
#include "editor/editor_state.h"
#include "tests/support/plugin_fixture.h"

using namespace testhost;

namespace {

// The name at the front comes from the live record, so a test that changes that name cannot
// compare against this line.
const LogLine kRanLine{0, "User 1 Ran the User Editor!"};

// The main screen ends on q; every run that gets that far needs one.
TestHost &toMainScreenAndOut(TestHost &host) { return host.keys("q"); }

TEST(EditorStart, LogsTheRunTakesTwoBuffersAndGivesThemBack) {
    TestHost host;
    toMainScreenAndOut(host);
    EXPECT_EQ(host.run(), 0);
    ASSERT_FALSE(host.logs.empty());
    EXPECT_EQ(host.logs.front(), kRanLine);
    // The order matters: the run is logged before either buffer is asked for, so a start that ends
    // early still leaves its line.
    EXPECT_EQ(host.calls[0], "log 0");
    EXPECT_EQ(host.calls[1], "alloc 1 1500");
    EXPECT_EQ(host.calls[2], "alloc 1 1500");
    EXPECT_EQ(host.liveBlocks(), 0);
    EXPECT_EQ(editor.userCount, 10);
}

TEST(EditorStart, RefusesATerminalWithoutAnsiOrAvatar) {
    TestHost host;
    // Every bit but these three is set, so no other setting can stand in for a terminal bit.
    writeField(host.live, field::settings, ~(settingsBit::ansi | settingsBit::avatar | settingsBit::avatarPlus));
    host.screen.gotoXY(5, 3);
    host.enter();  // the prompt's hold
    EXPECT_EQ(host.run(), 0);
    EXPECT_EQ(host.logs, std::vector<LogLine>{kRanLine});
    EXPECT_EQ(host.allocations, 0);
    EXPECT_TRUE(host.loads.empty());
    // The literal is split after \x03 because E is a hex digit: joined, the escape would swallow
    // it.
    EXPECT_EQ(host.printed,
              "\nSorry, The Quorvane User Editor requires ANSI or AVATAR.\n\n"
              "\x07Press [\x03"
              "Enter\x07] to Continue.\t");
    // At the cursor: nothing cleared, the message on the row after (5,3).
    EXPECT_EQ(host.screen.rowText(4, true), "Sorry, The Quorvane User Editor requires ANSI or AVATAR.");
    EXPECT_EQ(host.screen.rowText(22, true), "Press [Enter] to Continue.");
}

TEST(EditorStart, AnyOneTerminalBitIsEnough) {
    for (uint32_t bit : {settingsBit::ansi, settingsBit::avatar, settingsBit::avatarPlus}) {
        TestHost host;
        writeField(host.live, field::settings, bit);
        toMainScreenAndOut(host);
        host.run();
        // Two allocations show the start got past the terminal check, as a refusal there makes
        // none.
        EXPECT_EQ(host.allocations, 2) << bit;
    }
}

TEST(EditorStart, OutOfMemoryOnEitherBufferClearsTellsLogsAndShowsNoScreen) {
    // Failing the second request is the harder case: the first buffer is already held and must
    // still be given back.
    for (int failing : {1, 2}) {
        SCOPED_TRACE(failing);
        TestHost host;
        host.failAllocationAt = failing;
        host.enter();
        EXPECT_EQ(host.run(), 0);
        EXPECT_EQ(host.printed,
                  "\x0cInsufficient memory to run PEX!\n\x07Press [\x03"
                  "Enter\x07] to Continue.\t");
        EXPECT_EQ(host.screen.rowText(1, true), "Insufficient memory to run PEX!");
        EXPECT_EQ(host.screen.at(1, 1).color, 1);
        ASSERT_EQ(host.logs.size(), 2u);
        EXPECT_EQ(host.logs[1], (LogLine{0, "User 1: Not Enough Memory to run User Editor!"}));
        EXPECT_TRUE(host.loads.empty());
        EXPECT_EQ(host.liveBlocks(), 0);
    }
}

TEST(EditorStart, OptionWordsAreFoundAnywhereInTheFirst198Characters) {
    struct Case {
        std::vector<std::string> args;
        int showPrivate;
        int allowBecome;
    };
    // Index 199 is the 200th character, just out of reach; below, index 196 puts CS on characters
    // 197 and 198, the last two read.
    std::string at200(250, 'x');
    at200.replace(199, 2, "CS");
    std::string at197(250, 'x');
    at197.replace(196, 2, "CS");
    // CS in either case turns showPrivate off and BC turns allowBecome on; ABCS does both, the two
    // words sharing its C.
    const Case cases[] = {
        {{"RAVLO", "1"}, 1, 0},         {{"RAVLO"}, 1, 0},
        {{"RAVLO", "1", "cs"}, 0, 0},   {{"RAVLO", "1", "XBCX"}, 1, 1},
        {{"RAVLO", "1", "ABCS"}, 0, 1}, {{"RAVLO", "1", at200}, 1, 0},
        {{"RAVLO", "1", at197}, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.back().substr(0, 20));
        TestHost host;
        toMainScreenAndOut(host);
        host.run(c.args);
        EXPECT_EQ(editor.showPrivate, c.showPrivate);
        EXPECT_EQ(editor.allowBecome, c.allowBecome);
        EXPECT_LE(std::string(editor.optionText).size(), 198u);
    }
}

TEST(EditorStart, RefusalShowsTheMessageLogsTheOperatorAndWaits) {
    TestHost host;
    // The refusal is called directly, without a run, so the host has to be attached first.
    attachPlugin(host);
    host.enter();
    refuseDisallowedField();
    EXPECT_EQ(host.screen.rowText(20, true), "You cannot edit this field.");
    EXPECT_EQ(host.screen.at(1, 20).color, 1);
    EXPECT_EQ(host.screen.rowText(22, true), "Press [Enter] to Continue.");
    EXPECT_EQ(host.logs, (std::vector<LogLine>{{0, "User 1 Tried to edit a disallowed field in the User Editor!"}}));
    EXPECT_TRUE(host.stores.empty());
    // The queued Enter was used up, so the refusal did wait for it.
    EXPECT_TRUE(host.scriptDone());
}

TEST(EditorStart, AnOperatorNameWithoutTerminatorIsLoggedNoFurtherThanTheField) {
    TestHost host;
    // All 36 bytes are filled, leaving no zero; a read past them would put extra text before "
    // Ran".
    for (int i = 0; i < 36; ++i) host.live.bytes[field::name.offset + i] = 'N';
    toMainScreenAndOut(host);
    host.run();
    EXPECT_EQ(host.logs.front().text, std::string(36, 'N') + " Ran the User Editor!");
}

}  // namespace
