/*
 * Opens a file of fixed-size user records, checks that the record size fits it, and gives the
 * reads, writes and locks that boards share it by. A record sits at index times record size, and
 * its first four bytes repeat the index, which lets a wrong size be noticed. load() and
 * loadBlock() lock for themselves; the other reads and the writes take no lock, so their caller
 * must hold one. overwrite(), append() and writeTail() flush before returning and try to restore
 * the file on failure, while writeRecords() leaves both to its caller.
 */
#include "board/store/user_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "board/base/file_io.h"
#include "board/base/side_file.h"
#include "record/user_record.h"

namespace board {
namespace {

std::string problem(const std::string &path, const std::string &what) { return path + ": " + what; }
std::string systemError(int error) { return std::strerror(error); }

// Far past any user file: the lock every board takes to add a record, and
// a byte per operation of the journal that its command holds while it runs.
constexpr off_t kAppendLockAt = off_t{1} << 40;
// Operation id has the byte at 2^41 + id, clear of the append lock at 2^40. A lock may lie past
// the file's end without making the file grow.
constexpr off_t kOperationLocksAt = off_t{1} << 41;
// Records whose recNo is looked at to tell the record size.
constexpr int kSampledRecords = 64;

std::string recordName(int32_t index) { return "record " + std::to_string(index + 1); }

}  // namespace

// Returns 0 when the given size looks right or no better one is found, else the size the record
// numbers point to. One matching number is enough to keep the given size, but another size needs
// every sample to match.
int likelyRecordSize(const std::string &head, int64_t fileSize, int given) {
    // How many sampled records at size s carry their own index; -1: none to look at.
    auto fits = [&](int s, bool whole) {
        int64_t records = fileSize / s;
        int samples = 0, agree = 0;
        // Starts at record 1, since the 0 expected in record 0 would match any zeroed bytes.
        for (int64_t i = 1; i < records && i <= kSampledRecords; ++i) {
            size_t at = static_cast<size_t>(i * s);
            if (at + 4 > head.size()) break;
            ++samples;
            agree += loadLe32(reinterpret_cast<const unsigned char *>(head.data()) + at) == static_cast<uint32_t>(i);
        }
        if (samples == 0) return false;
        return whole ? agree == samples : agree > 0;
    };
    if (fits(given, false)) return 0;
    // Sizes that divide the file first; then any, since a partial tail
    // (what a wrong size makes of good records) divides by none.
    for (int s = UserFile::kMinRecordSize; s <= UserFile::kMaxRecordSize; ++s)
        if (s != given && fileSize % s == 0 && fits(s, true)) return s;
    // Three whole records or more give at least two samples, so a single chance match does not
    // settle it.
    for (int s = UserFile::kMinRecordSize; s <= UserFile::kMaxRecordSize; ++s)
        if (s != given && fileSize / s >= 3 && fits(s, true)) return s;
    return 0;
}

bool recordSizeConfirmed(const std::string &head, int64_t fileSize, int size) {
    const int64_t records = fileSize / size;
    int samples = 0, agree = 0;
    for (int64_t i = 1; i < records && i <= kSampledRecords; ++i) {
        const size_t at = static_cast<size_t>(i * size);
        if (at + 4 > head.size()) break;
        ++samples;
        agree += loadLe32(reinterpret_cast<const unsigned char *>(head.data()) + at) == static_cast<uint32_t>(i);
    }
    // With 5 samples, 3 matches confirm the size; with 4, 2 do not, as half is not enough. A file
    // of one or two records has at most one sample and so is never confirmed.
    return agree >= 2 && 2 * agree > samples;
}

UserFile::UserFile(const std::string &path, int recordSize, Shape shape, Access access)
    : path_(path), recordSize_(recordSize) {
    if (recordSize < kMinRecordSize || recordSize > kMaxRecordSize)
        throw UserFileError(problem(path,
                                    "record size " + std::to_string(recordSize) + " is not between " +
                                        std::to_string(kMinRecordSize) + " and " + std::to_string(kMaxRecordSize)));
    const bool writes = access == Access::ReadWrite;
    fd_ = fileIo().open(path.c_str(), (writes ? O_RDWR : O_RDONLY) | O_CLOEXEC, 0);
    if (fd_ < 0 && errno == ENOENT)
        throw UserFileError(problem(path, "no such file: board init --users " + path + " --sysop NAME makes one"));
    if (fd_ < 0)
        throw UserFileError(
            problem(path,
                    std::string(writes ? "cannot open for reading and writing: " : "cannot open for reading: ") +
                        systemError(errno)));
    // A constructor that throws gets no destructor call, so this closes the descriptor on every
    // failed check below until keep is set.
    struct Closer {
        int &fd;
        bool keep = false;
        ~Closer() {
            if (!keep) ::close(fd), fd = -1;
        }
    } closer{fd_};
    struct stat st {};
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) throw UserFileError(problem(path, "not a regular file"));
    if (st.st_size / recordSize > kMostRecords)
        throw UserFileError(problem(
            path, "holds " + std::to_string(st.st_size / recordSize) + " records; the editor can count at most 32767"));
    if (shape == Shape::Checked) {
        // Room for 65 of the largest records, which reaches the number of record 64 at any allowed
        // size; a smaller file is read whole.
        std::string head(static_cast<size_t>(std::min<off_t>(st.st_size, (kSampledRecords + 1) * kMaxRecordSize)),
                         '\0');
        if (pread(fd_, head.data(), head.size(), 0) != static_cast<ssize_t>(head.size()))
            throw UserFileError(problem(path, "cannot read: " + systemError(errno)));
        int likely = likelyRecordSize(head, st.st_size, recordSize);
        std::string hint = likely ? "; its records' own numbers say the record size is " + std::to_string(likely) +
                " (--record-size " + std::to_string(likely) + ")"
                                  : std::string();
        if (st.st_size % recordSize != 0)
            throw UserFileError(
                problem(path,
                        "size " + std::to_string(st.st_size) + " is not a whole number of " +
                            std::to_string(recordSize) + "-byte records" +
                            (likely ? hint : ": a partial record at the end (board check --repair removes it)")));
        if (likely)
            throw UserFileError(
                problem(path, "is not a file of " + std::to_string(recordSize) + "-byte records" + hint));
    }
    closer.keep = true;
    noteUserFile(fd_);
}

