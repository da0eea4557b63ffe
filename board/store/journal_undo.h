// What an undo takes back, as the journal knows it: the entries of some
// ids or of an operation chosen from the journal and its archives, each
// judged on the file as it is (reached or not, undone already, its id in
// doubt, its record gone), then the chosen ones put back newest first by
// the same merge and journal as every other store, one operation when
// there are several. board undo parses the ids and says what happened.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "board/journal/journal.h"
#include "board/journal/journal_line.h"
#include "board/store/user_file.h"
#include "board/store/user_store.h"

namespace board {

struct UndoAsk {
    std::vector<IdRange> ranges;  // or
    uint64_t operation = 0;  // every entry of it
    bool force = false;  // fields changed again since are put back all the same
    bool oneOperation = false;  // one operation of the journal however few the entries
};

struct UndoChoice {
    enum class Verdict {
        Undo,
        Doubtful,  // the journal gives its id to more than one entry, or out of order
        Unreached,  // its change never reached the file
        NeverReached,  // the same, of an operation that stopped between its entries and their records
        UndoneAlready,  // by undoneBy (without --force)
        Gone,  // its record is no longer in the file
    };
    struct Chosen {
        JournalEntry entry;
        Verdict verdict;
        uint64_t undoneBy = 0;
    };
    std::vector<Chosen> chosen;  // newest first
    std::vector<std::string> problems;  // damaged lines, archives that cannot be read
    std::vector<IdRange> notFound;  // asked for, and in neither the journal nor its archives
    bool operationKnown = false;
};

// The entries `ask` names, judged on `file` as it is before anything is undone.
UndoChoice chooseUndo(const Journal &journal, const UserFile &file, const UndoAsk &ask);

// What each entry's undo came to, in the order they are undone.
struct UndoStep {
    enum class Kind {
        Undid,  // report: its store
        AlreadyHeld,  // the record holds the values before it already
        RemovedAgain,  // an operation's new user, still the file's last record
        CutBack,  // a cut's bytes back at the end of the file
        Failed,  // problem says why
    };
    Kind kind;
    const JournalEntry *entry;
    StoreReport report;
    std::string problem;
};

struct UndoOutcome {
    size_t undone = 0;
    bool allUndone = true, logged = true, ended = true;
    uint64_t operation = 0;  // the undo's own operation in the journal, 0 for none
};

// Undoes the entries judged Undo (newest first); `step` hears each.
UndoOutcome runUndo(UserStore &store, const UndoChoice &choice, const UndoAsk &ask,
                    const std::function<void(const UndoStep &)> &step);

// The ids of the changes made after `moment` (of the journal and its
// archives) that `wanted` takes, for an undo of them: records' entries,
// never an operation's first or last line. Read back from the newest until
// the entries are older than the moment by more than the boards' clocks
// may disagree.
std::vector<IdRange> changesSince(const Journal &journal, int64_t moment,
                                  const std::function<bool(const JournalEntry &)> &wanted,
                                  std::vector<std::string> &problems);

// What the undo would do, entry by entry newest first, worked out on the
// records as they are and written nowhere: each undone entry's changes as
// "field: now -> then", or why it would not be undone.
struct UndoPreview {
    const JournalEntry *entry;
    std::vector<std::string> changes;
    std::string whyNot;  // empty when it would be undone
};
std::vector<UndoPreview> previewUndo(const UserFile &file, const UndoChoice &choice, const UndoAsk &ask);

// Why a chosen entry is not undone, as board undo says it; empty when it
// is (or, never reached, there is nothing to take back).
std::string whyNotUndone(const UndoChoice::Chosen &c);
// What a step came to, as board undo says it.
std::string undoStepWords(const UndoStep &s);

}  // namespace board
