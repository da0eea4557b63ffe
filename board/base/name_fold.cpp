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

size_t blankAt(const std::string &utf8, size_t i) {
    const auto at = [&](size_t k) { return k < utf8.size() ? static_cast<unsigned char>(utf8[k]) : 0u; };
    if (at(i) == ' ' || at(i) == '\t') return 1;
    if (at(i) == 0xC2 && at(i + 1) == 0xA0) return 2;  // U+00A0, CP437's 0xFF
    if (at(i) == 0xE2 && at(i + 1) == 0x97 && at(i + 2) == 0x8B) return 3;  // U+25CB, CP437's 0x09 (a tab) shown
    return 0;
}

std::string sameNameKey(const std::string &utf8) {
    const std::string folded = foldCase(utf8);
    std::string out;
    bool blank = false;
    for (size_t i = 0; i < folded.size();) {
        if (const size_t n = blankAt(folded, i)) {
            blank = !out.empty();
            i += n;
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out += folded[i++];
    }
    return out;
}

std::string nameKey(const std::string &utf8) { return nameKeyOfFolded(foldCase(utf8)); }

std::string nameKeyOfFolded(const std::string &folded) {
    std::string out;
    for (size_t i = 0; i < folded.size();) {
        if (const size_t n = blankAt(folded, i)) {
            i += n;
            continue;
        }
        const auto c = static_cast<unsigned char>(folded[i++]);
        if (std::isalnum(c) || c >= 0x80) out += static_cast<char>(c);
    }
    return out;
}

}  // namespace board
