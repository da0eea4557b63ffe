#include "board/base/file_io.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace board {

FileIo &fileIo() {
    static FileIo io{::pwrite,
                     ::write,
                     ::fdatasync,
                     ::writev,
                     [](const char *path, int flags, mode_t mode) { return ::open(path, flags, mode); },
                     ::fsync,
                     ::ftruncate,
                     ::rename,
                     ::posix_fallocate};
    return io;
}

bool writeAllAt(int fd, const void *bytes, std::size_t count, off_t at) {
    const auto *p = static_cast<const unsigned char *>(bytes);
    while (count > 0) {
        ssize_t n = fileIo().pwrite(fd, p, count, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so one is supplied for the caller.
            if (n == 0) errno = ENOSPC;
            return false;
        }
        p += n;
        at += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

bool writeAll(int fd, const void *bytes, std::size_t count) {
    const auto *p = static_cast<const unsigned char *>(bytes);
    while (count > 0) {
        ssize_t n = fileIo().write(fd, p, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        p += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

bool syncFolderOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int dir = fileIo().open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (dir < 0) return false;
    const bool synced = fileIo().fsync(dir) == 0;
    const int error = errno;
    ::close(dir);
    errno = error;
    return synced;
}

}  // namespace board
