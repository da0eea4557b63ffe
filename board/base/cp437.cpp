/*
 * Converts text between CP437 and UTF-8 from a single table of 256 glyphs. Going to UTF-8 is a
 * plain index into the table; going back uses a map built from that same table on first use, so
 * the two directions agree. Text to be stored and text to be shown share one UTF-8 decoder, which
 * either stops at the first character it cannot convert or puts '?' in its place.
 */
#include "board/base/cp437.h"

#include <unordered_map>

namespace board {
namespace {

// Each entry is one complete string literal, so no escape runs into the next.
// clang-format off
const char *const kGlyphs[256] = {
    " ", "\xE2\x98\xBA", "\xE2\x98\xBB", "\xE2\x99\xA5", "\xE2\x99\xA6", "\xE2\x99\xA3", "\xE2\x99\xA0", "\xE2\x80\xA2",
    "\xE2\x97\x98", "\xE2\x97\x8B", "\xE2\x97\x99", "\xE2\x99\x82", "\xE2\x99\x80", "\xE2\x99\xAA", "\xE2\x99\xAB", "\xE2\x98\xBC",
    "\xE2\x96\xBA", "\xE2\x97\x84", "\xE2\x86\x95", "\xE2\x80\xBC", "\xC2\xB6", "\xC2\xA7", "\xE2\x96\xAC", "\xE2\x86\xA8",
    "\xE2\x86\x91", "\xE2\x86\x93", "\xE2\x86\x92", "\xE2\x86\x90", "\xE2\x88\x9F", "\xE2\x86\x94", "\xE2\x96\xB2", "\xE2\x96\xBC",
    " ", "!", "\"", "#", "$", "%", "&", "'",
    "(", ")", "*", "+", ",", "-", ".", "/",
    "0", "1", "2", "3", "4", "5", "6", "7",
    "8", "9", ":", ";", "<", "=", ">", "?",
    "@", "A", "B", "C", "D", "E", "F", "G",
    "H", "I", "J", "K", "L", "M", "N", "O",
    "P", "Q", "R", "S", "T", "U", "V", "W",
    "X", "Y", "Z", "[", "\\", "]", "^", "_",
    "`", "a", "b", "c", "d", "e", "f", "g",
    "h", "i", "j", "k", "l", "m", "n", "o",
    "p", "q", "r", "s", "t", "u", "v", "w",
    "x", "y", "z", "{", "|", "}", "~", "\xE2\x8C\x82",
    "\xC3\x87", "\xC3\xBC", "\xC3\xA9", "\xC3\xA2", "\xC3\xA4", "\xC3\xA0", "\xC3\xA5", "\xC3\xA7",
    "\xC3\xAA", "\xC3\xAB", "\xC3\xA8", "\xC3\xAF", "\xC3\xAE", "\xC3\xAC", "\xC3\x84", "\xC3\x85",
    "\xC3\x89", "\xC3\xA6", "\xC3\x86", "\xC3\xB4", "\xC3\xB6", "\xC3\xB2", "\xC3\xBB", "\xC3\xB9",
    "\xC3\xBF", "\xC3\x96", "\xC3\x9C", "\xC2\xA2", "\xC2\xA3", "\xC2\xA5", "\xE2\x82\xA7", "\xC6\x92",
    "\xC3\xA1", "\xC3\xAD", "\xC3\xB3", "\xC3\xBA", "\xC3\xB1", "\xC3\x91", "\xC2\xAA", "\xC2\xBA",
    "\xC2\xBF", "\xE2\x8C\x90", "\xC2\xAC", "\xC2\xBD", "\xC2\xBC", "\xC2\xA1", "\xC2\xAB", "\xC2\xBB",
    "\xE2\x96\x91", "\xE2\x96\x92", "\xE2\x96\x93", "\xE2\x94\x82", "\xE2\x94\xA4", "\xE2\x95\xA1", "\xE2\x95\xA2", "\xE2\x95\x96",
    "\xE2\x95\x95", "\xE2\x95\xA3", "\xE2\x95\x91", "\xE2\x95\x97", "\xE2\x95\x9D", "\xE2\x95\x9C", "\xE2\x95\x9B", "\xE2\x94\x90",
    "\xE2\x94\x94", "\xE2\x94\xB4", "\xE2\x94\xAC", "\xE2\x94\x9C", "\xE2\x94\x80", "\xE2\x94\xBC", "\xE2\x95\x9E", "\xE2\x95\x9F",
    "\xE2\x95\x9A", "\xE2\x95\x94", "\xE2\x95\xA9", "\xE2\x95\xA6", "\xE2\x95\xA0", "\xE2\x95\x90", "\xE2\x95\xAC", "\xE2\x95\xA7",
    "\xE2\x95\xA8", "\xE2\x95\xA4", "\xE2\x95\xA5", "\xE2\x95\x99", "\xE2\x95\x98", "\xE2\x95\x92", "\xE2\x95\x93", "\xE2\x95\xAB",
    "\xE2\x95\xAA", "\xE2\x94\x98", "\xE2\x94\x8C", "\xE2\x96\x88", "\xE2\x96\x84", "\xE2\x96\x8C", "\xE2\x96\x90", "\xE2\x96\x80",
    "\xCE\xB1", "\xC3\x9F", "\xCE\x93", "\xCF\x80", "\xCE\xA3", "\xCF\x83", "\xC2\xB5", "\xCF\x84",
    "\xCE\xA6", "\xCE\x98", "\xCE\xA9", "\xCE\xB4", "\xE2\x88\x9E", "\xCF\x86", "\xCE\xB5", "\xE2\x88\xA9",
    "\xE2\x89\xA1", "\xC2\xB1", "\xE2\x89\xA5", "\xE2\x89\xA4", "\xE2\x8C\xA0", "\xE2\x8C\xA1", "\xC3\xB7", "\xE2\x89\x88",
    "\xC2\xB0", "\xE2\x88\x99", "\xC2\xB7", "\xE2\x88\x9A", "\xE2\x81\xBF", "\xC2\xB2", "\xE2\x96\xA0", "\xC2\xA0",
};
// clang-format on

}  // namespace

// An unsigned char cannot index past the 256 entries. The pointer is to a string literal, so it
// stays valid and is not to be freed.
const char *cp437ToUtf8(unsigned char byte) { return kGlyphs[byte]; }

int unicodeToCp437(uint32_t codePoint) {
    // Built once, on the first call; the language makes that initialisation happen once even when
    // threads race to it.
    static const std::unordered_map<uint32_t, int> reverse = [] {
        std::unordered_map<uint32_t, int> m;
        // Starts at 1 because bytes 0 and 32 both show as a blank and emplace keeps the first
        // entry: from 0, a space would convert to byte 0.
        for (int b = 1; b < 256; ++b) {
            const auto *p = reinterpret_cast<const unsigned char *>(kGlyphs[b]);
            uint32_t cp = p[0];
            // The lead byte tells how many continuation bytes follow.
            int extra = p[0] >= 0xF0 ? 3 : p[0] >= 0xE0 ? 2 : p[0] >= 0xC0 ? 1 : 0;
            // Strips the length marker from the lead byte. For C3 87, extra is 1 and the mask
            // 0x1F, leaving 3; adding the six bits of 87 gives U+00C7, which maps to byte 0x80.
            if (extra) cp &= 0x3Fu >> extra;
            for (int i = 1; i <= extra; ++i) cp = (cp << 6) | (p[i] & 0x3Fu);
            m.emplace(cp, b);
        }
        return m;
    }();
    auto it = reverse.find(codePoint);
    return it == reverse.end() ? -1 : it->second;
}

std::string cp437Text(const std::string &bytes) {
    std::string out;
    // Bytes 0x20 to 0x7E are copied as they are and the rest go through the table, control bytes
    // included: byte 1 becomes the three bytes E2 98 BA. Byte 0 becomes a blank, so it does not
    // survive a round trip.
    for (unsigned char b : bytes)
        out += b < 0x80 && b >= 0x20 && b != 0x7F ? std::string(1, static_cast<char>(b)) : std::string(cp437ToUtf8(b));
    return out;
}

namespace {

// UTF-8 to CP437; `lossy`: what cannot be, '?', else false at the first.
bool toCp437Bytes(std::string_view utf8, std::string &bytes, bool lossy) {
    // Earlier contents are dropped, and after a false return the string holds what was converted
    // before the failure.
    bytes.clear();
    for (size_t i = 0; i < utf8.size();) {
        unsigned char b = static_cast<unsigned char>(utf8[i]);
        if (b < 0x80) {
            // Zero is refused or replaced, so the result never holds a zero byte.
            if (b == 0 && !lossy) return false;
            // Other ASCII bytes skip the map, so a newline stays 0x0A although the table has a
            // glyph for that position.
            bytes += b == 0 ? '?' : static_cast<char>(b);
            ++i;
            continue;
        }
        // -1 marks a continuation byte standing where a lead byte belongs.
        int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
        uint32_t cp = 0;
        // The last continuation byte must lie inside the text; a sequence cut off by the end is
        // not whole.
        bool whole = extra > 0 && i + static_cast<size_t>(extra) < utf8.size();
        if (whole) {
            cp = b & (0x3Fu >> extra);
            for (int k = 1; k <= extra && whole; ++k) {
                unsigned char c = static_cast<unsigned char>(utf8[i + static_cast<size_t>(k)]);
                // Each continuation byte must have the form 10xxxxxx; the first that has not ends
                // the loop.
                whole = (c & 0xC0) == 0x80;
                cp = (cp << 6) | (c & 0x3F);
            }
        }
        const int ch = whole ? unicodeToCp437(cp) : -1;
        if (ch <= 0 && !lossy) return false;
        bytes += ch <= 0 ? '?' : static_cast<char>(ch);
        // A complete sequence is passed over as one, so a euro sign, which CP437 lacks, gives a
        // single '?'. A broken one moves on by one byte, so E2 82 at the end of the text gives
        // two.
        i += whole ? static_cast<size_t>(extra) + 1 : 1;
    }
    return true;
}

}  // namespace

bool fromUtf8(const std::string &utf8, std::string &bytes) { return toCp437Bytes(utf8, bytes, false); }

// The result of the call can be ignored, since the lossy mode never returns false.
std::string toCp437(std::string_view utf8) {
    std::string bytes;
    toCp437Bytes(utf8, bytes, true);
    return bytes;
}

}  // namespace board
