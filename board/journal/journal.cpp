#include "board/journal/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "board/base/file_io.h"
#include "board/journal/journal_archive.h"
#include "board/journal/journal_lines.h"

namespace board {

// --- the live journal -------------------------------------------------------

Journal::Journal(SidePath path, LockPolicy policy)
    : where_(std::move(path)), path_(where_.path), base_(journalBase(where_)), policy_(policy) {}

Journal::~Journal() = default;

void Journal::open() {
    if (file_) return;
    // It holds the before and after bytes of every change, passwords too:
    // no more readable than the user file itself.
    try {
        // Not O_APPEND: over NFS an append is no atomic move to the end across
        // machines; every append holds the journal's lock and writes at the
        // end it sees under it.
        file_ = SideFile::open(where_, "journal", O_RDWR, true);
    } catch (const SideFileError &e) {
        throw Refused<JournalError>(e.what());
    }
}

std::unique_ptr<Journal::Append> Journal::begin(LockWaiter *waiter) {
    open();
    return std::unique_ptr<Append>(new Append(*this, waiter));
}

Journal::Append::Append(Journal &journal, LockWaiter *waiter) : journal_(journal) {
    const std::string &path = journal_.path_;
    struct stat st {};
    // An archiving may have put a new journal under the name while this one
    // waited for the lock, or left its move for the next one to finish: an
    // entry goes to the file at the name, once it is held and settled.
    const auto began = std::chrono::steady_clock::now();
    for (;;) {
        lock_ =
            std::make_unique<RangeLock>(journal_.file_.fd(), F_WRLCK, 0, 0, "the journal", journal_.policy_, waiter);
        struct stat named {};
        if (fstat(journal_.file_.fd(), &st) != 0) throw JournalError(path + ": " + std::strerror(errno));
        const bool current =
            ::stat(journal_.base_.c_str(), &named) == 0 && named.st_ino == st.st_ino && named.st_dev == st.st_dev;
        if (std::chrono::steady_clock::now() - began > journal_.policy_.giveUpAfter)
            throw JournalError(path + ": the journal keeps being replaced; nothing written");
        if (current && !settleJournalMove(journal_.base_)) break;
        lock_.reset();
        journal_.file_.close();
        journal_.knownSize_ = -1;
        journal_.open();
    }
    const int fd = journal_.file_.fd();
    int64_t size = st.st_size;
    if (size == journal_.knownSize_ && journal_.knownIno_ == st.st_ino && journal_.knownDev_ == st.st_dev) {
        nextId_ = journal_.knownNextId_;
        sizeBefore_ = end_ = size;
        return;
    }
    // A tail without a line end was torn by a crash (ours or another
    // board's); it goes before anything follows it.
    char last = '\n';
    if (size > 0 && ::pread(fd, &last, 1, size - 1) != 1)
        throw JournalError(path + ": cannot read the journal: " + std::strerror(errno));
    if (last != '\n') {
        int64_t whole = 0;
        JournalLines(fd, size).backward([&](const JournalLine &line) {
            if (line.kind == JournalLine::Kind::Torn) return true;
            whole = line.at + line.length + 1;
            return false;
        });
        if (fileIo().ftruncate(fd, whole) != 0)
            throw JournalError(path + ": cannot remove a torn entry: " + std::strerror(errno));
        repaired_ = "journal " + path + ": removed a torn entry of " + std::to_string(size - whole) +
            " bytes at its end (left by a crash)";
        size = whole;
    }
    // The next id exceeds every id in the journal's tail (a line edited by
    // hand may hold a smaller one than the lines before it), read once; after
    // that only the lines other boards appended since this one last wrote.
    // A journal emptied by an older board's archiving goes on from its
    // newest archive.
    const bool known = journal_.knownSize_ >= 0 && journal_.knownIno_ == st.st_ino && journal_.knownDev_ == st.st_dev &&
        journal_.knownSize_ <= size;
    uint64_t newest = known ? journal_.knownNextId_ - 1 : 0;
    const JournalLines lines(fd, size);
    auto highest = [&](int64_t from) {
        bool any = false;
        lines.forward(lines.lineStartFrom(from), [&](const JournalLine &line) {
            if (line.kind != JournalLine::Kind::Whole) return true;
            if (uint64_t id = checkedLineId(line.text)) {
                newest = std::max(newest, id);
                any = true;
            }
            return true;
        });
        return any;
    };
    if (known) {
        highest(journal_.knownSize_);
    } else {
        for (int64_t chunk = 65536; !highest(size > chunk ? size - chunk : 0) && chunk < size; chunk *= 4) {}
    }
    if (newest == 0) newest = newestArchivedId(journal_.base_);
    nextId_ = newest + 1;
    sizeBefore_ = end_ = size;
}

uint64_t Journal::Append::add(JournalEntry &entry) {
    entry.id = nextId_++;
    if (entry.time == 0) entry.time = static_cast<int64_t>(std::time(nullptr));
    appendJournalLine(pending_, entry);
    return entry.id;
}

void Journal::Append::sync() {
    const int fd = journal_.file_.fd();
    if (::lseek(fd, static_cast<off_t>(end_), SEEK_SET) != static_cast<off_t>(end_) ||
        !writeAll(fd, pending_.data(), pending_.size()) || fileIo().fdatasync(fd) != 0) {
        const int error = errno;
        if (fileIo().ftruncate(fd, sizeBefore_) == 0) fileIo().fsync(fd);
        journal_.knownSize_ = -1;
        pending_.clear();
        throw JournalError(journal_.path_ + ": cannot write the journal: " + std::strerror(error));
    }
    end_ += static_cast<int64_t>(pending_.size());
    pending_.clear();
    struct stat st {};
    if (fstat(fd, &st) == 0) {
        journal_.knownIno_ = st.st_ino;
        journal_.knownDev_ = st.st_dev;
    }
    journal_.knownSize_ = end_;
    journal_.knownNextId_ = nextId_;
}

uint64_t Journal::Append::write(JournalEntry &entry) {
    const uint64_t id = add(entry);
    sync();
    return id;
}

void Journal::Append::drop() {
    const int fd = journal_.file_.fd();
    pending_.clear();
    if (fileIo().ftruncate(fd, sizeBefore_) == 0) fileIo().fsync(fd);
    journal_.knownSize_ = -1;
}

Journal::Append::~Append() = default;

std::optional<JournalFile> Journal::reading() const {
    settleIfLeft(where_, base_, policy_);
    SidePath at = where_;
    // A move whose archive is in place but whose shorter journal is not yet
    // (its board was killed, and none could finish it here): the shorter
    // journal is the journal.
    if (std::string moved = committedMove(base_); !moved.empty()) at = SidePath(moved);
    SideFile file;
    try {
        file = SideFile::open(at, "journal", O_RDONLY, false);
    } catch (const SideFileError &e) {
        throw Refused<JournalError>(e.what());
    }
    if (!file) return std::nullopt;
    return JournalFile(std::move(file), path_);
}

Journal::WithArchives Journal::readingWithArchives(const std::function<void(const WithArchives &)> &whileHeld) const {
    WithArchives w;
    // Opened under the journal's lock (shared): no archiving is half done
    // while the set is taken, so no entry is in two of them or in none.
    settleIfLeft(where_, base_, policy_);
    SideFile held;
    std::unique_ptr<RangeLock> lock;
    try {
        for (int tries = 0; tries < 8; ++tries) {
            held = SideFile::open(where_, "journal", O_RDONLY, false);
            if (!held) break;
            lock = std::make_unique<RangeLock>(held.fd(), F_RDLCK, 0, 0, "the journal", policy_);
            struct stat st {
            }, named{};
            if (fstat(held.fd(), &st) == 0 && ::stat(base_.c_str(), &named) == 0 && st.st_ino == named.st_ino &&
                st.st_dev == named.st_dev)
                break;
            lock.reset();
        }
    } catch (const SideFileError &e) {
        throw Refused<JournalError>(e.what());
    }
    for (const std::string &archive : archivesOf(base_)) {
        try {
            SideFile f = SideFile::open(archive, "journal archive", O_RDONLY, false);
            if (f) w.files.emplace_back(std::move(f), archive);
        } catch (const SideFileError &e) {
            w.unreadable.push_back(e.what());
        }
    }
    if (auto journal = reading()) w.files.push_back(std::move(*journal));
    if (whileHeld) whileHeld(w);
    return w;
}

JournalReading Journal::read() const {
    auto file = reading();
    return file ? file->read() : JournalReading{};
}

void Journal::forward(const EachEntry &each, const EachProblem &problem, int64_t from, int32_t onlyIndex) const {
    if (auto file = reading()) file->forward(each, problem, from, onlyIndex);
}

void Journal::backward(const EachEntry &each, const EachProblem &problem) const {
    if (auto file = reading()) file->backward(each, problem);
}

std::optional<int64_t> Journal::find(uint64_t id) const {
    auto file = reading();
    return file ? file->find(id) : std::nullopt;
}

}  // namespace board
