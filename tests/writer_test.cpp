/*
 * Checks the bytes TerminalWriter emits against the ScreenModel they came from. The model is
 * edited, the writer renders it, and either an Emulator replays the bytes for comparison or the
 * string is inspected directly. A writer carries state from one render to the next, so the order
 * of renders matters.
 */
#include <gtest/gtest.h>

#include <random>

#include "tests/support/emulator.h"

namespace {

using board::ScreenModel;
using board::TerminalWriter;
using boardtest::Emulator;

TEST(TerminalWriter, WhatTheTerminalShowsFollowsTheModelThroughRandomFrames) {
    for (auto charset : {board::Charset::Utf8, board::Charset::Cp437}) {
        // The fixed seed repeats the same edits for both charsets, so a failing frame number can
        // be reproduced.
        std::mt19937 dice(7);
        ScreenModel model;
        TerminalWriter writer(charset);
        Emulator terminal;
        terminal.cp437 = charset == board::Charset::Cp437;
        const std::string glyphs = std::string("abc XYZ 123 ") + "\xC4\xB2\xB1\xFE\x11" + "\x82";
        for (int frame = 0; frame < 400; ++frame) {
            int edits = 1 + static_cast<int>(dice() % 6);
            for (int e = 0; e < edits; ++e) {
                switch (dice() % 10) {
                case 0: model.clearToEndOfLine(); break;
                case 1:
                    if (dice() % 8 == 0) model.write("\x0c");
                    break;
                case 2: model.write("\n"); break;
                default: {
                    model.gotoXY(1 + static_cast<int>(dice() % 80), 1 + static_cast<int>(dice() % 23));
                    // The text opens with one byte from 1 to 7, a colour code, then up to 29
                    // glyphs, which may run past column 80.
                    std::string text(1, static_cast<char>(1 + dice() % 7));
                    for (int n = static_cast<int>(dice() % 30); n > 0; --n) text += glyphs[dice() % glyphs.size()];
                    model.write(text);
                }
                }
            }
            // The emulator is never reset between frames, so a cell missed by one render stays
            // wrong and shows up here.
            terminal.feed(writer.render(model));
            ASSERT_TRUE(terminal.matches(model)) << "frame " << frame;
        }
    }
}

TEST(TerminalWriter, AnUnchangedScreenCostsNothingAndOneCellCostsLittle) {
    ScreenModel model;
    TerminalWriter writer(board::Charset::Utf8);
    model.gotoXY(1, 4);
    model.write("\x07[\x03N\x07] Name  : \x06Ann Example");
    // Discarded output: this call only sets the baseline for the next one.
    writer.render(model);
    // The editor's next pass prints the same text again: nothing goes out.
    model.gotoXY(1, 4);
    model.write("\x07[\x03N\x07] Name  : \x06Ann Example");
    EXPECT_EQ(writer.render(model), "");
    // Column 13 holds the A of "Ann": "[N] Name  : " fills 12 cells, as colour bytes take none.
    model.gotoXY(13, 4);
    // The literal is split because "\x06B" would parse as the single byte 0x6B.
    model.write(
        "\x06"
        "B");
    std::string bytes = writer.render(model);
    EXPECT_LE(bytes.size(), 20u) << bytes;  // a move, a colour, the cell
    EXPECT_NE(bytes.find('B'), std::string::npos);
}

TEST(TerminalWriter, NeverLeavesTheCursorWaitingToWrapIntoTheNextRow) {
    ScreenModel model;
    TerminalWriter writer(board::Charset::Utf8);
    Emulator terminal;
    model.gotoXY(1, 5);
    model.write(std::string(80, 'x') + "overflow");  // the model drops what runs past column 80
    model.gotoXY(1, 6);
    model.write("next");
    terminal.feed(writer.render(model));
    EXPECT_TRUE(terminal.matches(model));
    // Emulator cells count from zero, so row 6, column 1 is cell[5][0].
    EXPECT_EQ(terminal.cell[5][0], "n");
}

TEST(TerminalWriter, GraphicsGoOutAsUnicodeOrAsRawCp437) {
    ScreenModel model;
    model.write("\xC4\xB2\xFE");
    TerminalWriter utf8(board::Charset::Utf8), cp437(board::Charset::Cp437);
    // The three glyphs must be adjacent in the output, with no move or colour between them.
    EXPECT_NE(utf8.render(model).find("\xE2\x94\x80\xE2\x96\x93\xE2\x96\xA0"), std::string::npos);  // ─▓■
    EXPECT_NE(cp437.render(model).find("\xC4\xB2\xFE"), std::string::npos);
}

}  // namespace
