/*
 * Takes a lock by repeated tries that do not block, sleeping between them, so that the waiter is
 * called during the wait and can end it by throwing. The constructor returns only with the lock
 * held, and the destructor releases the same range, so the descriptor has to stay open as long as
 * the object lives.
 */
#include "board/base/range_lock.h"

#include <cerrno>
#include <cstring>
#include <thread>

namespace board {
namespace {

bool tryLock(int fd, short type, off_t start, off_t length, bool &busy) {
    struct flock l {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    l.l_start = start;
    l.l_len = length;
    for (;;) {
        if (fcntl(fd, F_OFD_SETLK, &l) == 0) return true;
        if (errno == EINTR) continue;
        // These two mean another holder has the range; any other error would not pass with
        // waiting.
        busy = errno == EAGAIN || errno == EACCES;
        return false;
    }
}

}  // namespace

RangeLock::RangeLock(int fd, short type, off_t start, off_t length, const std::string &what, const LockPolicy &policy,
                     LockWaiter *waiter)
    : fd_(fd), start_(start), length_(length) {
    using clock = std::chrono::steady_clock;
    bool busy = false;
    if (tryLock(fd, type, start, length, busy)) return;
    if (!busy) throw LockError("locking " + what + ": " + std::strerror(errno));
    const auto began = clock::now();
    bool told = false;
    auto pause = std::chrono::milliseconds(2);
    // Runs on return and on throw alike, and reads told by reference, so it sees the value at the
    // end of the wait.
    struct Untell {
        LockWaiter *waiter;
        bool &told;
        ~Untell() {
            if (told && waiter) waiter->waited();
        }
    } untell{waiter, told};
    for (;;) {
        auto waited = clock::now() - began;
        bool tell = waited >= policy.tellAfter;
        if (waiter) waiter->waiting(what, tell);
        told = told || tell;
        // Tested before the sleep, so a wait can overrun the limit a little. A limit of 30000 ms
        // prints as "30.0 s".
        if (waited >= policy.giveUpAfter)
            throw LockTimeout(what + " is held by another board; gave up after " +
                              std::to_string(policy.giveUpAfter.count() / 1000.0).substr(0, 4) + " s");
        std::this_thread::sleep_for(pause);
        // The pauses run 2, 4, 8, 16 and then 25 ms: a short hold costs little delay, a long one
        // few tries.
        pause = std::min(pause * 2, std::chrono::milliseconds(25));
        if (tryLock(fd, type, start, length, busy)) return;
        if (!busy) throw LockError("locking " + what + ": " + std::strerror(errno));
    }
}

RangeLock::~RangeLock() {
    struct flock l {};
    l.l_type = F_UNLCK;
    l.l_whence = SEEK_SET;
    l.l_start = start_;
    l.l_len = length_;
    fcntl(fd_, F_OFD_SETLK, &l);
}

}  // namespace board
