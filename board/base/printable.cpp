/*
 * Replaces what could steer a terminal with '?', in one form for UTF-8 and one for CP437. The
 * UTF-8 form decodes a character at a time and copies it whole or replaces it whole; the CP437
 * form judges each byte alone.
 */
#include "board/base/printable.h"

#include <cstdint>

namespace board {
namespace {

// The length of the UTF-8 character at `at` and its code point; 0 when the
// bytes there are not one (a stray continuation, a cut or overlong form).
size_t decode(std::string_view s, size_t at, uint32_t &cp) {
    const auto b = static_cast<unsigned char>(s[at]);
    if (b < 0x80) return cp = b, 1;
    // C0, C1 and F5 upwards start no valid character, so they get 0 here like a stray continuation
    // byte.
    const size_t extra = b >= 0xC2 && b <= 0xDF ? 1 : b >= 0xE0 && b <= 0xEF ? 2 : b >= 0xF0 && b <= 0xF4 ? 3 : 0;
    if (extra == 0 || at + extra >= s.size()) return 0;
    // The mask leaves the lead byte's payload: 1F, 0F or 07 for one, two or three further bytes.
    cp = b & (0x3Fu >> extra);
    for (size_t k = 1; k <= extra; ++k) {
        const auto c = static_cast<unsigned char>(s[at + k]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (c & 0x3F);
    }
    // Least code point for each length: E0 80 80 decodes to 0, below 0x800, and is refused as
    // overlong.
    static constexpr uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return extra + 1;
}

bool steers(uint32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        uint32_t cp = 0;
        size_t n = decode(text, i, cp);
        if (n == 0 || steers(cp)) {
            out += '?';
            // A control goes as one '?' for all its bytes; after a bad byte the very next one is
            // tried afresh.
            i += n ? n : 1;
            continue;
        }
        out.append(text.substr(i, n));
        i += n;
    }
    return out;
}

std::string printableCp437(std::string_view bytes) {
    std::string out(bytes);
    for (char &c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

size_t columnsOf(std::string_view utf8) {
    size_t n = 0;
    for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
    return n;
}

}  // namespace board
