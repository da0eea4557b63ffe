// A copy of the user file taken while boards write it that is exactly the
// file as of one journal entry. The journal is held still for an instant
// (no store is then between its entry and its record) to note its newest
// entry; the records are copied a block at a time without a lock, so no
// writer waits for the copy; then, in a second such instant, every record
// an entry since the first touched is read again as it is then. A record no
// such entry touched has not changed since the copy began; one that did
// (read torn, perhaps, while a store wrote it) is as of that instant. The
// journal's files as they were at that instant come with it, to be copied
// after.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "board/journal/journal.h"
#include "board/store/user_file.h"

namespace board {

struct WholeCopy {
    uint64_t entry = 0;  // the copy is the file as of this entry (0: before any)
    int records = 0;
    size_t readAgain = 0;  // records read again in the held instant
    std::chrono::microseconds held{0};  // how long the work of that instant took
    Journal::WithArchives journal;  // its files as they were then, oldest first, opened
};

// Writes the copy to `out` (synced); throws UserFileError, JournalError or
// LockTimeout. The user file's partial tail, if any, is left out.
// `betweenInstants` runs after the records are copied, before the second
// instant (what other boards may do then, for a test to do).
WholeCopy copyWhole(const UserFile &file, Journal &journal, int out,
                    const std::function<void()> &betweenInstants = nullptr);

// The id of the newest entry of a journal's files (archives first).
uint64_t newestEntry(const Journal::WithArchives &files);

}  // namespace board
