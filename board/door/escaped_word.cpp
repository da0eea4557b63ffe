/*
 * Makes a text a single word without blanks or control bytes, and turns such a word back into the
 * text byte for byte.
 */
#include "board/door/escaped_word.h"

namespace board {

std::string percentEscaped(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so bytes from 0x80 up (UTF-8) pass unchanged instead of comparing below a blank.
    for (unsigned char c : text)
        if (c <= ' ' || c == '%' || c == 0x7F) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    return out;
}

std::optional<std::string> percentUnescaped(std::string_view word) {
    auto nibble = [](char c) {
        return c >= '0' && c <= '9' ? c - '0'
            : c >= 'A' && c <= 'F'  ? c - 'A' + 10
            : c >= 'a' && c <= 'f'  ? c - 'a' + 10
                                    : -1;
    };
    std::string out;
    for (size_t i = 0; i < word.size(); ++i) {
        if (word[i] != '%') {
            out += word[i];
            continue;
        }
        // Two digits must follow: "%41" passes, as 0 + 2 < 3, and gives 4 << 4 | 1, an 'A'; "%4"
        // gives nothing.
        if (i + 2 >= word.size()) return std::nullopt;
        const int high = nibble(word[i + 1]), low = nibble(word[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high << 4 | low);
        i += 2;
    }
    return out;
}

}  // namespace board
