#include "board/store/user_store.h"

#include <unistd.h>

#include <cstring>
#include <functional>

#include "board/base/cp437.h"
#include "board/base/printable.h"
#include "record/user_record.h"

namespace board {
namespace {

std::string userNumber(int32_t index) { return "user " + std::to_string(index + 1); }

std::string joined(const std::vector<std::string> &parts, const char *between) {
    std::string s;
    for (const std::string &p : parts) s += (s.empty() ? "" : between) + p;
    return s;
}

}  // namespace

Actor actorOf(const UserFile &file, int32_t index, int node) {
    UserRecord r{};
    char name[40] = "";
    if (file.load(index, r.bytes)) copyText(r, field::name, name, sizeof name);
    return Actor{printable(cp437Text(name)), node};
}

UserStore::UserStore(UserFile &file, Journal &journal, EventLog *log, Actor actor)
    : file_(file), journal_(journal), log_(log), actor_(std::move(actor)) {}

void UserStore::setLockWaiter(LockWaiter *waiter) {
    waiter_ = waiter;
    file_.setLockWaiter(waiter);
}

bool UserStore::log(int level, const std::string &text) { return log_ == nullptr || log_->write(level, text); }

StoreReport UserStore::fail(StoreReport r, const std::string &problem) {
    r.status = StoreStatus::Failed;
    r.problem = problem;
    r.brief = problem;
    for (auto [path, name] : {std::pair{journal_.path(), "the journal"}, std::pair{file_.path(), "the user file"}})
        for (size_t at; !path.empty() && (at = r.brief.find(path)) != std::string::npos;)
            r.brief.replace(at, path.size(), name);
    r.logged = log(2, "NOT stored, " + userNumber(r.index) + " by " + actor_.who + ": " + problem) && r.logged;
    return r;
}

void UserStore::audit(StoreReport &r, const char *verb) {
    std::string line =
        userNumber(r.index) + " " + verb + " by " + actor_.who + " (journal " + std::to_string(r.journalId) + ")";
    if (!r.changes.empty()) line += ": " + joined(r.changes, "; ");
    r.logged = log(1, line) && r.logged;
    if (!r.conflicts.empty())
        r.logged = log(1,
                       userNumber(r.index) + ": another board changed " + joined(r.conflicts, ", ") +
                           " meanwhile; the values of " + actor_.who + " were kept") &&
            r.logged;
}

bool UserStore::load(int32_t index, unsigned char *record) { return file_.load(index, record); }

JournalEntry UserStore::entry(const char *kind, int32_t index) const {
    JournalEntry e;
    e.pid = static_cast<int>(getpid());
    e.node = actor_.node;
    e.kind = kind;
    e.index = index;
    e.who = actor_.who;
    return e;
}

// The entry reaches the journal (synced) before `write` touches the file; a
// write that fails takes the entry back out. False then, with `r` failed.
bool UserStore::journaled(StoreReport &r, JournalEntry &e, const std::function<void()> &write) {
    auto append = journal_.begin(waiter_);
    if (!append->repaired().empty()) r.logged = log(2, append->repaired());
    r.journalId = append->write(e);
    try {
        write();
        return true;
    } catch (const UserFileError &error) {
        append->drop();
        r.journalId = 0;
        r = fail(r, error.what());
        return false;
    }
}

// Runs a store; a lock that cannot be had or a journal that cannot be
// written ends it with nothing written.
StoreReport UserStore::guarded(StoreReport r, const std::function<StoreReport(StoreReport &)> &body) {
    try {
        return body(r);
    } catch (const LockTimeout &e) {
        return fail(r, e.what());
    } catch (const LockError &e) {
        return fail(r, e.what());
    } catch (const JournalError &e) {
        return fail(r, e.what());
    }
}

StoreReport UserStore::update(int32_t index, const unsigned char *base, const unsigned char *mine,
                              const std::string &kind) {
    StoreReport start;
    start.index = index;
    return guarded(start, [&](StoreReport &r) {
        const size_t size = static_cast<size_t>(file_.recordSize());
        auto lock = file_.lockRecord(index, true);
        unsigned char disk[UserFile::kMaxRecordSize];
        if (!file_.readRecord(index, disk)) {
            r.status = StoreStatus::Outside;
            r.problem = userNumber(index) + " is outside the user file (" + std::to_string(file_.count()) + " records)";
            r.logged = log(2,
                           "store of record " + std::to_string(index) + " refused: outside the user file (" +
                               std::to_string(file_.count()) + " records)");
            return r;
        }
        MergeResult m = mergeRecord(base, mine, disk, size);
        r.conflicts = m.conflicts;
        // A stored record carries its place in recNo, as programs reading
        // the file expect, whatever a tool left there; but that alone is no
        // change to write.
        std::memcpy(m.merged.data(), disk, 4);
        if (changedRegions(disk, m.merged.data(), size).empty()) {
            r.status = StoreStatus::Unchanged;
            return r;
        }
        storeLe32(m.merged.data(), static_cast<uint32_t>(index));
        std::vector<FieldChange> regions = changedRegions(disk, m.merged.data(), size);
        JournalEntry e = entry(kind.c_str(), index);
        for (const FieldChange &c : regions) {
            e.changes.push_back({static_cast<uint32_t>(c.offset),
                                 std::string(reinterpret_cast<const char *>(disk) + c.offset, c.size),
                                 std::string(reinterpret_cast<const char *>(m.merged.data()) + c.offset, c.size)});
            r.changes.push_back(describeChange(c.field, c.offset, disk + c.offset, m.merged.data() + c.offset, c.size));
        }
        if (!journaled(r, e, [&] { file_.overwrite(index, m.merged.data(), disk); })) return r;
        r.status = StoreStatus::Written;
        r.written = std::move(e.changes);
        audit(r, "changed");
        return r;
    });
}

StoreReport UserStore::add(const unsigned char *mine) {
    return guarded(StoreReport{}, [&](StoreReport &r) {
        const size_t size = static_cast<size_t>(file_.recordSize());
        auto endLock = file_.lockAppend();
        int64_t bytes = file_.byteSize();
        int32_t index = static_cast<int32_t>(bytes / static_cast<int64_t>(size));
        r.index = index;
        if (bytes % static_cast<int64_t>(size) != 0)
            return fail(r, file_.path() + " ends in a partial record (board check --repair removes it)");
        if (index >= UserFile::kMostRecords) {
            r.status = StoreStatus::Full;
            r.problem = "the user file is full: 32767 records is the most it can hold";
            r.logged = log(2, "record not added by " + actor_.who + ": " + r.problem);
            return r;
        }
        unsigned char record[UserFile::kMaxRecordSize];
        std::memcpy(record, mine, size);
        storeLe32(record, static_cast<uint32_t>(index));
        auto lock = file_.lockRecord(index, true);
        JournalEntry e = entry("add", index);
        e.changes.push_back({0, std::string(), std::string(reinterpret_cast<const char *>(record), size)});
        r.changes.push_back("name: " +
                            fieldValueText(fieldNamed("name"), record + field::name.offset, field::name.size));
        if (!journaled(r, e, [&] { file_.append(index, record); })) return r;
        r.status = StoreStatus::Added;
        r.written = std::move(e.changes);
        audit(r, "added");
        return r;
    });
}

StoreReport UserStore::putBackTail(int32_t index, const std::string &bytes, const std::string &kind) {
    StoreReport start;
    start.index = index;
    return guarded(start, [&](StoreReport &r) {
        const int64_t at = static_cast<int64_t>(index) * file_.recordSize();
        auto endLock = file_.lockAppend();
        if (file_.byteSize() != at)
            return fail(r,
                        file_.path() + " no longer ends where the cut left it (" + std::to_string(file_.byteSize()) +
                            " bytes, not " + std::to_string(at) + ")");
        auto lock = file_.lockRecord(index, true);
        JournalEntry e = entry(kind.c_str(), index);
        e.changes.push_back({0, std::string(), bytes});
        if (!journaled(r, e, [&] { file_.writeTail(at, bytes); })) return r;
        r.status = StoreStatus::Written;
        r.changes.push_back(std::to_string(bytes.size()) + " bytes put back at the end");
        audit(r, "put back");
        return r;
    });
}

StoreReport UserStore::removeLast(int32_t index, const std::string &bytes, const std::string &kind) {
    StoreReport start;
    start.index = index;
    return guarded(start, [&](StoreReport &r) {
        const int64_t size = file_.recordSize();
        auto endLock = file_.lockAppend();
        auto lock = file_.lockRecord(index, true);
        std::string now(static_cast<size_t>(size), '\0');
        if (file_.byteSize() != (index + 1) * size || !file_.readAt(index * size, now) || now != bytes)
            return fail(r, userNumber(index) + " is no longer the last record as it was added");
        JournalEntry e = entry(kind.c_str(), index);
        e.changes.push_back({0, bytes, std::string()});
        if (!journaled(r, e, [&] { file_.cutTo(index * size); })) return r;
        r.status = StoreStatus::Written;
        r.changes.push_back("removed again");
        audit(r, "removed");
        return r;
    });
}

StoreReport UserStore::cutPartialTail(const std::string &keptIn) {
    return guarded(StoreReport{}, [&](StoreReport &r) {
        const int64_t size = file_.recordSize();
        auto endLock = file_.lockAppend();
        int64_t bytes = file_.byteSize();
        int64_t whole = bytes - bytes % size;
        r.index = static_cast<int32_t>(whole / size);
        if (whole == bytes) {
            r.status = StoreStatus::Unchanged;
            return r;
        }
        std::string tail(static_cast<size_t>(bytes - whole), '\0');
        auto lock = file_.lockRecord(r.index, true);
        if (!file_.readAt(whole, tail)) return fail(r, file_.path() + ": cannot read the partial record");
        JournalEntry e = entry(keptIn.empty() ? "cut" : ("cut:" + journalWord(keptIn)).c_str(), r.index);
        e.changes.push_back({0, tail, std::string()});
        if (!journaled(r, e, [&] { file_.cutTo(whole); })) return r;
        r.status = StoreStatus::Written;
        r.changes.push_back("a partial record of " + std::to_string(tail.size()) + " bytes removed");
        audit(r, "cut");
        return r;
    });
}

}  // namespace board
