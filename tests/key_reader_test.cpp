// The key reader: the bytes a caller sends become PC key codes.
#include <gtest/gtest.h>

#include "board/terminal/key_reader.h"
#include "tests/support/emulator.h"

namespace {

TEST(KeyReader, BytesBecomePcKeyCodes) {
    struct Case {
        std::vector<int> bytes;
        std::vector<uint16_t> codes;
    };
    const int P = boardtest::ScriptCaller::kPause;
    const Case cases[] = {
        {{'e'}, {0x1265}},
        {{'E'}, {0x1245}},
        {{0x1B, 'e'}, {0x1200}},  // Alt-E as today's terminals send it
        {{0x1B, 'E'}, {0x1200}},
        {{0x00, 0x12}, {0x1200}},  // DoorWay
        {{0x1B, P, 'q'}, {0x011B, 0x1071}},  // a lone ESC, then q
        {{0x1B, '[', 'A', 'x'}, {0x2D78}},  // an arrow key is swallowed whole
        {{0x1B, '[', '1', ';', '5', 'C', 'y'}, {0x1579}},
        {{'\r'}, {0x1C0D}},
        {{'\n'}, {0x1C0D}},
        {{0x7F}, {0x0E08}},
        {{0x08}, {0x0E08}},
        {{0x15}, {0x1615}},  // Ctrl-U
        {{0xC3, 0xA9}, {0x0082}},  // é in UTF-8 is CP437 0x82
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

}  // namespace