UserFile::~UserFile() {
    if (fd_ < 0) return;
    forgetUserFile(fd_);
    ::close(fd_);
}

int64_t UserFile::byteSize() const {
    struct stat st {};
    if (fstat(fd_, &st) != 0) return 0;
    return st.st_size;
}

// Division leaves a partial tail uncounted, and a failed fstat gives 0. Each call asks the system
// anew, so the count can change between calls while other boards add records.
int UserFile::count() const { return static_cast<int>(byteSize() / recordSize_); }

std::unique_ptr<RangeLock> UserFile::lockRecord(int32_t index, bool exclusive) const {
    return std::make_unique<RangeLock>(fd_, exclusive ? F_WRLCK : F_RDLCK, static_cast<off_t>(index) * recordSize_,
                                       recordSize_, recordName(index), policy_, waiter_);
}

std::unique_ptr<RangeLock> UserFile::lockAppend() const {
    return std::make_unique<RangeLock>(fd_, F_WRLCK, kAppendLockAt, 1, "the end of the user file", policy_, waiter_);
}

bool UserFile::readRecord(int32_t index, unsigned char *record) const {
    if (index < 0 || index >= kMostRecords) return false;
    ssize_t n = pread(fd_, record, static_cast<size_t>(recordSize_), static_cast<off_t>(index) * recordSize_);
    return n == recordSize_;
}

bool UserFile::load(int32_t index, unsigned char *record) const {
    // No size check first: a read short of a whole record is outside the file.
    if (index < 0 || index >= kMostRecords) return false;
    // Read into a local buffer so that the caller's record stays untouched on failure and the lock
    // is dropped before the copy.
    unsigned char bytes[kMaxRecordSize];
    {
        auto lock = lockRecord(index, false);
        if (!readRecord(index, bytes)) return false;
    }
    std::memcpy(record, bytes, static_cast<size_t>(recordSize_));
    // A record's own recNo is only a hint; its place in the file is the truth.
    storeLe32(record, static_cast<uint32_t>(index));
    return true;
}

