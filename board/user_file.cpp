/*
 * Keeps one descriptor open for the life of a UserFile and moves fixed-size records through it by
 * offset. The constructor turns away files whose size is not whole records, so an index times the
 * record size is enough to find a record. load and store lock just the bytes of their own record,
 * and store counts the records again under that lock to tell an overwrite from an append.
 * writeNewUserFile stands apart: it needs no UserFile and builds a complete file under a second
 * name.
 */
#include "board/user_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace board {
namespace {

std::string problem(const std::string &path, const std::string &what) { return path + ": " + what; }
// Reads errno, so it has to run before another call can change it.
std::string systemError() { return std::strerror(errno); }

// Holds an open-file-description lock on a byte range for one scope; closing
// another descriptor of the same file cannot drop it.
class RangeLock {
  public:
    // Blocks until the range is free. Locks taken through one descriptor do not conflict with each
    // other, so this holds off other openings of the file, not two threads sharing a UserFile.
    RangeLock(int fd, short type, off_t start, off_t length) : fd_(fd), start_(start), length_(length) {
        // Zeroed because the F_OFD commands demand l_pid 0.
        struct flock l {};
        l.l_type = type;
        l.l_whence = SEEK_SET;
        l.l_start = start;
        l.l_len = length;
        while (fcntl(fd_, F_OFD_SETLKW, &l) != 0)
            if (errno != EINTR) throw UserFileError("locking a record: " + systemError());
    }
    ~RangeLock() {
        struct flock l {};
        l.l_type = F_UNLCK;
        l.l_whence = SEEK_SET;
        l.l_start = start_;
        l.l_len = length_;
        fcntl(fd_, F_OFD_SETLK, &l);
    }
    RangeLock(const RangeLock &) = delete;
    RangeLock &operator=(const RangeLock &) = delete;

  private:
    int fd_;
    off_t start_, length_;
};

}  // namespace

UserFile::UserFile(const std::string &path, int recordSize) : path_(path), recordSize_(recordSize) {
    // Checked before the open, so there is no descriptor to close yet; load's fixed buffer and the
    // divisions below rely on this range.
    if (recordSize < kMinRecordSize || recordSize > kMaxRecordSize)
        throw UserFileError(problem(path, "record size " + std::to_string(recordSize) + " is not between " +
                                              std::to_string(kMinRecordSize) + " and " +
                                              std::to_string(kMaxRecordSize)));
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) throw UserFileError(problem(path, "cannot open for reading and writing: " + systemError()));
    struct stat st {};
    // A constructor that throws gets no destructor call, so each refusal from here on closes fd_
    // itself.
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd_);
        throw UserFileError(problem(path, "not a regular file"));
    }
    // With 1000-byte records 3000 bytes pass and 3001 do not; an empty file passes and counts 0.
    if (st.st_size % recordSize != 0) {
        ::close(fd_);
        throw UserFileError(problem(path, "size " + std::to_string(st.st_size) + " is not a whole number of " +
                                              std::to_string(recordSize) + "-byte records"));
    }
    if (st.st_size / recordSize > kMostRecords) {
        ::close(fd_);
        throw UserFileError(problem(path, "holds " + std::to_string(st.st_size / recordSize) +
                                              " records; the editor can count at most 32767"));
    }
}

UserFile::~UserFile() {
    if (fd_ >= 0) ::close(fd_);
}

int UserFile::count() const {
    struct stat st {};
    if (fstat(fd_, &st) != 0) return 0;
    return static_cast<int>(st.st_size / recordSize_);
}

bool UserFile::load(int32_t index, unsigned char *record) const {
    // No size check first: a read short of a whole record is outside the file.
    if (index < 0 || index >= kMostRecords) return false;
    off_t at = static_cast<off_t>(index) * recordSize_;
    // The read lands here first, so a short read leaves the caller's buffer as it was.
    unsigned char bytes[kMaxRecordSize];
    {
        RangeLock lock(fd_, F_RDLCK, at, recordSize_);
        ssize_t n = pread(fd_, bytes, static_cast<size_t>(recordSize_), at);
        if (n != recordSize_) return false;
    }
    std::memcpy(record, bytes, static_cast<size_t>(recordSize_));
    // A record's own recNo is only a hint; its place in the file is the truth.
    for (int i = 0; i < 4; ++i) record[i] = static_cast<unsigned char>(static_cast<uint32_t>(index) >> (8 * i));
    return true;
}

UserFile::Stored UserFile::store(const unsigned char *record, int knownCount) {
    // The low byte comes first: 05 01 00 00 is 261. A top byte of 0x80 or more turns negative and
    // is refused next.
    int32_t index = static_cast<int32_t>(static_cast<uint32_t>(record[0]) | static_cast<uint32_t>(record[1]) << 8 |
                                         static_cast<uint32_t>(record[2]) << 16 |
                                         static_cast<uint32_t>(record[3]) << 24);
    if (index < 0 || index >= kMostRecords) return Stored::Outside;  // 0 to 32766: what the editor can count
    off_t at = static_cast<off_t>(index) * recordSize_;
    RangeLock lock(fd_, F_WRLCK, at, recordSize_);
    int now = count();  // under the lock: a racing append on this record has finished or waits
    if (index > now) return Stored::Outside;
    // With knownCount 10 and 12 records now, 9 is overwritten, 10 and 11 are TakenMeanwhile, 12 is
    // appended and 13 is Outside.
    if (index < now && index >= knownCount) return Stored::TakenMeanwhile;
    const unsigned char *p = record;
    size_t left = static_cast<size_t>(recordSize_);
    off_t pos = at;
    while (left > 0) {
        // May write less than asked, so pointer, offset and remainder advance by what was written.
        ssize_t n = pwrite(fd_, p, left, pos);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw UserFileError(problem(path_, "writing record " + std::to_string(index) + ": " + systemError()));
        p += n;
        pos += n;
        left -= static_cast<size_t>(n);
    }
    // Runs while the lock is still held, as the lock ends only when the function returns.
    if (fdatasync(fd_) != 0)
        throw UserFileError(problem(path_, "syncing record " + std::to_string(index) + ": " + systemError()));
    // Uses the count from before the write; a fresh one would already include an appended record.
    return index == now ? Stored::Appended : Stored::Written;
}

void writeNewUserFile(const std::string &path, const std::string &bytes) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) throw UserFileError(problem(path, "already exists; not replaced"));
    std::string temporary = path + ".new";
    // O_EXCL makes a leftover temporary file an error instead of overwriting it.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) throw UserFileError(problem(temporary, "cannot create: " + systemError()));
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Saved before close and unlink, which may change errno.
            std::string why = systemError();
            ::close(fd);
            ::unlink(temporary.c_str());
            throw UserFileError(problem(temporary, "cannot write: " + why));
        }
        done += static_cast<size_t>(n);
    }
    bool synced = fsync(fd) == 0;
    ::close(fd);
    // The temporary name lies in the same directory, so the rename swaps the name in one step,
    // after the bytes were synced.
    if (!synced || ::rename(temporary.c_str(), path.c_str()) != 0) {
        std::string why = systemError();
        ::unlink(temporary.c_str());
        throw UserFileError(problem(path, "cannot put in place: " + why));
    }
}

}  // namespace board
