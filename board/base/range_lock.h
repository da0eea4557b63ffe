// A lock on a byte range of a shared file, as every board takes them: open
// file description locks, so closing another descriptor of the file cannot
// drop them. A wait is never silent and never endless: whoever waits hears
// of it after a while, can end it (a hang-up, a stop signal) and gives up
// after a longer while with LockTimeout.
#pragma once

#include <fcntl.h>

#include <chrono>
#include <stdexcept>
#include <string>

namespace board {

struct LockPolicy {
    std::chrono::milliseconds tellAfter{2000};
    std::chrono::milliseconds giveUpAfter{30000};
};

// Told while a lock is being waited for; may throw (CallerGone) to stop.
class LockWaiter {
  public:
    virtual ~LockWaiter() = default;
    // Called often during a wait; `tell` once the wait is long enough to say so.
    virtual void waiting(const std::string &what, bool tell) = 0;
    // The wait is over (had or given up); only after a wait that was told.
    virtual void waited() = 0;
};

struct LockTimeout : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct LockError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class RangeLock {
  public:
    // `what` names the range for the waiter and the error ("record 5").
    RangeLock(int fd, short type, off_t start, off_t length, const std::string &what, const LockPolicy &policy = {},
              LockWaiter *waiter = nullptr);
    ~RangeLock();
    RangeLock(const RangeLock &) = delete;
    RangeLock &operator=(const RangeLock &) = delete;

  private:
    int fd_;
    off_t start_, length_;
};

}  // namespace board
