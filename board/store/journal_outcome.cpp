#include "board/store/journal_outcome.h"

#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

namespace board {

RecordReader recordReader(const UserFile *file) {
    if (!file) return {};
    // A block of records read at a time: a whole operation's entries ask
    // for every record in turn, and one read each is most of their cost.
    struct Block {
        int32_t first = -1;
        int count = 0;
        std::vector<unsigned char> bytes;
    };
    auto block = std::make_shared<Block>();
    const size_t size = static_cast<size_t>(file->recordSize());
    return {[file, block, size](int32_t index, std::string &bytes) {
                if (index < 0 || index >= UserFile::kMostRecords) return false;
                if (block->first < 0 || index < block->first || index >= block->first + UserFile::kBlockRecords) {
                    block->first = index - index % UserFile::kBlockRecords;
                    block->bytes.resize(static_cast<size_t>(UserFile::kBlockRecords) * size);
                    block->count = file->readRecords(block->first, UserFile::kBlockRecords, block->bytes.data());
                }
                if (index >= block->first + block->count) return false;
                const auto *at = block->bytes.data() + static_cast<size_t>(index - block->first) * size;
                bytes.assign(reinterpret_cast<const char *>(at), size);
                return true;
            },
            size};
}

UnreachedWalk::UnreachedWalk(RecordReader read) : read_(std::move(read)) {}

// The record as the file holds it now, read once for the entries of one
// record that come together (a store's several fields, the presence check).
const std::string *UnreachedWalk::inFile(int32_t index) {
    if (!read_) return nullptr;
    if (cachedIndex_ != index) {
        cachedIndex_ = index;
        cachedPresent_ = read_(index, cached_);
    }
    return cachedPresent_ ? &cached_ : nullptr;
}

UnreachedWalk::Known &UnreachedWalk::known(int32_t index) {
    auto [it, fresh] = records_.try_emplace(index);
    if (fresh && read_) it->second.state = inFile(index) ? Known::Present : Known::Absent;
    return it->second;
}

// The record's bytes at `offset` just after the entry being judged: a later
// entry's "before" when one touched them, else the file's now. Nothing when
// a later entry touched only part of them (the bytes then tell nothing).
std::optional<std::string> UnreachedWalk::heldAt(int32_t index, Known &k, uint32_t offset, size_t size) {
    for (const auto &[region, bytes] : k.regions) {
        const uint32_t a = region.first, b = region.first + region.second;
        if (a <= offset && offset + size <= b) return bytes.substr(offset - a, size);
        if (a < offset + size && offset < b) return std::nullopt;
    }
    const std::string *record = inFile(index);
    if (!record || offset + size > record->size()) return std::nullopt;
    return record->substr(offset, size);
}

bool UnreachedWalk::judge(const JournalEntry &e) {
    Known &now = known(e.index);
    if (e.kind == "add") {
        // An add that never landed leaves the file without the record, or
        // a later add at the same place.
        const bool missed = now.state == Known::Absent;
        now.state = Known::Absent;
        now.regions.clear();
        return missed;
    }
    if (e.changes.size() == 1 && e.changes[0].offset == 0 && e.changes[0].after.empty() && read_ &&
        e.changes[0].before.size() == read_.recordSize) {
        // A whole record removed again (the undo of an add, an import taking
        // itself back): it landed unless the file still held that very
        // record just after it.
        const std::string &removed = e.changes[0].before;
        auto held = now.state == Known::Present ? heldAt(e.index, now, 0, removed.size()) : std::nullopt;
        const bool missed = held && *held == removed;
        now.state = Known::Present;
        now.regions.clear();
        now.regions[{0, removed.size()}] = removed;
        return missed;
    }
    bool whole = !e.changes.empty();
    for (const JournalChange &c : e.changes) whole = whole && c.before.size() == c.after.size();
    if (!whole || e.kind.rfind("cut", 0) == 0) {
        now.state = Known::Unknown;  // a tail cut or put back: the bytes tell nothing
        now.regions.clear();
        return false;
    }
    if (now.state != Known::Present) return false;
    bool missed = true;
    for (const JournalChange &c : e.changes) {
        auto held = heldAt(e.index, now, c.offset, c.after.size());
        missed = missed && held && *held != c.after && *held == c.before;
        // Just before this entry the record held its "before", landed or not.
        for (auto it = now.regions.begin(); it != now.regions.end();) {
            const uint32_t a = it->first.first, b = a + it->first.second;
            it = (a < c.offset + c.before.size() && c.offset < b) ? now.regions.erase(it) : std::next(it);
        }
        now.regions[{c.offset, c.before.size()}] = c.before;
    }
    return missed;
}

std::vector<bool> unreachedEntries(const std::vector<JournalEntry> &entries, const RecordReader &read) {
    std::vector<bool> unreached(entries.size(), false);
    UnreachedWalk walk(read);
    for (size_t k = entries.size(); k-- > 0;) unreached[k] = walk.judge(entries[k]);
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
