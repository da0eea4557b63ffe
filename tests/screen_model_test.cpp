/*
 * Feeds short texts to the screen model of 24 rows by 80 columns and reads the cells back, to fix
 * how control bytes, the cursor and the edges behave. Columns and rows count from 1, and each test
 * starts with a screen of its own.
 */
#include <gtest/gtest.h>

#include "board/terminal/screen_model.h"

namespace {

using board::ScreenModel;

TEST(ScreenModel, ColourBytesTakeNoCellAndColourWhatFollows) {
    ScreenModel s;
    s.write("\x03N\x07] x");
    EXPECT_EQ(s.rowText(1, true), "N] x");
    EXPECT_EQ(s.at(1, 1).color, 3);
    EXPECT_EQ(s.at(2, 1).color, 7);
}

TEST(ScreenModel, ClearNewLineAndGoto) {
    ScreenModel s;
    s.write("abc\ndef");
    EXPECT_EQ(s.rowText(2, true), "def");
    s.gotoXY(5, 10);
    s.write("X");
    EXPECT_EQ(s.at(5, 10).ch, 'X');
    // The form feed clears the screen and sends the cursor home, so Z stands alone in the first of
    // 24 rows.
    s.write("\x0cZ");
    EXPECT_EQ(s.text(), "Z" + std::string(23, '\n'));
}

TEST(ScreenModel, TextPastColumn80IsDroppedNotWrapped) {
    ScreenModel s;
    s.gotoXY(75, 3);
    s.write("0123456789");
    // Columns 75 to 80 take six characters; the other four are lost.
    EXPECT_EQ(s.textAt(75, 3, 6), "012345");
    EXPECT_EQ(s.rowText(4, true), "");
    s.write("\nnext");
    EXPECT_EQ(s.rowText(4, true), "next");
}

TEST(ScreenModel, ClearToEndOfLineStartsAtTheCursor) {
    ScreenModel s;
    s.write(std::string(80, 'x'));
    s.gotoXY(11, 1);
    s.clearToEndOfLine();
    EXPECT_EQ(s.rowText(1, true), std::string(10, 'x'));
}

TEST(ScreenModel, TabHoldsWithTheTextBeforeItShownAndTakesNoCell) {
    ScreenModel s;
    std::string seen;
    s.write("Press\tafter", [&] { seen = s.rowText(1, true); });
    EXPECT_EQ(seen, "Press");
    EXPECT_EQ(s.rowText(1, true), "Pressafter");
}

TEST(ScreenModel, NewLineOnTheLastRowScrolls) {
    ScreenModel s;
    s.write("top");
    s.gotoXY(1, 24);
    s.write("bottom\nnew");
    EXPECT_EQ(s.rowText(23, true), "bottom");
    EXPECT_EQ(s.rowText(24, true), "new");
    EXPECT_EQ(s.rowText(1, true), "");
}

}  // namespace
