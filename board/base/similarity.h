// How alike two texts are, for the editor's forgiving search and the
// "did you mean" of a mistyped name.
#pragma once

#include <string>
#include <vector>

namespace board {

// 0-100, ignoring case: 100 for equal texts, falling by edit distance
// relative to the longer text (one typo in ten letters scores 90).
// With a threshold, a pair that cannot reach it is scored from a cheap bound
// (the length difference, or letters the pattern lacks): still below the
// threshold, and much cheaper.
int similarity(const char *text, const char *pattern, int threshold = 0);

// " (did you mean X?)" for the one of `known` nearest `typed`, when one is
// near enough; empty otherwise.
std::string didYouMean(const std::string &typed, const std::vector<std::string> &known);

}  // namespace board
