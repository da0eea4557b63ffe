// Names compared as people mean them: without regard to case, and with the
// blanks that do not count left out.
#pragma once

#include <cstddef>
#include <string>

namespace board {

// A UTF-8 text with its capitals made small, for comparing without regard to
// case: ASCII, and the accented Latin and the Greek letters CP437 holds.
// Folded in place when handed a text of its own.
std::string foldCase(std::string utf8);

// The bytes of a blank at `i` of a UTF-8 name, 0 when none starts there. One
// set for every comparison of names: a space, a tab, the no-break space
// (CP437's 0xFF) and the circle CP437 shows a stored tab as.
size_t blankAt(const std::string &utf8, size_t i);

// A name or alias as one person's: any case, punctuation and blanks aside
// ("O'Neil, Ann" is "oneilann"), as dupes compares them.
std::string nameKey(const std::string &utf8);
// The same of a text foldCase() made already.
std::string nameKeyOfFolded(const std::string &folded);
// A name as the same name: any case, blanks at either end aside and a run
// of blanks as one, but punctuation and where a blank falls count ("Beju
// Etmiju" is not "Bejuet Miju"). Two names the login takes as one are
// always the same name here. Empty for a name of blanks only.
std::string sameNameKey(const std::string &utf8);

}  // namespace board
