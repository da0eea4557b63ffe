#include "board/lines/telnet_line.h"

#include "board/terminal/line_closed.h"

#include <libtelnet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace board {
namespace {

// What this side takes: we echo and suppress go-ahead, binary both ways when
// the caller agrees; the caller may tell us its window and terminal.
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT}, {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},   {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO}, {-1, 0, 0},
};

}  // namespace

TelnetLine::TelnetLine(int socket, std::chrono::milliseconds writeLimit) : NetworkLine(writeLimit), socket_(socket) {
    limitWrites(writeLimit);
    // A small send buffer: a caller who stops reading stops our sends soon,
    // and the limit above hangs them up, not megabytes later.
    int buffer = 32 * 1024;
    setsockopt(socket_, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    telnet_ = telnet_init(kOptions, onEvent, 0, this);
}

TelnetLine::~TelnetLine() {
    if (telnet_) telnet_free(telnet_);
    ::close(socket_);
}

std::optional<int> TelnetLine::start(LineLogin &) {
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_NAWS);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_TTYPE);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
    if (closed_) throw CallerGone(closedWhy_);
    return std::nullopt;
}

void TelnetLine::onEvent(telnet_t *telnet, telnet_event_t *event, void *user) {
    auto *self = static_cast<TelnetLine *>(user);
    switch (event->type) {
    case TELNET_EV_DATA: self->take(event->data.buffer, event->data.size); break;
    case TELNET_EV_SEND: {
        const char *p = event->data.buffer;
        size_t left = event->data.size;
        while (left > 0 && !self->closed_) {
            ssize_t n = ::send(self->socket_, p, left, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR && !self->events().stopAsked()) continue;
            if (n <= 0) {
                // No exception out of libtelnet's C frames: noted, thrown after.
                self->closed_ = true;
                self->closedWhy_ = errno == EAGAIN || errno == EWOULDBLOCK
                    ? std::string("the caller took nothing of what was sent for too long")
                    : self->events().stopAsked() ? self->events().stopReason()
                                                 : std::string("writing to the caller: ") + std::strerror(errno);
                break;
            }
            p += n;
            left -= static_cast<size_t>(n);
        }
        break;
    }
    case TELNET_EV_WILL:
        if (event->neg.telopt == TELNET_TELOPT_TTYPE) telnet_ttype_send(telnet);
        break;
    case TELNET_EV_SUBNEGOTIATION:
        if (event->sub.telopt == TELNET_TELOPT_NAWS && event->sub.size == 4) {
            const auto *b = reinterpret_cast<const unsigned char *>(event->sub.buffer);
            self->columns_ = b[0] << 8 | b[1];
            self->rows_ = b[2] << 8 | b[3];
        }
        break;
    case TELNET_EV_TTYPE:
        if (event->ttype.cmd == TELNET_TTYPE_IS && event->ttype.name)
            self->terminalType_ = std::string(event->ttype.name).substr(0, 40);
        break;
    case TELNET_EV_ERROR:
        self->closed_ = true;
        self->closedWhy_ = std::string("telnet protocol error: ") + (event->error.msg ? event->error.msg : "");
        break;
    default: break;  // warnings, IAC commands, options we refuse: libtelnet answered them
    }
}

// Enter comes as CR NUL or CR LF from telnet clients: one key. The NUL or
// LF comes with the CR; one that comes later is a key of its own (a NUL
// starts a DoorWay key). A client sending a script's text turns its CR LF
// into CR NUL CR LF, all in one packet: that is one Enter too (no one
// types two Enters, the one each way, into a single packet).
void TelnetLine::take(const char *bytes, size_t size) {
    const auto now = std::chrono::steady_clock::now();
    for (size_t i = 0; i < size; ++i) {
        auto b = static_cast<unsigned char>(bytes[i]);
        if (afterCr_ && (b == '\n' || b == 0) && now - crAt_ < std::chrono::milliseconds(200)) {
            afterCr_ = false;
            if (b == 0 && i + 2 < size && bytes[i + 1] == '\r' && bytes[i + 2] == '\n') i += 2;
            continue;
        }
        afterCr_ = b == '\r';
        if (afterCr_) crAt_ = now;
        in_.push_back(b);
    }
}

void TelnetLine::await(std::chrono::steady_clock::time_point until) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    pollfd p{socket_, POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0)));
    if (n < 0) {
        if (errno == EINTR) return;
        throw CallerGone(std::string("waiting for the caller: ") + std::strerror(errno));
    }
    if (n == 0) return;
    char buffer[4096];
    const ssize_t got = ::recv(socket_, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) return;
    if (got <= 0) {
        closed_ = true;
        closedWhy_ = "the caller hung up";
        return;
    }
    // Acknowledged at once: a client that waits for our ACK before its
    // next small write (Nagle) would otherwise wait out our delayed ACK.
    int yes = 1;
    setsockopt(socket_, IPPROTO_TCP, TCP_QUICKACK, &yes, sizeof yes);
    telnet_recv(telnet_, buffer, static_cast<size_t>(got));
}

// A send that moves nothing for this long gives up (EAGAIN): the caller
// has stopped reading.
void TelnetLine::limitWrites(std::chrono::milliseconds limit) {
    timeval t{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
    setsockopt(socket_, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
}

void TelnetLine::write(std::string_view bytes) {
    if (closed_) throw CallerGone(closedWhy_.empty() ? "the caller hung up" : closedWhy_);
    writeLimit();  // shortened at a stop
    telnet_send(telnet_, bytes.data(), bytes.size());
    if (closed_) throw CallerGone(closedWhy_);
}

bool TelnetLine::hungUp() {
    if (events().stopAsked() || closed_) return true;
    return in_.empty() && lineClosedAndDrained(socket_);
}

}  // namespace board
