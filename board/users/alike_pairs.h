// Pairs of texts whose similarity reaches a score, among many (the names a
// sysop looks through for one person twice). Comparing every pair costs the
// square of the names. Here a pair can reach the score only within d edits
// (d set by the score and the longer text's length), and a text cut into
// d + 1 segments keeps one of them whole in any text within d edits of it:
// the segments are indexed, the candidates found by looking them up, and
// every candidate is scored by similarity() itself, so the pairs found are
// exactly the ones the full comparison finds, with the same scores.
#pragma once

#include <string>
#include <vector>

namespace board {

struct AlikePair {
    int first, second;  // first < second, places in the texts
    int score;
    bool operator==(const AlikePair &) const = default;
};

// Every pair (i < j, both texts not empty) whose similarity(texts[j],
// texts[i], minScore) is at least minScore, ordered by i, then j.
std::vector<AlikePair> alikePairs(const std::vector<std::string> &texts, int minScore);
// The same by comparing every pair: the reference the blocked search keeps to.
std::vector<AlikePair> alikePairsEveryPair(const std::vector<std::string> &texts, int minScore);

}  // namespace board
