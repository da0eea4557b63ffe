#include "board/store/journal_outcome.h"

#include <map>
#include <unordered_map>

namespace board {
namespace {

// What the record's bytes were just after the entry being looked at, as the
// walk back from the file's present learns them.
struct Known {
    enum { Unknown, Absent, Present } state = Unknown;
    std::string bytes;
};

}  // namespace

RecordReader recordReader(const UserFile *file) {
    if (!file) return nullptr;
    return [file](int32_t index, std::string &bytes) {
        bytes.assign(static_cast<size_t>(file->recordSize()), '\0');
        return file->readRecord(index, reinterpret_cast<unsigned char *>(bytes.data()));
    };
}

std::vector<bool> unreachedEntries(const std::vector<JournalEntry> &entries, const RecordReader &read) {
    std::vector<bool> unreached(entries.size(), false);
    std::unordered_map<int32_t, Known> records;
    for (size_t k = entries.size(); k-- > 0;) {
        const JournalEntry &e = entries[k];
        auto [it, fresh] = records.try_emplace(e.index);
        Known &now = it->second;
        if (fresh && read) now.state = read(e.index, now.bytes) ? Known::Present : Known::Absent;
        if (e.kind == "add") {
            // An add that never landed leaves the file without the record, or
            // a later add at the same place.
            unreached[k] = now.state == Known::Absent;
            now.state = Known::Absent;
            continue;
        }
        bool whole = !e.changes.empty();
        for (const JournalChange &c : e.changes) whole = whole && c.before.size() == c.after.size();
        if (!whole || e.kind.rfind("cut", 0) == 0) {
            now.state = Known::Unknown;  // a tail cut or put back: the bytes tell nothing
            continue;
        }
        if (now.state != Known::Present) continue;
        bool missed = true;
        for (const JournalChange &c : e.changes) {
            if (c.offset + c.after.size() > now.bytes.size()) {
                missed = false;
                continue;
            }
            const std::string_view held(now.bytes.data() + c.offset, c.after.size());
            missed = missed && held != c.after && held == c.before;
            now.bytes.replace(c.offset, c.before.size(), c.before);
        }
        unreached[k] = missed;
    }
    return unreached;
}

IdProblems idProblems(const std::vector<JournalEntry> &entries) {
    IdProblems p;
    p.doubtful.assign(entries.size(), false);
    std::map<uint64_t, size_t> first;
    for (size_t k = 0; k < entries.size(); ++k) {
        const uint64_t id = entries[k].id;
        auto [it, fresh] = first.emplace(id, k);
        if (!fresh) {
            p.lines.push_back("journal: id " + std::to_string(id) + " is given to more than one entry");
            p.doubtful[it->second] = p.doubtful[k] = true;
        }
        if (k > 0 && entries[k - 1].id >= id) {
            p.lines.push_back("journal: id " + std::to_string(id) + " comes after id " +
                              std::to_string(entries[k - 1].id) + ", out of order");
            p.doubtful[k - 1] = p.doubtful[k] = true;
        }
    }
    return p;
}

}  // namespace board
