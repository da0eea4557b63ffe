/*
 * Reserves disk space before a long run of stores and reverses those stores if the run fails.
 * free() empties and deletes the reserved file so that takeBack() has space for its own entries.
 * takeBack() restores changed records first, then removes added ones from the end backwards, and
 * returns the indexes it could not handle.
 */
#include "board/store/take_back.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "board/base/file_io.h"

namespace board {

TakeBackRoom::TakeBackRoom(const std::string &path, int64_t bytes) : path_(path) {
    file_ = SideFile::open(path_, "reserve for taking back", O_RDWR, true);
    if (fileIo().ftruncate(file_.fd(), 0) != 0) fail();
    int error = fileIo().fallocate(file_.fd(), 0, bytes);
    if (error == EOPNOTSUPP || error == EINVAL) {
        // No allocation without writing here: zeros do it.
        std::vector<char> zeros(1 << 16, 0);
        error = 0;
        // Writes 64 KiB at a time, the last piece cut to fit: 100000 bytes go as 65536 and then
        // 34464.
        for (int64_t at = 0; at < bytes && error == 0; at += static_cast<int64_t>(zeros.size()))
            if (!writeAllAt(file_.fd(), zeros.data(), static_cast<size_t>(std::min<int64_t>(zeros.size(), bytes - at)),
                            at))
                error = errno;
    }
    if (error != 0 || fileIo().fsync(file_.fd()) != 0) {
        // fallocate hands back its error as a result, so it is moved into errno, where fail()
        // reads the reason.
        errno = error ? error : errno;
        fail();
    }
}
void TakeBackRoom::free() {
    if (!file_) return;
    if (fileIo().ftruncate(file_.fd(), 0) == 0) fileIo().fsync(file_.fd());
    file_.close();
    ::unlink(path_.c_str());
}

void TakeBackRoom::fail() {
    // Kept first, as close and unlink may change errno. No destructor runs when a constructor
    // throws, so the cleanup is done here.
    const std::string why = std::strerror(errno);
    file_.close();
    ::unlink(path_.c_str());
    throw std::runtime_error("cannot keep room to take the import back should it fail (" + path_ + ": " + why + ")");
}

std::vector<int> takeBack(UserStore &store, const std::vector<StoredChange> &stored) {
    std::vector<int> left;
    const size_t size = static_cast<size_t>(store.file().recordSize());
    // These three vectors run in step: item in the callbacks below is a position in all of them.
    std::vector<int32_t> indexes;
    std::vector<std::string> kinds;
    std::vector<const StoredChange *> changed;
    for (const StoredChange &s : stored)
        if (!s.added) {
            indexes.push_back(s.index);
            kinds.push_back("undo:" + std::to_string(s.entry));
            changed.push_back(&s);
        }
    store.updateEach(
        indexes,
        [&](size_t item, int32_t, unsigned char *record) -> std::optional<std::string> {
            for (const JournalChange &ch : changed[item]->written)
                if (ch.offset + ch.before.size() <= size)
                    std::copy(ch.before.begin(), ch.before.end(), record + ch.offset);  // bytes, not a text
            return std::nullopt;
        },
        [&](size_t item, const StoreReport &r) {
            if (r.status != StoreStatus::Written && r.status != StoreStatus::Unchanged)
                left.push_back(changed[item]->index);
        },
        kinds);
    // New users 10, 11 and 12 go as 12, 11, 10, each being the last by then. An added store must
    // carry its record in written[0], or at(0) throws.
    for (auto it = stored.rbegin(); it != stored.rend(); ++it)
        if (it->added && store.removeLast(it->index, it->written.at(0).after, "cut").status != StoreStatus::Written)
            left.push_back(it->index);
    return left;
}

}  // namespace board
