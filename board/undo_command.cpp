// board undo: puts back what one journal entry changed, by the same merge
// and journal as every other store.
#include <cstring>

#include "board/command_args.h"
#include "board/commands.h"
#include "board/user_store.h"
#include "record/user_record.h"

namespace board {
namespace {

const char kUndoUsage[] =
    "usage: board undo --users FILE ID [--force] [--record-size N] [--journal FILE]\n"
    "\n"
    "Puts the fields that journal entry ID changed back to their values before\n"
    "it (board journal lists the ids). The undo is a change of its own, in the\n"
    "journal too. When one of those fields has changed again since, nothing is\n"
    "done unless --force. Undoing an added record marks it deleted.\n"
    "  --users FILE       the user file\n"
    "  --force            put the fields back even when they changed again\n"
    "  --record-size N    bytes per record, 941-1500 (default 1024)\n"
    "  --journal FILE     the journal, when it is not beside the user file\n";

}  // namespace

// Finds the entry in the journal, builds the wanted record from the current one and hands both to
// the store. Returns 0 when the values are stored or already there, 1 when the undo cannot be done
// and 2 for bad arguments; when the command line yields nothing to run, the status set by its
// reader.
int undoCommand(const std::vector<std::string> &args, std::ostream &out, std::ostream &err) {
    int status = 0;
    auto read = readCommandLine({"undo", kUndoUsage, {"--users", "--record-size", "--journal"}, {"--force"}, 1}, args,
                                out, err, status);
    if (!read) return status;
    const CommandArgs &a = *read;
    auto size = parseWhole(a.value("--record-size", "1024"), UserFile::kMinRecordSize, UserFile::kMaxRecordSize);
    // Ids start at 1, so 0 can stand for a missing or unusable one.
    long id = a.words.empty() ? 0 : parseWhole(a.words[0], 1, 0x7FFFFFFFFFFFFFFFL).value_or(0);
    if (a.value("--users").empty() || id == 0 || !size) {
        // One problem is named at a time: the user file first, then the record size, then the id.
        err << "board undo: "
            << (a.value("--users").empty() ? "--users FILE is required"
                    : !size                ? "--record-size takes a number from 941 to 1500"
                                           : "give the id of a journal entry (board journal lists them)")
            << "\n";
        return 2;
    }
    try {
        UserFile file(a.value("--users"), static_cast<int>(*size));
        Journal journal(journalPathFor(a));
        EventLog log(logPathFor(a.value("--users")));
        // The store is given the log's address, so the log is declared before it and outlives it.
        UserStore store(file, journal, &log, Actor{"command line", 0});
        JournalReading reading = journal.read();
        // Problems in the journal are reported but do not stop the undo; the entries that were
        // read are still searched.
        for (const std::string &p : reading.problems) err << "board undo: " << p << "\n";
        const JournalEntry *entry = nullptr;
        // The search runs to the end, so the last entry with this id wins. The pointer leads into
        // reading.entries, which must stay alive and unchanged while it is used.
        for (const JournalEntry &e : reading.entries)
            if (e.id == static_cast<uint64_t>(id)) entry = &e;
        if (entry == nullptr) {
            err << "board undo: there is no journal entry " << id << "\n";
            return 1;
        }
        if (entry->kind == "cut") {
            err << "board undo: entry " << id << " removed a partial record; it cannot be put back\n";
            return 1;
        }
        unsigned char now[UserFile::kMaxRecordSize];
        if (!file.readRecord(entry->index, now)) {
            // Entries count users from 0, messages from 1.
            err << "board undo: user " << entry->index + 1 << " is no longer in the user file\n";
            return 1;
        }
        const size_t n = static_cast<size_t>(file.recordSize());
        unsigned char target[UserFile::kMaxRecordSize];
        // Starting from the record as it is now keeps everything the entry did not touch.
        std::memcpy(target, now, n);
        if (entry->kind == "add") {
            // Records are never removed: an added record is marked deleted.
            storeLe32(target + field::settings.offset, loadLe32(now + field::settings.offset) | settingsBit::deleted);
        } else {
            std::vector<std::string> again;
            for (const JournalChange &c : entry->changes) {
                // A change that would run past the record, or whose two values differ in length,
                // is passed over, which keeps the compare and the copy within n bytes. With
                // 1024-byte records, 8 bytes at offset 1020 would end at 1028 and are skipped.
                if (c.offset + c.after.size() > n || c.before.size() != c.after.size()) continue;
                // The record should still hold what the entry left there. If the entry turned 5
                // into 9, a 9 now goes back to 5 quietly, while a 7 is listed as changed again; so
                // is a 5 that was already put back.
                if (std::memcmp(now + c.offset, c.after.data(), c.after.size()) != 0) {
                    // Beyond the interpreted part no field is looked up, and the region is named
                    // from its offset alone.
                    const RecordField *f = c.offset < kInterpretedRecordSize ? fieldAt(c.offset) : nullptr;
                    again.push_back(regionName(f, c.offset));
                }
                std::memcpy(target + c.offset, c.before.data(), c.before.size());
            }
            // Only the local copy has been altered so far, so leaving here stores nothing, not
            // even the fields that had not changed again.
            if (!again.empty() && !a.has("--force")) {
                err << "board undo: entry " << id << " not undone: ";
                for (size_t i = 0; i < again.size(); ++i) err << (i ? ", " : "") << again[i];
                err << (again.size() == 1 ? " has" : " have") << " changed again since (--force puts "
                    << (again.size() == 1 ? "it" : "them") << " back anyway)\n";
                return 1;
            }
        }
        // The label ties the new change to the old one: undoing entry 12 is marked undo:12.
        StoreReport r = store.update(entry->index, now, target, "undo:" + std::to_string(id));
        // Nothing left to change counts as success.
        if (r.status == StoreStatus::Unchanged) {
            out << "entry " << id << ": user " << entry->index + 1 << " already holds those values\n";
            return 0;
        }
        if (r.status != StoreStatus::Written) {
            err << "board undo: " << (r.problem.empty() ? "not stored" : r.problem) << "\n";
            return 1;
        }
        out << "undid entry " << id << " as entry " << r.journalId << ": user " << entry->index + 1;
        for (size_t i = 0; i < r.changes.size(); ++i) out << (i ? "; " : ": ") << r.changes[i];
        out << "\n";
        return 0;
    } catch (const std::exception &e) {
        // Exceptions thrown while opening, reading or storing end here as a message and status 1.
        err << "board undo: " << e.what() << "\n";
        return 1;
    }
}

}  // namespace board
