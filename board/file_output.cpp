#include "board/file_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "board/file_io.h"

namespace board {

namespace {

// Writes this large are worth a reservation of their own; smaller ones are
// gathered in the buffer first.
constexpr size_t kReserveFrom = 1 << 16;

bool writtenAtItsOffset(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && !(flags & O_APPEND);
}

}  // namespace

FileOutput::FileOutput(int fd) : fd_(fd), reserves_(writtenAtItsOffset(fd)) { setp(buffer_, buffer_ + sizeof buffer_); }

FileOutput::~FileOutput() { drain(); }

// Writes every byte, reserving their blocks first when that is worth it. A
// reservation that fails (a file system without them, a full disk) is only
// a lost hint: the write itself says whether the bytes went down.
bool FileOutput::send(const char *bytes, size_t count) {
    if (failed_) return false;
    if (reserves_ && count >= kReserveFrom) {
        // The offset is asked each time: stderr may share the file (2>&1).
        off_t at = ::lseek(fd_, 0, SEEK_CUR);
        if (at >= 0) ::fallocate(fd_, FALLOC_FL_KEEP_SIZE, at, static_cast<off_t>(count));
    }
    if (!writeAll(fd_, bytes, count)) failed_ = true;
    return !failed_;
}

bool FileOutput::drain() {
    size_t used = static_cast<size_t>(pptr() - pbase());
    setp(buffer_, buffer_ + sizeof buffer_);
    return used == 0 || send(buffer_, used);
}

FileOutput::int_type FileOutput::overflow(int_type c) {
    if (!drain()) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

std::streamsize FileOutput::xsputn(const char *bytes, std::streamsize count) {
    const size_t n = static_cast<size_t>(count);
    if (n <= static_cast<size_t>(epptr() - pptr())) {
        std::memcpy(pptr(), bytes, n);
        pbump(static_cast<int>(n));
        return count;
    }
    // Too large for the room left: what is gathered goes first, then these
    // bytes straight from the caller's memory if they would fill the buffer.
    if (!drain()) return 0;
    if (n >= sizeof buffer_) return send(bytes, n) ? count : 0;
    std::memcpy(pptr(), bytes, n);
    pbump(static_cast<int>(n));
    return count;
}

int FileOutput::sync() { return drain() ? 0 : -1; }

}  // namespace board
