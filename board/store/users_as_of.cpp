#include "board/store/users_as_of.h"

#include <cstring>

namespace board {
namespace {

// Entries are stamped by the clocks of the boards that wrote them, in the
// order they took the journal's lock: a little out of order at most. The
// reading back goes this far past the moment before it stops.
constexpr int64_t kClockSkew = 300;

bool isCut(const JournalEntry &e) { return e.kind == "cut" || e.kind.rfind("cut:", 0) == 0; }

// Takes entry `e` back out of `bytes` when they hold what it wrote.
bool takeBack(const JournalEntry &e, std::string &bytes, size_t size) {
    if (e.index < 0 || e.changes.empty()) return false;
    const size_t at = static_cast<size_t>(e.index) * size;
    const JournalChange &first = e.changes[0];
    // A record added at the end (an add, a record put back): gone again.
    if (e.changes.size() == 1 && first.offset == 0 && first.before.empty() && !first.after.empty()) {
        if (bytes.size() != at + first.after.size() || bytes.compare(at, first.after.size(), first.after) != 0)
            return false;
        bytes.resize(at);
        return true;
    }
    // A tail cut off (a partial record, a record removed again): back.
    if (isCut(e) || (e.changes.size() == 1 && first.offset == 0 && first.after.empty())) {
        if (e.changes.size() != 1 || !first.after.empty() || bytes.size() != at) return false;
        bytes += first.before;
        return true;
    }
    for (const JournalChange &c : e.changes)
        if (c.before.size() != c.after.size() || at + c.offset + c.after.size() > bytes.size() ||
            bytes.compare(at + c.offset, c.after.size(), c.after) != 0)
            return false;
    for (const JournalChange &c : e.changes) bytes.replace(at + c.offset, c.before.size(), c.before);
    return true;
}

}  // namespace

std::string userFileBytes(const UserFile &file) {
    const size_t size = static_cast<size_t>(file.recordSize());
    const int count = file.count();
    std::string bytes(static_cast<size_t>(count) * size, '\0');
    for (int first = 0; first < count; first += UserFile::kBlockRecords) {
        const int n = std::min(UserFile::kBlockRecords, count - first);
        auto lock = file.lockRecords(first, n, false);
        const int got = file.readRecords(
            first, n, reinterpret_cast<unsigned char *>(bytes.data()) + static_cast<size_t>(first) * size);
        if (got < n) {
            bytes.resize((static_cast<size_t>(first) + static_cast<size_t>(got)) * size);
            break;
        }
    }
    return bytes;
}

UsersAsOf usersAsOf(const UserFile &file, const Journal &journal, int64_t moment) {
    UsersAsOf then;
    // The records first, the journal after: an entry appended in between
    // did not reach what was read, and so takes nothing back.
    then.bytes = userFileBytes(file);
    const Journal::WithArchives all = journal.readingWithArchives();
    for (const std::string &why : all.unreadable) then.problems.push_back("an archive cannot be read: " + why);
    bool any = false;
    for (const JournalFile &f : all.files) {
        f.forward([&](const JournalEntry &e, int64_t) {
            then.reachesBack = e.time;
            any = true;
            return false;
        });
        if (any) break;
    }
    then.known = any && moment >= then.reachesBack;
    if (!then.known) return then;
    const size_t size = static_cast<size_t>(file.recordSize());
    auto problem = [&](const std::string &p) { then.problems.push_back(p); };
    bool past = false;
    for (auto f = all.files.rbegin(); f != all.files.rend() && !past; ++f)
        f->backward(
            [&](const JournalEntry &e, int64_t) {
                if (e.time <= moment) {
                    past = e.time < moment - kClockSkew;
                    return !past;
                }
                then.takenBack += takeBack(e, then.bytes, size);
                return true;
            },
            problem);
    return then;
}

}  // namespace board
