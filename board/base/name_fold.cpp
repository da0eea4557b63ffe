/*
 * Folds the case of UTF-8 text in place, byte by byte, and builds two comparison keys from the
 * folded text. Both keys run foldCase first and then differ in what they drop: one tidies blanks,
 * the other leaves out ASCII blanks and punctuation altogether.
 */
#include "board/base/name_fold.h"

#include <cctype>

namespace board {

std::string foldCase(std::string out) {
    for (size_t i = 0; i < out.size(); ++i) {
        auto b = static_cast<unsigned char>(out[i]);
        if (b >= 'A' && b <= 'Z') {
            out[i] = static_cast<char>(b + 0x20);
            continue;
        }
        // A last byte has no partner, so no two-byte letter can start here.
        if (i + 1 >= out.size()) break;
        auto next = static_cast<unsigned char>(out[i + 1]);
        if (b == 0xC3 && next >= 0x80 && next <= 0x9E && next != 0x97) {
            // U+00C0-U+00DE, the multiplication sign aside.
            out[i + 1] = static_cast<char>(next + 0x20);
            ++i;
        } else if (b == 0xCE && next >= 0x91 && next <= 0xA9 && next != 0xA2) {
            // U+0391-U+03A9: the small letters lie 0x20 on, some in the next block.
            unsigned small = next + 0x20u;
            // Capital sigma, CE A3: A3 + 20 is C3, past BF, so it becomes CF 83.
            out[i] = static_cast<char>(small <= 0xBF ? 0xCE : 0xCF);
            out[i + 1] = static_cast<char>(small <= 0xBF ? small : small - 0x40);
            ++i;
        }
    }
    return out;
}

std::string sameNameKey(const std::string &utf8) {
    std::string out;
    bool blank = false;
    for (char c : foldCase(utf8)) {
        if (c == ' ' || c == '\t') {
            // Blanks before the first letter set nothing, and trailing ones are never followed by
            // the letter that would write them.
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

std::string nameKey(const std::string &utf8) {
    std::string out;
    for (unsigned char c : foldCase(utf8))
        if (std::isalnum(c) || c >= 0x80) out += static_cast<char>(c);
    return out;
}

}  // namespace board
