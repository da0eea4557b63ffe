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
#include "board/store/file_bytes.h"
#include "board/store/user_file.h"

namespace board {

struct UsersAsOf {
    // The file as it was read, and what the entries since told of it then:
    // each byte they told once, kept apart, so that then and now are both
    // at hand without a second copy of the file.
    FileBytes now;
    struct Told {
        int32_t index;
        uint32_t offset, size;
        size_t at;  // in toldBytes
    };
    std::vector<Told> told;  // by record, then by offset
    std::string toldBytes;
    size_t recordSize = 0;
    size_t thenSize = 0;  // the file's bytes then, in whole records

    int64_t reachesBack = 0;  // the time of the oldest entry of the journal and its archives
    size_t since = 0;  // entries of records after the moment
    std::vector<std::string> problems;  // damaged lines, unreadable archives
    // Before the journal's oldest entry nothing is known: false for a
    // moment before it, or a journal with no entry.
    bool known = false;

    int thenCount() const { return static_cast<int>(thenSize / recordSize); }
    int nowCount() const { return static_cast<int>(now.size() / recordSize); }
    // Whether the entries since told anything of record k.
    bool toldOf(int32_t k) const;
    // Record k as it was (recordSize bytes): as it is now, zeros past the
    // file's end now, with what was told of it.
    void recordThen(int32_t k, unsigned char *out) const;
    // Makes `now` the records then, as far as both reach; recordThen still
    // gives those past now's end (records cut off since).
    void rewind();
};

UsersAsOf usersAsOf(const UserFile &file, const Journal &journal, int64_t moment);

}  // namespace board
