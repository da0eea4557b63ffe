// The system calls that put bytes, names and sizes on disk, behind one table
// so a test can make any of them fail (a full disk, an I/O error, a write
// cut short) where a real disk would, and see that nothing is left
// half-written: every call the stores, the journal and its archives make
// goes through it.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <string>

namespace board {

struct FileIo {
    ssize_t (*pwrite)(int fd, const void *bytes, std::size_t count, off_t at);
    ssize_t (*write)(int fd, const void *bytes, std::size_t count);
    int (*fdatasync)(int fd);
    ssize_t (*writev)(int fd, const iovec *parts, int count);
    // A side file's open: where a test puts a new file under the name, as
    // an archiving does, between the open and its check.
    int (*open)(const char *path, int flags, mode_t mode);
    int (*fsync)(int fd);
    int (*ftruncate)(int fd, off_t length);
    int (*rename)(const char *from, const char *to);
    // posix_fallocate's: 0, or the error number.
    int (*fallocate)(int fd, off_t at, off_t length);
};

// The calls in force: the system's own unless a test has swapped them.
FileIo &fileIo();

// Writes all of `count` bytes at `at`; false with errno set when it cannot.
bool writeAllAt(int fd, const void *bytes, std::size_t count, off_t at);
// Appends all of `count` bytes in one go (O_APPEND); false with errno set.
bool writeAll(int fd, const void *bytes, std::size_t count);

// Syncs the folder that holds `path`, so that a file made, renamed or
// removed there stays so after a crash; false with errno set.
bool syncFolderOf(const std::string &path);

}  // namespace board
