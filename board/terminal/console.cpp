/*
 * Carries the caller's line over two file descriptors, putting a terminal input into raw mode
 * while the object lives. SIGINT, SIGTERM and SIGHUP set a process-wide flag that readByte and
 * hungUp consult, so a stop unwinds as CallerGone from a read, not from the handler. The old mode
 * is kept twice: in the object for the destructor, in globals for the handler.
 */
#include "board/terminal/console.h"

#include "board/terminal/line_closed.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace board {

// Empty means the size will do. A zero or negative size counts as unknown and passes: 0 x 0 gives
// "", 79 x 50 gives the message.
std::string terminalTooSmall(int columns, int rows) {
    if (columns <= 0 || rows <= 0 || (columns >= 80 && rows >= 24)) return "";
    return "The editor needs a terminal of at least 80 x 24; this one is " + std::to_string(columns) + " x " +
        std::to_string(rows) + ".";
}
namespace {

volatile std::sig_atomic_t stopSignal = 0;

// Also restores the terminal from inside the handler, should the process be
// stuck where it cannot notice the flag; tcsetattr is async-signal-safe.
int savedFd = -1;
termios savedMode;

void onStopSignal(int sig) {
    stopSignal = sig;
    if (savedFd >= 0) tcsetattr(savedFd, TCSANOW, &savedMode);
}

void installStopHandlers() {
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a blocked read wakes up
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
    // A write to a closed pipe then fails with EPIPE, which write() turns into CallerGone, instead
    // of killing the process.
    signal(SIGPIPE, SIG_IGN);
}

}  // namespace

bool Terminal::stopRequested() { return stopSignal != 0; }

Terminal::Terminal(int inFd, int outFd) : in_(inFd), out_(outFd) {
    installStopHandlers();
    if (isatty(in_) && tcgetattr(in_, &saved_) == 0) {
        termios raw = saved_;
        raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
        raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        raw.c_cflag |= CS8;
        // Without ISIG, Ctrl-C arrives as byte 3 and raises no signal.
        raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        savedMode = saved_;
        // Set after savedMode, since a descriptor of 0 or more tells the handler that the mode is
        // filled in, and before the switch to raw.
        savedFd = in_;
        raw_ = tcsetattr(in_, TCSAFLUSH, &raw) == 0;
    }
}

Terminal::~Terminal() {
    // Leave the colours plain and the cursor below our screen.
    static const char reset[] = "\x1b[0m\x1b[24;1H\r\n";
    ssize_t ignored = ::write(out_, reset, sizeof reset - 1);
    (void)ignored;
    // TCSAFLUSH drops unread input, so leftover keys don't reach the shell.
    if (raw_) tcsetattr(in_, TCSAFLUSH, &saved_);
    savedFd = -1;
}

int Terminal::readByte(int timeoutMs) {
    for (;;) {
        if (stopSignal) throw CallerGone("stopped by a signal");
        pollfd p{in_, POLLIN, 0};
        int n = poll(&p, 1, timeoutMs);
        if (n < 0) {
            // Back to the top, where a stop signal's flag is seen and thrown.
            if (errno == EINTR) continue;
            throw CallerGone(std::string("reading the caller's line: ") + std::strerror(errno));
        }
        if (n == 0) return -1;
        unsigned char b;
        ssize_t r = ::read(in_, &b, 1);
        if (r == 1) return b;
        if (r < 0 && errno == EINTR) continue;
        throw CallerGone("the caller hung up");
    }
}

bool Terminal::hungUp() { return stopSignal != 0 || lineClosedAndDrained(in_); }

void Terminal::write(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(out_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw CallerGone(std::string("writing to the caller's line: ") + std::strerror(errno));
        }
        // A write may take only part; the loop sends the rest.
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

}  // namespace board
