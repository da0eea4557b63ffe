// A copy of the user file taken while boards write it that is exactly the
// file as of one journal entry. The journal is held still for an instant
// (no store is then between its entry and its record) to note its newest
// entry; the records are copied a block at a time without a lock, so no
// writer waits for the copy; the records stored meanwhile are read again,
// and in a last such instant those stored during that. A record no entry
// touched since the first instant has not changed; one that was (read
// torn, perhaps, while a store wrote it) is as of the last. The journal's
// files as they were at that instant come with it, to be copied after.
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
    size_t caughtUp = 0;  // records stored while it copied, read again after
    size_t readAgain = 0;  // records stored since, read again in the held instant
    std::chrono::microseconds held{0};  // how long the work of that instant took
    Journal::WithArchives journal;  // its files as they were then, oldest first, opened
};

// Writes the copy to `out` (synced); throws UserFileError, JournalError or
// LockTimeout. The user file's partial tail, if any, is left out.
// `betweenInstants` runs after the records are copied and caught up with,
// before the last instant (what other boards may do then, for a test to do).
WholeCopy copyWhole(const UserFile &file, Journal &journal, int out,
                    const std::function<void()> &betweenInstants = nullptr);

// The id of the newest entry of a journal's files (archives first).
uint64_t newestEntry(const Journal::WithArchives &files);

}  // namespace board
