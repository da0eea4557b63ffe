/*
 * Builds each key code from one or more bytes of the line. next() takes its bytes through byte(),
 * and the first one picks the path: an ESC sequence, NUL plus a scan code, UTF-8, or a plain
 * character. Sequences nothing uses and UTF-8 that gives no character are dropped, and the loop
 * waits for the next key.
 */
#include "board/terminal/key_reader.h"

#include "board/base/cp437.h"

namespace board {

uint8_t scanCodeOf(int c) {
    static const uint8_t letters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
                                        0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    static const uint8_t digits[10] = {0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};
    if (c >= 'a' && c <= 'z') return letters[c - 'a'];
    if (c >= 'A' && c <= 'Z') return letters[c - 'A'];
    // Backspace, Tab and Enter share codes with Ctrl-H, Ctrl-I and Ctrl-M, so they are left to the
    // switch. Ctrl-E is 5 and takes letters[4], 0x12.
    if (c >= 1 && c <= 26 && c != 8 && c != 9 && c != 13) return letters[c - 1];  // Ctrl-letters
    if (c >= '0' && c <= '9') return digits[c - '0'];
    switch (c) {
    case 13: return 0x1C;
    case 8: return 0x0E;
    case 9: return 0x0F;
    case 27: return 0x01;
    case ' ': return 0x39;
    case '[': return 0x1A;
    case ']': return 0x1B;
    case '=': return 0x0D;
    case '-': return 0x0C;
    case '?':
    case '/': return 0x35;
    default: return 0;
    }
}

int KeyReader::byte(int timeoutMs) {
    // One slot is enough: a byte is put back only after the slot was emptied by reading it.
    if (pushedBack_ >= 0) {
        int b = pushedBack_;
        pushedBack_ = -1;
        return b;
    }
    return caller_.readByte(timeoutMs);
}

uint16_t KeyReader::decodeUtf8(int lead) {
    int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    if (extra == 0) return 0;  // a stray continuation byte
    // The mask keeps the payload of the lead byte: 0xC3 gives 3, and a following 0xA9 makes (3 <<
    // 6) | 0x29 = 0xE9.
    uint32_t cp = static_cast<uint32_t>(lead) & (0x3Fu >> extra);
    for (int i = 0; i < extra; ++i) {
        int b = byte(kEscapeWaitMs);
        if (b < 0 || (b & 0xC0) != 0x80) {
            // The byte that broke the sequence may be a key of its own, so next() gets to see it.
            if (b >= 0) pushedBack_ = b;
            return 0;
        }
        cp = (cp << 6) | (static_cast<uint32_t>(b) & 0x3F);
    }
    int c = unicodeToCp437(cp);
    return c > 0 ? static_cast<uint16_t>(c) : 0;
}

uint16_t KeyReader::next() {
    for (;;) {
        int b = byte(-1);
        if (b == Caller::kNotice) return kNoticeKey;
        if (b == 0x1B) {
            int n = byte(kEscapeWaitMs);
            if (n < 0) return static_cast<uint16_t>(scanCodeOf(27) << 8 | 27);
            // In ESC [ [ A the second '[' lies in the final range 0x40-0x7E but must not end the
            // sequence, or the A would arrive as typed.
            if (n == '[' || n == 'O') {
                // A cursor or function key: nothing here uses them; swallow it whole.
                for (int f = byte(kEscapeWaitMs); f >= 0 && !(f >= 0x40 && f <= 0x7E && !(n == '[' && f == '['));
                     f = byte(kEscapeWaitMs)) {}
                continue;
            }
            // The first ESC stands alone; the second may begin a sequence.
            if (n == 0x1B) {
                pushedBack_ = n;
                return static_cast<uint16_t>(scanCodeOf(27) << 8 | 27);
            }
            return static_cast<uint16_t>(scanCodeOf(n) << 8);  // Alt: scan code, no character
        }
        if (b == 0) {  // DoorWay: NUL, then the scan code
            int scan = byte(kEscapeWaitMs);
            if (scan < 0) continue;
            return static_cast<uint16_t>(scan << 8);
        }
        if (b == 0x7F) b = 8;
        if (b == '\n') b = 13;
        if (b >= 0x80 && utf8_) {
            uint16_t c = decodeUtf8(b);
            if (c == 0) continue;
            return c;
        }
        return static_cast<uint16_t>(scanCodeOf(b) << 8 | b);
    }
}

}  // namespace board
