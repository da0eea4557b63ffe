/*
 * Moves the older entries of a journal into a numbered archive beside it, and finishes or takes
 * back a move that stopped halfway. The state of a move lives in file names: besideOf lists the
 * folder, and which of archive, partial and moving exist under one number tells how far that move
 * got. archiveBefore takes the journal through holdJournal, which locks it and settles leftovers,
 * then finds the cut, writes and syncs both halves, and renames them in order. settleJournalMove
 * needs that lock held, while committedMove and archivesOf read the folder without taking it.
 */
#include "board/journal/journal_archive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "board/base/file_io.h"
#include "board/journal/journal_file.h"
#include "board/journal/journal_lines.h"

namespace board {
namespace {

std::string folderOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Six digits at most, so the std::stoi calls on these names cannot overflow; archive-1234567 is
// passed over, and so is a name with no number.
bool allDigits(const std::string &s) {
    return !s.empty() && s.size() <= 6 && s.find_first_not_of("0123456789") == std::string::npos;
}

// What lies beside the journal: its archives and what a move leaves while
// it runs (or after a kill), by number.
struct Beside {
    // Keyed by number rather than sorted by name, so 10 comes after 9 and rbegin() is the highest
    // number in use.
    std::map<int, std::string> archives, partials, movings;
    std::vector<std::string> stale;  // an older board's failed archiving: a .new, an empty archive
};

Beside besideOf(const std::string &base) {
    Beside b;
    const std::string folder = folderOf(base), name = nameOf(base);
    // Paths keep the form of base: a/j gives the prefix a/, /j gives /, ./j gives ./, and a bare j
    // gives none.
    const std::string prefix = folder == "/" ? "/" : folder == "." && base.rfind("./", 0) != 0 ? "" : folder + "/";
    const std::string archive = name + ".archive-", moving = name + ".moving-";
    DIR *dir = opendir(folder.c_str());
    if (!dir) return b;
    while (dirent *d = readdir(dir)) {
        const std::string entry = d->d_name;
        if (entry.rfind(archive, 0) == 0) {
            std::string number = entry.substr(archive.size());
            // 12.partial is ten characters, its last eight match, and 12 is left as the number. A
            // bare .partial is not longer than eight, so it fails the digit test instead.
            const bool partial = number.size() > 8 && number.compare(number.size() - 8, 8, ".partial") == 0;
            if (partial) number.resize(number.size() - 8);
            if (!allDigits(number)) continue;
            (partial ? b.partials : b.archives)[std::stoi(number)] = prefix + entry;
        } else if (entry.rfind(moving, 0) == 0 && allDigits(entry.substr(moving.size()))) {
            b.movings[std::stoi(entry.substr(moving.size()))] = prefix + entry;
        } else if (entry == name + ".new") {
            b.stale.push_back(prefix + entry);
        }
    }
    closedir(dir);
    // An empty archive holds no entries and must not pass for the archive of a finished move, so
    // it goes to the stale files. lstat keeps a symbolic link out of this, whatever it points to.
    for (auto it = b.archives.begin(); it != b.archives.end();) {
        struct stat st {};
        if (lstat(it->second.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) {
            b.stale.push_back(it->second);
            it = b.archives.erase(it);
        } else {
            ++it;
        }
    }
    return b;
}

bool leftovers(const Beside &b) { return !b.partials.empty() || !b.movings.empty() || !b.stale.empty(); }

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// A new file of the move, with the journal's owner, group and mode; none
// other than root could give a file away, so a journal that is another
// user's is archived by root or by them.
int createLike(const std::string &path, const struct stat &journal) {
    // Mode 0600 keeps the entries from other ordinary users until owner and mode are set below.
    // O_EXCL fails on a name already there instead of writing into that file.
    int fd = fileIo().open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw JournalError(path + ": cannot create: " + std::strerror(errno) + " (the journal is as it was)");
    struct stat mine {};
    fstat(fd, &mine);
    if ((mine.st_uid != journal.st_uid || mine.st_gid != journal.st_gid) &&
        fchown(fd, journal.st_uid, journal.st_gid) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(path.c_str());
        throw JournalError(path + ": cannot give it the journal's owner and group (uid " +
                           std::to_string(journal.st_uid) + ", gid " + std::to_string(journal.st_gid) + "): " +
                           std::strerror(error) + "; archive as root or as the journal's owner (nothing moved)");
    }
    // Comes after fchown, since a change of owner may clear the set-id bits of the mode.
    if (fchmod(fd, journal.st_mode & 07777) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(path.c_str());
        throw JournalError(path + ": cannot give it the journal's mode: " + std::strerror(error) + " (nothing moved)");
    }
    return fd;
}

// Bytes [from, to) of `in` into `out`, as they are.
bool copyRange(int in, int out, int64_t from, int64_t to) {
    std::vector<char> buffer(1 << 20);
    for (int64_t at = from; at < to;) {
        const ssize_t n =
            ::pread(in, buffer.data(), static_cast<size_t>(std::min<int64_t>(buffer.size(), to - at)), at);
        if (n <= 0) {
            // A read of 0 bytes sets no errno, yet the callers report strerror(errno); the file
            // ended before the expected range did.
            if (n == 0) errno = EIO;
            return false;
        }
        if (!writeAll(out, buffer.data(), static_cast<size_t>(n))) return false;
        at += n;
    }
    return true;
}

// The journal at its name, open for writing and locked, a move left over settled.
struct Held {
    SideFile file;
    std::unique_ptr<RangeLock> lock;
    struct stat st {};
};

Held holdJournal(const SidePath &where, const std::string &base, const LockPolicy &policy) {
    const auto began = std::chrono::steady_clock::now();
    for (;;) {
        Held h;
        h.file = SideFile::open(where, "journal", O_RDWR, false);
        // Without a journal the result has an empty file and no lock; the caller has to test file
        // before using the rest.
        if (!h.file) return h;
        h.lock = std::make_unique<RangeLock>(h.file.fd(), F_WRLCK, 0, 0, "the journal", policy);
        struct stat named {};
        if (fstat(h.file.fd(), &h.st) != 0) throw JournalError(where.path + ": " + std::strerror(errno));
        const bool current =
            ::stat(base.c_str(), &named) == 0 && named.st_ino == h.st.st_ino && named.st_dev == h.st.st_dev;
        if (std::chrono::steady_clock::now() - began > policy.giveUpAfter)
            throw JournalError(where.path + ": the journal keeps being replaced; nothing moved");
        // Settling may have renamed another file over base, which leaves this lock on a file that
        // is no longer the journal. The next turn opens the name afresh; h lets go of its lock
        // before its file, as members are destroyed in reverse order.
        if (current && !settleJournalMove(base)) return h;
    }
}

}  // namespace

std::vector<std::string> archivesOf(const std::string &base) {
    std::vector<std::string> paths;
    for (auto &[n, path] : besideOf(base).archives) paths.push_back(path);
    return paths;
}

uint64_t newestArchivedId(const std::string &base) {
    const std::vector<std::string> archives = archivesOf(base);
    for (auto it = archives.rbegin(); it != archives.rend(); ++it) {
        try {
            SideFile f = SideFile::open(*it, "journal archive", O_RDONLY, false);
            if (!f) continue;
            // Id 0 counts as none found, so the search goes on to the next older archive, as it
            // does after one that cannot be opened.
            if (uint64_t id = JournalFile(std::move(f), *it).lastId()) return id;
        } catch (const SideFileError &) {}
    }
    return 0;
}

std::string committedMove(const std::string &base) {
    const Beside b = besideOf(base);
    // With moving-3 and archive-3 but no archive-3.partial, the first rename was done and the
    // second was not. If the partial is still there, the full journal still counts.
    for (auto it = b.movings.rbegin(); it != b.movings.rend(); ++it)
        if (!b.partials.count(it->first) && b.archives.count(it->first)) return it->second;
    return "";
}

bool settleJournalMove(const std::string &base) {
    Beside b = besideOf(base);
    if (!leftovers(b)) return false;
    bool changed = false;
    for (auto &[n, moving] : b.movings) {
        if (!b.partials.count(n) && b.archives.count(n)) {
            // Past the move's instant: the archive holds the entries that left.
            if (fileIo().rename(moving.c_str(), base.c_str()) != 0)
                throw JournalError(base + ": cannot finish an archiving a board left: " + std::strerror(errno));
        } else {
            ::unlink(moving.c_str());
        }
        changed = true;
    }
    for (auto &[n, partial] : b.partials) changed = ::unlink(partial.c_str()) == 0 || changed;
    for (const std::string &stale : b.stale) changed = ::unlink(stale.c_str()) == 0 || changed;
    syncFolderOf(base);
    return changed;
}

void settleIfLeft(const SidePath &where, const std::string &base, const LockPolicy &policy) {
    // This look without the lock just spares readers the locking when nothing is left over; a move
    // still running looks the same, so what to do is decided again under the lock.
    if (!leftovers(besideOf(base)) || ::access(base.c_str(), W_OK) != 0) return;
    try {
        // The settling happens inside the call; the returned hold is dropped at once, which frees
        // the lock.
        holdJournal(where, base, policy);
    } catch (const std::exception &) {
        // Left for the next writer; the readers read the move as its instant says.
    }
}

ArchiveResult archiveBefore(const SidePath &where, uint64_t before, const LockPolicy &policy) {
    const std::string base = journalBase(where);
    ArchiveResult result;
    Held held;
    try {
        held = holdJournal(where, base, policy);
    } catch (const SideFileError &e) {
        throw Refused<JournalError>(e.what());
    }
    if (!held.file) throw JournalError(where.path + ": there is no journal");
    const int fd = held.file.fd();
    const int64_t size = held.st.st_size;
    // Where the move cuts: before the first entry with an id from `before`
    // on, and never past the newest entry.
    int64_t cut = -1, newest = -1;
    uint64_t good = 0, goodBeforeCut = 0, goodBeforeNewest = 0;
    JournalLines(fd, size).forward(0, [&](const JournalLine &line) {
        if (line.kind != JournalLine::Kind::Whole) return true;
        const uint64_t id = checkedLineId(line.text);
        if (id == 0) return true;
        // The first match fixes the cut, by place in the file and not by sorted id. With ids 5, 6,
        // 7 at offsets 0, 100, 200 and before = 7, cut is 200 and goodBeforeCut 2.
        if (cut < 0 && id >= before) {
            cut = line.at;
            goodBeforeCut = good;
        }
        newest = line.at;
        goodBeforeNewest = good;
        ++good;
        return true;
    });
    if (newest < 0) {
        result.kept = 0;
        return result;
    }
    // No entry reached before, so the last one is held back: ids 5, 6, 7 with before = 9 again
    // give moved 2 and kept 1.
    if (cut < 0 || cut > newest) {
        cut = newest;
        goodBeforeCut = goodBeforeNewest;
    }
    result.moved = goodBeforeCut;
    result.kept = good - goodBeforeCut;
    // Nothing lies ahead of the cut, and an empty archive would count as stale. The archive name
    // stays empty to show that no file was made.
    if (cut == 0) return result;

    const Beside b = besideOf(base);
    // One above the highest number in the three maps, so a leftover that could not be removed does
    // not clash: archives 1 and 2 with moving 4 give 5.
    int next = 1;
    for (const auto *numbered : {&b.archives, &b.partials, &b.movings})
        if (!numbered->empty()) next = std::max(next, numbered->rbegin()->first + 1);
    result.archive = base + ".archive-" + std::to_string(next);
    const std::string partial = result.archive + ".partial", moving = base + ".moving-" + std::to_string(next);
    // Valid until the partial is renamed. The callers build their message before the call, so the
    // unlinks here cannot change the errno it reports.
    auto takeBack = [&](const std::string &why) {
        ::unlink(partial.c_str());
        ::unlink(moving.c_str());
        syncFolderOf(base);
        throw JournalError(why + " (the journal is as it was)");
    };
    {
        Fd archive{createLike(partial, held.st)};
        if (!copyRange(fd, archive.fd, 0, cut) || fileIo().fdatasync(archive.fd) != 0)
            takeBack(result.archive + ": cannot write: " + std::strerror(errno));
        Fd kept;
        // Caught because the partial already exists by now and has to be removed as well; a
        // failure of the first createLike leaves nothing behind.
        try {
            kept.fd = createLike(moving, held.st);
        } catch (const JournalError &e) {
            takeBack(e.what());
        }
        if (!copyRange(fd, kept.fd, cut, size) || fileIo().fdatasync(kept.fd) != 0)
            takeBack(moving + ": cannot write: " + std::strerror(errno));
    }
    // Both names must be on disk before the rename: an archive that outlived a power cut without
    // its moving file would leave its entries in the full journal too.
    if (!syncFolderOf(base)) takeBack(folderOf(base) + ": cannot sync the folder: " + std::strerror(errno));
    if (fileIo().rename(partial.c_str(), result.archive.c_str()) != 0)
        takeBack(result.archive + ": cannot put in place: " + std::strerror(errno));
    // The move has happened: from here on a failure is finished by the
    // next writer of the journal, never undone; but a folder that cannot
    // be synced is said, not passed over as a move made for good.
    std::string unsynced;
    // Kept as text, since later calls overwrite errno, and not thrown yet, so that the second
    // rename is still tried.
    if (!syncFolderOf(base)) unsynced = std::strerror(errno);
    if (fileIo().rename(moving.c_str(), base.c_str()) != 0)
        throw JournalError(base + ": the entries are in " + result.archive +
                           " but the shorter journal is not yet in place (" + std::strerror(errno) +
                           "); the next store finishes it");
    if (!syncFolderOf(base) && unsynced.empty()) unsynced = std::strerror(errno);
    if (!unsynced.empty())
        throw JournalError(folderOf(base) + ": the entries before " + std::to_string(before) + " moved into " +
                           result.archive + ", but the folder cannot be synced (" + unsynced +
                           "): should the machine stop now, the next store finishes the move");
    return result;
}

}  // namespace board
