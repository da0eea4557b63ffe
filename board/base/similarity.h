// How alike two texts are, for the editor's forgiving search.
#pragma once

namespace board {

// 0-100, ignoring case: 100 for equal texts, falling by edit distance
// relative to the longer text (one typo in ten letters scores 90).
// With a threshold, a pair that cannot reach it is scored from a cheap bound
// (the length difference, or letters the pattern lacks): still below the
// threshold, and much cheaper.
int similarity(const char *text, const char *pattern, int threshold = 0);

}  // namespace board
