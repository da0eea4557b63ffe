/*
 * Rebuilds the user records of an earlier moment from the present file and the journal.
 * usersThen() turns the word into a moment, works the journal back to it and, if asked, writes the
 * result to anonymous memory that a read-only UserFile opens by path. The returned object owns
 * both the file and the descriptor, and asOfLine() still works after the large buffers are
 * released.
 */
#include "board/commands/users_then.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "board/base/file_io.h"
#include "board/base/printable.h"
#include "board/users/moment_words.h"

namespace board {

// Members are destroyed only after this body, so the file is reset by hand to go before its
// descriptor.
UsersThen::~UsersThen() {
    file.reset();
    if (fd >= 0) ::close(fd);
}

std::unique_ptr<UsersThen> usersThen(const std::string &word, const UserFile &now, const SidePath &journal,
                                     const char *command, bool asFile, std::ostream &err) {
    auto then = std::make_unique<UsersThen>();
    std::string why;
    const auto moment = momentWord(word, static_cast<int64_t>(std::time(nullptr)), why);
    if (!moment) {
        err << command << ": --as-of " << printable(why) << "\n";
        return nullptr;
    }
    then->moment = *moment;
    then->then = usersAsOf(now, Journal(journal), *moment);
    for (const std::string &p : then->then.problems) err << command << ": " << printable(p) << "\n";
    if (!then->then.known) {
        if (then->then.reachesBack == 0)
            err << command << ": the journal holds no entry, so what the users were before now is not known\n";
        else
            err << command << ": the journal reaches back to " << momentText(then->then.reachesBack) << ", not to "
                << momentText(*moment) << ": what the users were before it is not known\n";
        return nullptr;
    }
    if (!asFile) return then;
    then->fd = ::memfd_create("users-as-of", MFD_CLOEXEC);
    UsersAsOf &was = then->then;
    // Must come before the bytes of was.now are written out below as the earlier state.
    was.rewind();
    const size_t within = std::min(was.now.size(), was.thenSize);
    bool written = then->fd >= 0 && writeAllAt(then->fd, was.now.data(), within, 0);
    std::vector<unsigned char> record(was.recordSize);
    // Adds records the present file no longer holds. With 100-byte records, 350 bytes now and 500
    // then, 350 are copied and records 3 and 4 written whole from offset 300.
    for (int k = static_cast<int>(within / was.recordSize); written && k < was.thenCount(); ++k) {
        was.recordThen(k, record.data());
        written = writeAllAt(then->fd, record.data(), record.size(), static_cast<off_t>(k) * was.recordSize);
    }
    if (!written) {
        err << command << ": cannot hold the users as they were: " << std::strerror(errno) << "\n";
        return nullptr;
    }
    then->file = std::make_unique<UserFile>("/proc/self/fd/" + std::to_string(then->fd), now.recordSize(),
                                            UserFile::Shape::AllowPartialTail, UserFile::Access::ReadOnly);
    was.now = FileBytes();
    // Swapping with an empty vector frees the memory, which clear() would not.
    std::vector<UsersAsOf::Told>().swap(was.told);
    std::string().swap(was.toldBytes);
    return then;
}

std::string asOfLine(const UsersThen &then) {
    const size_t n = then.then.since;
    return "as of " + momentText(then.moment) + ": " + std::to_string(n) + (n == 1 ? " entry" : " entries") +
        " since; the journal reaches back to " + momentText(then.then.reachesBack);
}

}  // namespace board
