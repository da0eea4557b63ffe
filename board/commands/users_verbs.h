// The verbs of board users and what they share: the file read as records,
// the context a verb runs in, one record's change and a run of stores.
#pragma once

#include <functional>
#include <memory>
#include <unordered_map>
#include <ostream>
#include <string>
#include <vector>

#include "board/base/at_once.h"
#include "board/base/event_log.h"
#include "board/commands/command_args.h"
#include "board/commands/progress.h"
#include "board/journal/journal.h"
#include "board/store/journal_operation.h"
#include "board/store/user_file.h"
#include "board/store/user_store.h"
#include "board/users/user_filter.h"

namespace board {

// Records of the file: all of them, or those a filter matched, with their
// places (0-based) in the file.
struct Snapshot {
    int recordSize = 0;
    std::vector<int> index;
    std::vector<unsigned char> bytes;
    int count() const { return static_cast<int>(index.size()); }
    const unsigned char *at(int k) const { return bytes.data() + static_cast<size_t>(k) * recordSize; }
};

// Calls fn(index, record) for every record in file order, with a bar.
template <typename F>
void scanWithBar(UserFile &file, F fn) {
    Progress progress("reading", file.count());
    file.scan(
        [&](int index, const unsigned char *record) {
            fn(index, record);
            return true;
        },
        [&](int done) { progress.at(done); });
}

// Calls fn(index, record) for every record the filter matches, in file
// order, nothing kept: user=N reads that one record, not the file.
template <typename F>
void forEachMatching(UserFile &file, const UserFilter &filter, F fn) {
    if (auto only = filter.onlyIndex()) {
        std::vector<unsigned char> record(static_cast<size_t>(file.recordSize()));
        if (file.load(*only, record.data()) && filter.matches(record.data(), *only)) fn(*only, record.data());
        return;
    }
    scanWithBar(file, [&](int index, const unsigned char *record) {
        if (filter.matches(record, index)) fn(index, record);
    });
}

// Calls fn(part, index, record) for every record the filter matches, the
// file read in `parts` stretches by as many threads, each stretch's records
// in file order: a part's results kept apart and joined in part order give
// the file's order.
template <typename F>
void forEachMatchingAtOnce(UserFile &file, const UserFilter &filter, int parts, F fn) {
    const int total = file.count();
    const size_t size = static_cast<size_t>(file.recordSize());
    auto readPart = [&](int part) {
        std::vector<unsigned char> block(static_cast<size_t>(UserFile::kBlockRecords) * size);
        const int end = static_cast<int>(static_cast<int64_t>(total) * (part + 1) / parts);
        for (int first = static_cast<int>(static_cast<int64_t>(total) * part / parts); first < end;) {
            const int got = file.loadBlock(first, std::min(UserFile::kBlockRecords, end - first), block.data());
            if (got <= 0) return;
            for (int k = 0; k < got; ++k) {
                const unsigned char *record = block.data() + static_cast<size_t>(k) * size;
                if (filter.matches(record, first + k)) fn(part, first + k, record);
            }
            first += got;
        }
    };
    atOnce(parts, readPart);
}

// The records the filter matches, read at once.
Snapshot readMatching(UserFile &file, const UserFilter &filter);

// What a verb works with: the file always; the journal, the log and the
// store only for a verb that changes it.
struct Context {
    CommandArgs args;
    std::unique_ptr<UserFile> file;
    std::unique_ptr<Journal> journal;
    std::unique_ptr<EventLog> log;
    std::unique_ptr<UserStore> store;
    UserFilter filter{""};
};

// One record's change, as the store path writes it.
struct Change {
    int index;  // -1: a new record
    std::vector<unsigned char> before, after;
};
// "user 3: city: "A" -> "B"; level: 1 -> 2"
void describe(std::ostream &out, const Change &ch, int recordSize);
// What a store changed, as describe() says it: "city: "A" -> "B"; level: 1 -> 2".
std::string joinedChanges(const StoreReport &r);

// What a run of stores did: how many reached the file, and their entries.
struct Applied {
    int stored = 0, failed = 0, passedOver = 0;
    bool logged = true;
    std::vector<uint64_t> entries;  // the journal's, for undoing the whole run
    uint64_t operation = 0;
};

// A verb's stores as one operation of the journal: begun with the users it
// means to change, each record's report counted (and one not stored named
// on `err`), ended with what was stored told.
class StoreRun {
  public:
    // Throws (JournalError and the lock errors) when the operation's first
    // line cannot be written: nothing is stored then.
    StoreRun(Context &c, const char *verb, int planned);
    ~StoreRun();
    // Counts `r`; one not stored is named on `err` (a batch's that failed
    // for one reason, in one line).
    void count(const StoreReport &r, bool added, std::ostream &err);
    // The last line of the operation, the count ("N users changed", with
    // what was not stored and passed over after it) and its entries on
    // `out`; a log that could not be written said on `err`. The exit status.
    int finish(std::ostream &out, std::ostream &err, const char *done, const std::string &more = "");
    // What was not stored, told now.
    void tellFailed(std::ostream &err);
    Applied &applied() { return applied_; }
    uint64_t id() const;

  private:
    std::unique_ptr<Operation> operation_;
    Applied applied_;
    Progress progress_;
    std::vector<uint64_t> failedUsers_;  // numbers from 1; 0 for a new user
    std::string failedWhy_;
};

// "N users changed", or with the number that was not after it.
void tellCount(std::ostream &out, const Applied &a, const char *done);
// The journal entries a run wrote, for undoing it in one go.
void tellEntries(std::ostream &out, const std::vector<uint64_t> &entries, uint64_t operation = 0);

// The name and alias of a user who is not deleted, as (key, text): the key
// as names are the same name (sameNameKey). None for a deleted one unless
// `evenDeleted`.
std::vector<std::pair<std::string, std::string>> namesOf(const unsigned char *record, bool evenDeleted = false);
// Every such key in the file with the first user who holds it, but the
// users `passOver` names.
std::unordered_map<std::string, int> namesHeld(UserFile &file, const std::function<bool(int)> &passOver = nullptr);

// The first name or alias that `changes` would give two users who are not
// deleted (as the same name), said as a line; empty when none would. New
// records have index -1.
std::string sameNames(UserFile &file, const std::vector<Change> &changes);

int listVerb(Context &c, std::ostream &out, std::ostream &err);
int exportVerb(Context &c, std::ostream &out, std::ostream &err);
int setVerb(Context &c, std::ostream &out, std::ostream &err);
int purgeVerb(Context &c, std::ostream &out, std::ostream &err);
int pendingVerb(Context &c, std::ostream &out, std::ostream &err);
int validateVerb(Context &c, std::ostream &out, std::ostream &err);
int expireVerb(Context &c, std::ostream &out, std::ostream &err);
int importVerb(Context &c, std::ostream &out, std::ostream &err);
int dupesVerb(Context &c, std::ostream &out, std::ostream &err);
int showVerb(Context &c, std::ostream &out, std::ostream &err);

}  // namespace board
