// Turns the caller's bytes into 16-bit PC key codes: scan code in the high
// byte, character in the low byte (Alt-E is 0x1200, e is 0x1265).
#pragma once

#include <cstdint>

#include "board/terminal/caller.h"

namespace board {

class KeyReader {
  public:
    // How long an ESC waits for the rest of a sequence before it stands alone.
    static constexpr int kEscapeWaitMs = 40;

    KeyReader(Caller &caller, bool utf8) : caller_(caller), utf8_(utf8) {}

    // Blocks until the caller types a key (or kNoticeKey, when the line
    // has lines for the caller and the host asked to hear of them).
    uint16_t next();
    static constexpr uint16_t kNoticeKey = 0xFFFF;

  private:
    int byte(int timeoutMs);
    uint16_t decodeUtf8(int lead);

    Caller &caller_;
    bool utf8_;
    int pushedBack_ = -1;
};

// Scan code of a PC keyboard for a character (0 when it has none).
uint8_t scanCodeOf(int character);

}  // namespace board
