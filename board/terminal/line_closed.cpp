/*
 * Polls without waiting, then asks FIONREAD what is still unread; an error on the descriptor or a
 * failed count reads as closed.
 */
#include "board/terminal/line_closed.h"

#include <poll.h>
#include <sys/ioctl.h>

namespace board {

bool lineClosedAndDrained(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    if ((p.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) == 0) return false;
    if (p.revents & (POLLERR | POLLNVAL)) return true;
    int unread = 0;
    return ::ioctl(fd, FIONREAD, &unread) != 0 || unread <= 0;
}

}  // namespace board
