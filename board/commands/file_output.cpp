#include "board/commands/file_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "board/base/file_io.h"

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

FileOutput::FileOutput(int fd) : fd_(fd), reserves_(writtenAtItsOffset(fd)), byLine_(::isatty(fd) == 1) {
    setp(buffer_, buffer_ + sizeof buffer_);
}

FileOutput::~FileOutput() { drain(); }

// Reserves the blocks of the next `count` bytes when that is worth it. A
// reservation that fails (a file system without them, a full disk) is only
// a lost hint: the write itself says whether the bytes went down.
void FileOutput::reserve(size_t count) {
    if (!reserves_ || count < kReserveFrom) return;
    // The offset is asked each time: stderr may share the file (2>&1).
    off_t at = ::lseek(fd_, 0, SEEK_CUR);
    if (at >= 0) ::fallocate(fd_, FALLOC_FL_KEEP_SIZE, at, static_cast<off_t>(count));
}

bool FileOutput::send(const char *bytes, size_t count) {
    if (failed_) return false;
    reserve(count);
    if (!writeAll(fd_, bytes, count)) failed_ = true;
    return !failed_;
}

bool FileOutput::writeTogether(std::span<const std::string_view> pieces) {
    if (failed_ || !drain()) return false;
    size_t total = 0;
    for (std::string_view piece : pieces) total += piece.size();
    reserve(total);
    // A write may take only part of what it is given: the pieces it has
    // taken are dropped from the front, and the written part of a cut one.
    size_t next = 0, into = 0;
    while (next < pieces.size()) {
        iovec parts[64];
        int used = 0;
        for (size_t i = next; i < pieces.size() && used < 64; ++i, ++used) {
            size_t skip = i == next ? into : 0;
            parts[used] = {const_cast<char *>(pieces[i].data()) + skip, pieces[i].size() - skip};
        }
        ssize_t n = fileIo().writev(fd_, parts, used);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            failed_ = true;
            return false;
        }
        for (auto left = static_cast<size_t>(n); next < pieces.size();) {
            size_t rest = pieces[next].size() - into;
            if (left < rest) {
                into += left;
                break;
            }
            left -= rest;
            ++next;
            into = 0;
        }
    }
    return true;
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
    if (byLine_ && c == '\n' && !drain()) return traits_type::eof();
    return c;
}

std::streamsize FileOutput::xsputn(const char *bytes, std::streamsize count) {
    const size_t n = static_cast<size_t>(count);
    const bool lineEnds = byLine_ && std::memchr(bytes, '\n', n) != nullptr;
    if (n <= static_cast<size_t>(epptr() - pptr())) {
        std::memcpy(pptr(), bytes, n);
        pbump(static_cast<int>(n));
        return !lineEnds || drain() ? count : 0;
    }
    // Too large for the room left: what is gathered goes first, then these
    // bytes straight from the caller's memory if they would fill the buffer.
    if (!drain()) return 0;
    if (n >= sizeof buffer_) return send(bytes, n) ? count : 0;
    std::memcpy(pptr(), bytes, n);
    pbump(static_cast<int>(n));
    return !lineEnds || drain() ? count : 0;
}

int FileOutput::sync() { return drain() ? 0 : -1; }

void writeTogether(std::ostream &out, std::span<const std::string_view> pieces) {
    if (!out) return;
    if (auto *file = dynamic_cast<FileOutput *>(out.rdbuf())) {
        if (!file->writeTogether(pieces)) out.setstate(std::ios::badbit);
        return;
    }
    for (std::string_view piece : pieces) out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
}

}  // namespace board