// Returns how many whole records were read, 0 when first is out of range. Unlike load(), it reads
// straight into out, so bytes of a partial record may land after the last one counted.
int UserFile::loadBlock(int32_t first, int count, unsigned char *out) const {
    if (first < 0 || first >= kMostRecords || count <= 0) return 0;
    count = std::min(count, kMostRecords - first);
    const off_t at = static_cast<off_t>(first) * recordSize_;
    const size_t want = static_cast<size_t>(count) * static_cast<size_t>(recordSize_);
    ssize_t n;
    {
        // Named so that "Waiting for ...: another board holds it." reads
        // right, and only as far as the file goes.
        const int last = std::min(first + count, std::max(first + 1, this->count()));
        const std::string what = last == first + 1
            ? recordName(first)
            : "a record among " + std::to_string(first + 1) + "-" + std::to_string(last);
        RangeLock lock(fd_, F_RDLCK, at, static_cast<off_t>(want), what, policy_, waiter_);
        n = pread(fd_, out, want, at);
        blocksRead_.fetch_add(1, std::memory_order_relaxed);
    }
    if (n <= 0) return 0;
    int got = static_cast<int>(static_cast<size_t>(n) / static_cast<size_t>(recordSize_));
    for (int i = 0; i < got; ++i)
        storeLe32(out + static_cast<size_t>(i) * static_cast<size_t>(recordSize_), static_cast<uint32_t>(first + i));
    return got;
}

// old must be the record's present bytes, since they are written back if the write or its flush
// fails. The first error is kept before that, as the second write may change errno.
void UserFile::overwrite(int32_t index, const unsigned char *record, const unsigned char *old) {
    off_t at = static_cast<off_t>(index) * recordSize_;
    size_t n = static_cast<size_t>(recordSize_);
    if (writeAllAt(fd_, record, n, at) && fileIo().fdatasync(fd_) == 0) return;
    int error = errno;
    bool restored = writeAllAt(fd_, old, n, at) && fileIo().fdatasync(fd_) == 0;
    throw UserFileError(problem(
        path_,
        "writing " + recordName(index) + ": " + systemError(error) +
            (restored ? " (the record is as it was)" : " (AND putting the old record back failed: run board check)")));
}

// index must be the file's end: on failure the file is cut at that offset, which would take any
// later records with it.
void UserFile::append(int32_t index, const unsigned char *record) {
    off_t at = static_cast<off_t>(index) * recordSize_;
    if (writeAllAt(fd_, record, static_cast<size_t>(recordSize_), at) && fileIo().fdatasync(fd_) == 0) return;
    int error = errno;
    bool restored = fileIo().ftruncate(fd_, at) == 0 && fileIo().fsync(fd_) == 0;
    throw UserFileError(
        problem(path_,
                "adding " + recordName(index) + ": " + systemError(error) +
                    (restored ? " (nothing was added)" : " (AND cutting the partial record failed: run board check)")));
}

bool UserFile::readAt(int64_t at, std::string &out) const {
    return pread(fd_, out.data(), out.size(), static_cast<off_t>(at)) == static_cast<ssize_t>(out.size());
}

// ftruncate can also grow a file, filling it with zeros, so bytes must not exceed the present size
// if this is to cut.
void UserFile::cutTo(int64_t bytes) {
    if (fileIo().ftruncate(fd_, static_cast<off_t>(bytes)) != 0 || fileIo().fsync(fd_) != 0)
        throw UserFileError(problem(path_, "cutting to " + std::to_string(bytes) + " bytes: " + systemError(errno)));
}

