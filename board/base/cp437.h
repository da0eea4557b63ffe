// Code page 437, the character set the plug-ins print in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace board {

// What a caller's terminal shows: UTF-8, or raw CP437 bytes (the BBS way).
enum class Charset { Utf8, Cp437 };

// The UTF-8 text of a CP437 byte, as a DOS screen showed it: always one
// column (byte 0 shows as a blank).
const char *cp437ToUtf8(unsigned char byte);

// The CP437 byte of a Unicode code point, or -1 when CP437 has none.
int unicodeToCp437(uint32_t codePoint);

// The record's bytes as a CP437 text -> UTF-8, and back (false: a character
// CP437 has not).
std::string cp437Text(const std::string &bytes);
bool fromUtf8(const std::string &utf8, std::string &bytes);
// The same for a text to show: a character CP437 has not (or a byte that
// is no UTF-8) becomes '?'.
std::string toCp437(std::string_view utf8);

}  // namespace board
