/*
 * Scores two texts by edit distance, working through the distance table one row at a time in a
 * single array. A bound taken from the lengths alone spares that work when the threshold is
 * already out of reach.
 */
#include "board/similarity.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace board {

namespace {
int scoreOf(size_t distance, size_t longer) {
    // The loss is rounded up, so one edit in three letters costs 34 and scores 66, and no
    // differing pair reaches 100. The longer length must not be 0.
    return static_cast<int>(100 - (100 * std::min(distance, longer) + longer - 1) / longer);
}
}  // namespace

int similarity(const char *text, const char *pattern, int threshold) {
    // Names and search texts are short; longer input is scored on its start.
    constexpr size_t kMax = 128;
    size_t n = std::min(std::strlen(text), kMax);
    size_t m = std::min(std::strlen(pattern), kMax);
    if (n == 0 && m == 0) return 100;
    if (n == 0 || m == 0) return 0;
    size_t longer = std::max(n, m);
    // The distance is at least the difference in length.
    int bound = scoreOf(longer - std::min(n, m), longer);
    // This is the best score possible, not the real one: lengths 2 and 10 give 20.
    if (bound < threshold) return bound;
    unsigned row[kMax + 1];
    for (size_t j = 0; j <= m; ++j) row[j] = static_cast<unsigned>(j);
    for (size_t i = 1; i <= n; ++i) {
        // Keeps the upper-left cell, which the row overwrites as it goes.
        unsigned diagonal = row[0];
        row[0] = static_cast<unsigned>(i);
        int a = std::toupper(static_cast<unsigned char>(text[i - 1]));
        for (size_t j = 1; j <= m; ++j) {
            int b = std::toupper(static_cast<unsigned char>(pattern[j - 1]));
            unsigned next = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a == b ? 0u : 1u)});
            diagonal = row[j];
            row[j] = next;
        }
    }
    return scoreOf(row[m], longer);
}

}  // namespace board
