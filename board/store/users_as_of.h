// The user file as it was at a moment, rebuilt from the file as it is and
// the journal (with its archives) read forward from the moment: each byte as
// the first entry after the moment to touch it found it (its before), every
// other byte as the file holds it now. Most entries touch bytes an earlier
// one told already, and are passed over unparsed. Nothing is written, and
// nothing is locked longer than one block's read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board/journal/journal.h"
#include "board/store/user_file.h"

namespace board {

struct UsersAsOf {
    std::string bytes;  // the records as they were
    int64_t reachesBack = 0;  // the time of the oldest entry of the journal and its archives
    size_t since = 0;  // entries of records after the moment
    std::vector<std::string> problems;  // damaged lines, unreadable archives
    // Before the journal's oldest entry nothing is known: false (and no
    // bytes) for a moment before it, or a journal with no entry.
    bool known = false;
};

// The file's bytes as they are, a block at a time under shared locks.
std::string userFileBytes(const UserFile &file);

UsersAsOf usersAsOf(const UserFile &file, const Journal &journal, int64_t moment);

}  // namespace board
