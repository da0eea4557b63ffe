/*
 * Checks the fixed parts of the editor's screen on the test host: frame, status lines, masked
 * values, clearing and the help page. The fixture attaches a host before a test's body runs, the
 * drawing functions then write to that host, and the tests read cells and colours back from its
 * screen model. For masked values the raw text in host.printed is compared instead, since colour
 * bytes take no cell on the screen.
 */
#include <gtest/gtest.h>

#include "editor/screen_kit.h"
#include "tests/support/plugin_fixture.h"

using namespace testhost;

namespace {

// Rules are 79 characters wide, one short of the 80-column row, so the last cell stays blank.
const std::string kRule(79, '\xC4');

class ScreenKit : public ::testing::Test {
  protected:
    void SetUp() override { attachPlugin(host); }
    TestHost host;
};

TEST_F(ScreenKit, FrameDrawsRulesTitleAndLeavesTheRestEmpty) {
    drawFrameTop();
    drawFrameBottom();
    for (int row : {1, 3, 19, 23}) {
        EXPECT_EQ(host.screen.rowText(row), kRule + " ") << row;
        EXPECT_EQ(host.screen.at(1, row).color, 4);
    }
    EXPECT_EQ(host.screen.rowText(2),
              std::string(26, '\xB2') + "\xB1 Quorvane User Editor 3.0 \xB1" + std::string(25, '\xB2') + " ");
    // Column 26 is the last dark block and 27 the light one; a space follows, so the title's first
    // letter is at 29 and its trailing space at 53.
    EXPECT_EQ(host.screen.at(26, 2).color, 4);
    EXPECT_EQ(host.screen.at(29, 2).color, 7);  // the title
    EXPECT_EQ(host.screen.at(54, 2).color, 4);  // the light block after it
    for (int row = 4; row <= 18; ++row) EXPECT_EQ(host.screen.rowText(row, true), "") << row;
    for (int row = 20; row <= 22; ++row) EXPECT_EQ(host.screen.rowText(row, true), "") << row;
    EXPECT_EQ(host.screen.cursorColumn(), 1);
    EXPECT_EQ(host.screen.cursorRow(), 24);
    EXPECT_EQ(host.screen.color(), 7);
}

TEST_F(ScreenKit, ShowStatusMovesOnlyForLines1To3AndPrintsTextAsData) {
    showStatus(2, 1, "Wipe User? Are 100% absolutely positively sure? ");
    EXPECT_EQ(host.screen.rowText(21, true), "Wipe User? Are 100% absolutely positively sure?");
    EXPECT_EQ(host.screen.at(1, 21).color, 1);
    for (int16_t line : {0, 4}) {
        host.screen.gotoXY(10, 5);
        showStatus(line, 3, "here");
        EXPECT_EQ(host.screen.textAt(10, 5, 4), "here");
        EXPECT_EQ(host.screen.at(10, 5).color, 3);
        host.screen.clear();
    }
    EXPECT_EQ(host.screen.color(), 3);  // the colour stays selected
}

TEST_F(ScreenKit, StatusNumberFollowsSearchingOnRow20) {
    showStatus(1, 7, "Searching... ");
    // The first argument is the number of columns to skip: the text before it is 13 characters
    // long, so the number starts in column 14.
    printStatusNumber(13, 1234);
    printStatusNumber(13, 99);
    EXPECT_EQ(host.screen.rowText(20, true), "Searching... 9934");  // overwritten in place, as the editor does
    printStatusNumber(13, -5);
    EXPECT_EQ(host.screen.textAt(14, 20, 2), "-5");
}

TEST_F(ScreenKit, MaskedValuesAreBlocksInColour5ThenALineEndOrTwoSpaces) {
    struct Case {
        int16_t count, endLine;
        std::string bytes;
    };
    const Case cases[] = {
        {16, 1,
         [] {
             std::string s;
             for (int i = 0; i < 16; ++i) s += "\x05\xFE";
             return s + "\n";
         }()},
        {25, 0,
         [] {
             std::string s;
             for (int i = 0; i < 25; ++i) s += "\x05\xFE";
             return s + "  ";
         }()},
        {0, 1, "\n"},
    };
    for (const Case &c : cases) {
        host.printed.clear();
        printMasked(c.count, c.endLine);
        EXPECT_EQ(host.printed, c.bytes) << c.count;
    }
}

// clearWorkArea stops at column 78, so the last two cells of rows 4 to 18 keep their marks;
// clearStatusLines blanks rows 20 to 22 over the full width.
TEST_F(ScreenKit, ClearingBlanksExactlyTheWorkAreaAndTheStatusLines) {
    for (int row = 1; row <= 24; ++row) {
        host.screen.gotoXY(1, row);
        host.screen.write(std::string(80, '#'));
    }
    clearWorkArea();
    clearStatusLines();
    for (int row = 1; row <= 24; ++row) {
        std::string expected = std::string(80, '#');
        if (row >= 4 && row <= 18) expected = std::string(78, ' ') + "##";
        if (row >= 20 && row <= 22) expected = std::string(80, ' ');
        EXPECT_EQ(host.screen.rowText(row), expected) << row;
    }
}

TEST_F(ScreenKit, HelpScreenListsTheCommandsWaitsForEnterThenBlanksTheWorkArea) {
    // Queued before the call, because showHelpScreen waits for its Enter before it returns.
    host.enter();
    showStatus(1, 1, "old status");
    board::ScreenModel atHold;  // the screen while the host holds for Enter
    // Copies the screen at the moment a key is asked for; once the call returns the help text is
    // gone, so it can be checked only in this copy.
    host.beforeKey = [&](int) { atHold = host.screen; };
    showHelpScreen();
    EXPECT_TRUE(host.scriptDone());
    EXPECT_EQ(atHold.rowText(4, true), "       Quorvane User Editor 3.0 Standard Release");
    EXPECT_EQ(atHold.rowText(5, true), "            Compiled Jan. 3, 1996");
    EXPECT_EQ(atHold.at(13, 5).color, 1);
    EXPECT_EQ(atHold.rowText(6, true), "");
    EXPECT_EQ(atHold.rowText(7, true), "          [    - Previous User.       ]    - Next User.");
    EXPECT_EQ(atHold.rowText(8, true), "        CTRL-P - Message to User.     =    - Jump to User#");
    EXPECT_EQ(atHold.rowText(9, true), "        CTRL-B - First User.        CTRL-E - Last User.");
    EXPECT_EQ(atHold.rowText(10, true), "        CTRL-U - Search Userfile.   CTRL-N - Repeat Search.");
    EXPECT_EQ(atHold.rowText(11, true), "        CTRL-D - Delete User.       CTRL-W - Wipe User");
    EXPECT_EQ(atHold.rowText(12, true), "        CTRL-Z - Become User.       CTRL-C - Clone User.");
    EXPECT_EQ(atHold.rowText(13, true), "        CTRL-A - Append Record.     CTRL-R - Redraw Screen.");
    EXPECT_NE(atHold.rowText(14, true), "");
    EXPECT_EQ(atHold.at(9, 8).color, 7);  // key
    EXPECT_EQ(atHold.at(16, 8).color, 6);  // dash
    EXPECT_EQ(atHold.at(18, 8).color, 5);  // description
    EXPECT_EQ(atHold.rowText(20, true), "");
    EXPECT_EQ(atHold.rowText(22, true), "Press [Enter] to Continue.");
    // After Enter: the work area is blank, the prompt stays until the next pass.
    for (int row = 4; row <= 18; ++row) EXPECT_EQ(host.screen.rowText(row, true), "") << row;
    EXPECT_EQ(host.screen.rowText(21, true), "");
    EXPECT_EQ(host.screen.rowText(22, true), "Press [Enter] to Continue.");
}

}  // namespace
