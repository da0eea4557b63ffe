// Code page 437, the character set the plug-ins print in.
#pragma once

#include <cstdint>
#include <string>

namespace board {

// The UTF-8 text of a CP437 byte, as a DOS screen showed it: always one
// column (byte 0 shows as a blank).
const char *cp437ToUtf8(unsigned char byte);

// The CP437 byte of a Unicode code point, or -1 when CP437 has none.
int unicodeToCp437(uint32_t codePoint);

}  // namespace board
