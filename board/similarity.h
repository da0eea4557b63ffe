// How alike two texts are, for the editor's forgiving search.
#pragma once

namespace board {

// 0-100, ignoring case: 100 for equal texts, falling by edit distance
// relative to the longer text (one typo in ten letters scores 90).
int similarity(const char *text, const char *pattern);

}  // namespace board
