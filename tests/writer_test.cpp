#include <gtest/gtest.h>

#include <random>

#include "board/key_reader.h"
#include "board/options.h"
#include "board/similarity.h"
#include "tests/board_support.h"

namespace {

using board::ScreenModel;
using board::TerminalWriter;
using boardtest::Emulator;

TEST(TerminalWriter, WhatTheTerminalShowsFollowsTheModelThroughRandomFrames) {
    for (auto charset : {board::Charset::Utf8, board::Charset::Cp437}) {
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
                case 1: if (dice() % 8 == 0) model.write("\x0c"); break;
                case 2: model.write("\n"); break;
                default: {
                    model.gotoXY(1 + static_cast<int>(dice() % 80), 1 + static_cast<int>(dice() % 23));
                    std::string text(1, static_cast<char>(1 + dice() % 7));
                    for (int n = static_cast<int>(dice() % 30); n > 0; --n) text += glyphs[dice() % glyphs.size()];
                    model.write(text);
                }
                }
            }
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
    writer.render(model);
    // The editor's next pass prints the same text again: nothing goes out.
    model.gotoXY(1, 4);
    model.write("\x07[\x03N\x07] Name  : \x06Ann Example");
    EXPECT_EQ(writer.render(model), "");
    model.gotoXY(13, 4);
    model.write("\x06" "B");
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
    EXPECT_EQ(terminal.cell[5][0], "n");
}

TEST(TerminalWriter, GraphicsGoOutAsUnicodeOrAsRawCp437) {
    ScreenModel model;
    model.write("\xC4\xB2\xFE");
    TerminalWriter utf8(board::Charset::Utf8), cp437(board::Charset::Cp437);
    EXPECT_NE(utf8.render(model).find("\xE2\x94\x80\xE2\x96\x93\xE2\x96\xA0"), std::string::npos);  // ─▓■
    EXPECT_NE(cp437.render(model).find("\xC4\xB2\xFE"), std::string::npos);
}

// ---------------------------------------------------------------- keys

TEST(KeyReader, BytesBecomePcKeyCodes) {
    struct Case { std::vector<int> bytes; std::vector<uint16_t> codes; };
    const int P = boardtest::ScriptCaller::kPause;
    const Case cases[] = {
        {{'e'}, {0x1265}},
        {{'E'}, {0x1245}},
        {{0x1B, 'e'}, {0x1200}},              // Alt-E as today's terminals send it
        {{0x1B, 'E'}, {0x1200}},
        {{0x00, 0x12}, {0x1200}},             // DoorWay
        {{0x1B, P, 'q'}, {0x011B, 0x1071}},  // a lone ESC, then q
        {{0x1B, '[', 'A', 'x'}, {0x2D78}},    // an arrow key is swallowed whole
        {{0x1B, '[', '1', ';', '5', 'C', 'y'}, {0x1579}},
        {{'\r'}, {0x1C0D}},
        {{'\n'}, {0x1C0D}},
        {{0x7F}, {0x0E08}},
        {{0x08}, {0x0E08}},
        {{0x15}, {0x1615}},                   // Ctrl-U
        {{0xC3, 0xA9}, {0x0082}},             // é in UTF-8 is CP437 0x82
        {{0xE2, 0x82, 0xAC, 'a'}, {0x1E61}},  // € has no CP437 byte: dropped
        {{']'}, {0x1B5D}},
    };
    for (const Case &c : cases) {
        boardtest::ScriptCaller caller;
        for (int b : c.bytes) caller.script.push_back(b);
        board::KeyReader keys(caller, true);
        for (uint16_t want : c.codes) EXPECT_EQ(keys.next(), want) << std::hex << c.bytes[0];
    }
}

TEST(KeyReader, ACallerWhoHangsUpEndsTheWait) {
    boardtest::ScriptCaller caller;
    board::KeyReader keys(caller, true);
    EXPECT_THROW(keys.next(), board::CallerGone);
}

// ------------------------------------------------------------- options

TEST(Options, BadValuesAreOneLineErrors) {
    struct Case { std::vector<const char *> args; const char *error; };
    const Case cases[] = {
        {{"board"}, "--users FILE is required (or --make-demo FILE)"},
        {{"board", "--users"}, "--users needs a value"},
        {{"board", "--users", "u", "--record-size", "940"}, "--record-size takes a number from 941 to 1500"},
        {{"board", "--users", "u", "--record-size", "1501"}, "--record-size takes a number from 941 to 1500"},
        {{"board", "--users", "u", "--operator", "-1"}, "--operator takes a record index from 0"},
        {{"board", "--users", "u", "--operator", "2x"}, "--operator takes a record index from 0"},
        {{"board", "--users", "u", "--charset", "latin1"}, "--charset takes utf8 or cp437"},
        {{"board", "--users", "u", "--frobnicate", "1"}, "unknown option --frobnicate"},
        {{"board", "stray"}, "unexpected argument stray"},
    };
    for (const Case &c : cases) {
        std::vector<char *> argv;
        for (const char *a : c.args) argv.push_back(const_cast<char *>(a));
        auto r = board::parseOptions(static_cast<int>(argv.size()), argv.data());
        ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.error;
        EXPECT_EQ(std::get<std::string>(r), c.error);
    }
}

TEST(Options, FilesBesideTheUserFileByDefault) {
    const char *args[] = {"board", "--users", "/srv/bbs/users.dat", "--run", "RAVLO 1 CS", "--date-order", "1"};
    auto r = board::parseOptions(7, const_cast<char **>(args));
    const auto &o = std::get<board::Options>(r);
    EXPECT_EQ(o.logPath, "/srv/bbs/board.log");
    EXPECT_EQ(o.messagesPath, "/srv/bbs/messages.txt");
    EXPECT_EQ(*o.runText, "RAVLO 1 CS");
    EXPECT_EQ(o.dateOrder, 1);
}

}  // namespace
