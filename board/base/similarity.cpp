#include "board/base/similarity.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace board {

namespace {

// Names and search texts are short; longer input is scored on its start.
constexpr size_t kMax = 128;

int scoreOf(size_t distance, size_t longer) {
    return static_cast<int>(100 - (100 * std::min(distance, longer) + longer - 1) / longer);
}

// toupper of the C locale, as a table: only a-z change.
struct UpperTable {
    unsigned char to[256];
    constexpr UpperTable() : to() {
        for (int c = 0; c < 256; ++c) to[c] = static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    }
};
constexpr UpperTable kUpper;

// The pattern, prepared once for as many texts as it is compared with (a
// search compares one pattern with every name and alias in the file).
struct Prepared {
    char text[kMax + 1] = {};
    size_t length = 0;
    unsigned char upper[kMax] = {};
    uint64_t peq[256] = {};  // bit i set: upper[i] is that byte (patterns up to 64 long)
};

const Prepared &prepare(const char *pattern, size_t m) {
    static thread_local Prepared p;
    if (p.length == m && std::memcmp(p.text, pattern, m) == 0) return p;
    for (size_t i = 0; i < p.length && i < 64; ++i) p.peq[p.upper[i]] = 0;
    std::memcpy(p.text, pattern, m);
    p.length = m;
    for (size_t i = 0; i < m; ++i) p.upper[i] = kUpper.to[static_cast<unsigned char>(pattern[i])];
    if (m <= 64)
        for (size_t i = 0; i < m; ++i) p.peq[p.upper[i]] |= uint64_t{1} << i;
    return p;
}

// Myers' bit-parallel edit distance (the global form): one pass of a few
// word operations per text character. A text byte the pattern lacks costs
// an edit whatever the alignment, so once more of them than `limit` are
// seen their count (a distance no better than the true one) is the answer.
size_t bitParallelDistance(const Prepared &p, const unsigned char *text, size_t n, size_t limit) {
    const size_t m = p.length;
    const uint64_t top = uint64_t{1} << (m - 1);
    uint64_t vp = m == 64 ? ~uint64_t{0} : (uint64_t{1} << m) - 1, vn = 0;
    size_t distance = m, lacking = 0;
    for (size_t j = 0; j < n; ++j) {
        uint64_t eq = p.peq[kUpper.to[text[j]]];
        if (eq == 0 && ++lacking > limit) return lacking;
        uint64_t x = eq | vn;
        uint64_t d0 = (((x & vp) + vp) ^ vp) | x;
        uint64_t hp = vn | ~(d0 | vp);
        uint64_t hn = vp & d0;
        if (hp & top) ++distance;
        if (hn & top) --distance;
        hp = (hp << 1) | 1;
        hn <<= 1;
        vp = hn | ~(d0 | hp);
        vn = hp & d0;
    }
    return distance;
}

// The plain dynamic programme, for patterns past 64 characters.
size_t rowDistance(const Prepared &p, const unsigned char *text, size_t n) {
    const size_t m = p.length;
    unsigned row[kMax + 1];
    for (size_t j = 0; j <= m; ++j) row[j] = static_cast<unsigned>(j);
    for (size_t i = 1; i <= n; ++i) {
        unsigned diagonal = row[0];
        row[0] = static_cast<unsigned>(i);
        unsigned char a = kUpper.to[text[i - 1]];
        for (size_t j = 1; j <= m; ++j) {
            unsigned next = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a == p.upper[j - 1] ? 0u : 1u)});
            diagonal = row[j];
            row[j] = next;
        }
    }
    return row[m];
}

}  // namespace

int similarity(const char *text, const char *pattern, int threshold) {
    size_t n = strnlen(text, kMax);
    size_t m = strnlen(pattern, kMax);
    if (n == 0 && m == 0) return 100;
    if (n == 0 || m == 0) return 0;
    size_t longer = std::max(n, m);
    // The distance is at least the difference in length.
    int bound = scoreOf(longer - std::min(n, m), longer);
    if (bound < threshold) return bound;
    const Prepared &p = prepare(pattern, m);
    const auto *t = reinterpret_cast<const unsigned char *>(text);
    if (m > 64) return scoreOf(rowDistance(p, t, n), longer);
    // The most edits that still score at the threshold: past it, any
    // distance as large tells the caller enough.
    size_t limit = threshold <= 0 ? longer : static_cast<size_t>(std::max(0, 100 - threshold)) * longer / 100;
    return scoreOf(bitParallelDistance(p, t, n, limit), longer);
}

std::string didYouMean(const std::string &typed, const std::vector<std::string> &known) {
    std::string best;
    int score = 0;
    auto apart = [&](const std::string &k) {
        return k.size() > typed.size() ? k.size() - typed.size() : typed.size() - k.size();
    };
    for (const std::string &k : known)
        if (int got = similarity(k.c_str(), typed.c_str());
            got > score || (got == score && !best.empty() && apart(k) < apart(best)))
            score = got, best = k;
    // One slip in a short word, two in a long one.
    return score >= 70 && !best.empty() ? " (did you mean " + best + "?)" : "";
}

}  // namespace board
