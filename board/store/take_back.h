// What a command that stores many users keeps to take them back should it
// stop partway: the stores it made, and room on the journal's disk kept
// beforehand, so that a full disk that stops it cannot stop its taking
// back too. The taking back goes through the same store path and journal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board/base/side_file.h"
#include "board/journal/journal_line.h"
#include "board/store/user_store.h"

namespace board {

// A store it made, as far as taking it back needs.
struct StoredChange {
    int index;
    bool added;
    uint64_t entry;
    std::vector<JournalChange> written;
};

// Room on the journal's disk: a file beside the journal, allocated before
// the first store, freed just before a take-back. Throws when it cannot be kept.
class TakeBackRoom {
  public:
    TakeBackRoom(const std::string &path, int64_t bytes);
    ~TakeBackRoom() { free(); }
    TakeBackRoom(const TakeBackRoom &) = delete;
    TakeBackRoom &operator=(const TakeBackRoom &) = delete;
    // The room is given back for the take-back's entries.
    void free();

  private:
    [[noreturn]] void fail();
    std::string path_;
    SideFile file_;
};

// Takes back what was stored, in the store's operation: the users changed
// put back in one go, then those added removed, the last first; the users
// that could not be.
std::vector<int> takeBack(UserStore &store, const std::vector<StoredChange> &stored);

}  // namespace board
