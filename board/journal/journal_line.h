// One journal entry as one line of the journal, and back. A line carries a
// checksum of everything before it, so a line torn by a crash or edited by
// hand reads as damaged, never as another entry.
//
//   ID TIME PID NODE KIND INDEX WHO CHANGES CRC
//   KIND: store, add (a new record), cut[:FILE] (a partial tail removed),
//         undo:ID, and around a command's work on many records
//         begin:VERB:COUNT and end:ID (INDEX -1, no changes)
//   NODE: the caller's node, 0 for the console and the command line, -ID
//         for every line of operation ID
//   CHANGES: OFFSET:BEFORE:AFTER,... in hex ("-" for no bytes), or "-";
//            an add's are the runs of its record that are not zeros
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace board {

struct JournalChange {
    uint32_t offset = 0;
    std::string before, after;  // raw bytes; `before` empty for a new record
};

struct JournalEntry {
    uint64_t id = 0;
    int64_t time = 0;  // seconds since the epoch
    int pid = 0;
    int node = 0;
    std::string kind;  // store, add, cut, undo:ID, begin:VERB:COUNT, end:ID
    int32_t index = 0;
    std::string who;
    std::vector<JournalChange> changes;
};

// One entry as its journal line, checksum and line end included.
std::string journalLine(const JournalEntry &entry);
// The same appended to `out`: a batch of entries builds one buffer.
void appendJournalLine(std::string &out, const JournalEntry &entry);
// Parses one line (without its line end); false when damaged.
bool parseJournalLine(std::string_view line, JournalEntry &entry);
// The id of a line whose checksum holds, read without the rest of it; 0
// for a damaged line.
uint64_t checkedLineId(std::string_view line);
// Whether a line names record `index` (its sixth word), without checking it.
bool lineIndexIs(std::string_view line, int32_t index);

// A command's work on many records as one operation: its first line's kind
// names the verb and how many users it means to change, its last line's the
// first line's id; every line of it carries node -ID.
std::string beginKind(const std::string &verb, int planned);
std::string endKind(uint64_t begin);
bool parseBeginKind(const std::string &kind, std::string &verb, int &planned);
bool parseEndKind(const std::string &kind, uint64_t &begin);
// The operation a line belongs to, 0 for none.
inline uint64_t operationOf(const JournalEntry &e) {
    return e.node < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(e.node)) : 0;
}

// A text as one word of a journal line (names may hold anything), and back.
std::string journalWord(const std::string &text);
bool fromJournalWord(const std::string &word, std::string &text);

// Entry ids as a sysop types and reads them: "12", "3001-6000", several
// joined by commas. A mass change prints its entries so, and undo takes them.
struct IdRange {
    uint64_t first, last;
};
std::optional<std::vector<IdRange>> parseIdRanges(const std::string &text);
// Ascending ids, runs of consecutive ones joined: "3001-4500,4502".
std::string idRangesText(const std::vector<uint64_t> &ids);

}  // namespace board