// at must be the file's end, as in append(): a failure cuts off everything from there on.
void UserFile::writeTail(int64_t at, const std::string &bytes) {
    if (writeAllAt(fd_, bytes.data(), bytes.size(), static_cast<off_t>(at)) && fileIo().fdatasync(fd_) == 0) return;
    int error = errno;
    bool restored = fileIo().ftruncate(fd_, static_cast<off_t>(at)) == 0 && fileIo().fsync(fd_) == 0;
    throw UserFileError(problem(path_,
                                "putting " + std::to_string(bytes.size()) + " bytes back: " + systemError(error) +
                                    (restored ? " (nothing was added)" : " (run board check)")));
}

std::unique_ptr<RangeLock> UserFile::lockRecords(int32_t first, int count, bool exclusive) const {
    if (count == 1) return lockRecord(first, exclusive);
    return std::make_unique<RangeLock>(
        fd_, exclusive ? F_WRLCK : F_RDLCK, static_cast<off_t>(first) * recordSize_,
        static_cast<off_t>(count) * recordSize_,
        "a record among " + std::to_string(first + 1) + "-" + std::to_string(first + count), policy_, waiter_);
}

// Loops because pread may return less than asked. Gives whole records, fewer at the file's end or
// after an error, with their own numbers left as on disk, unlike loadBlock().
int UserFile::readRecords(int32_t first, int count, unsigned char *records) const {
    if (first < 0 || count <= 0 || first >= kMostRecords) return 0;
    const size_t want = static_cast<size_t>(count) * static_cast<size_t>(recordSize_);
    size_t got = 0;
    while (got < want) {
        const ssize_t n =
            pread(fd_, records + got, want - got, static_cast<off_t>(first) * recordSize_ + static_cast<off_t>(got));
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<int>(got / static_cast<size_t>(recordSize_));
}

// When this returns false, part of the run may already be written, so the caller needs the old
// bytes to undo it. Success still needs syncData() before the records are sure to be on disk.
bool UserFile::writeRecords(int32_t first, int count, const unsigned char *records) {
    return writeAllAt(fd_, records, static_cast<size_t>(count) * static_cast<size_t>(recordSize_),
                      static_cast<off_t>(first) * recordSize_);
}

bool UserFile::syncData() { return fileIo().fdatasync(fd_) == 0; }

std::unique_ptr<RangeLock> UserFile::lockOperation(uint64_t id) const {
    return std::make_unique<RangeLock>(fd_, F_WRLCK, kOperationLocksAt + static_cast<off_t>(id), 1,
                                       "operation " + std::to_string(id), policy_, waiter_);
}

// Asks whether a write lock could be placed, without placing it; the kernel answers F_UNLCK when
// it could. An open-file-description lock taken through this same open file is no conflict and
// reads as not held, and so does a failed fcntl.
bool UserFile::operationHeld(uint64_t id) const {
    struct flock l {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    l.l_start = kOperationLocksAt + static_cast<off_t>(id);
    l.l_len = 1;
    return fcntl(fd_, F_OFD_GETLK, &l) == 0 && l.l_type != F_UNLCK;
}

// Builds the file under a .new name and renames it once complete and flushed, so path does not
// show a half-written file. An existing .new, even a link, makes the open fail instead of being
// written over.
void writeNewUserFile(const std::string &path, const std::string &bytes, mode_t mode) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) throw UserFileError(problem(path, "already exists; not replaced"));
    std::string temporary = path + ".new";
    int fd = fileIo().open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) throw UserFileError(problem(temporary, "cannot create: " + systemError(errno)));
    if (!writeAll(fd, bytes.data(), bytes.size())) {
        std::string why = systemError(errno);
        ::close(fd);
        ::unlink(temporary.c_str());
        throw UserFileError(problem(temporary, "cannot write: " + why));
    }
    // The umask may have cleared bits of mode at the open, so fchmod sets them again. The flush
    // comes before the rename so that the final name does not point at bytes not yet on disk.
    bool synced = fchmod(fd, mode) == 0 && fsync(fd) == 0;
    ::close(fd);
    if (!synced || fileIo().rename(temporary.c_str(), path.c_str()) != 0) {
        std::string why = systemError(errno);
        ::unlink(temporary.c_str());
        throw UserFileError(problem(path, "cannot put in place: " + why));
    }
}

}  // namespace board
