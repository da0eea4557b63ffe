/*
 * Packs claims and notices into fixed-size packets for a Unix socket pair, and checks each packet
 * read before its contents are handed on. A claim goes out through toWire and comes back through
 * fromWire, which readClaim calls once the packet's length is right. awaitClaim wraps readClaim in
 * a poll loop and is the one place that waits; the other sends and reads return at once. Notices
 * travel the same channel in a larger packet and may carry an open socket, so readNotice also
 * settles who closes that socket.
 */
#include "board/switchboard/node_claim.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace board {
namespace {

// On the wire: the same bytes on every side of one machine.
struct Wire {
    char magic[4];  // "QVCM"
    uint8_t version;
    uint8_t kind;
    uint8_t family;  // 4, 6, or 0 for the unknown caller
    uint8_t refusal;
    uint8_t address[16];
    int32_t node;
    uint8_t reserved[36];
};
// The fields line up without padding: 8 single bytes, 16 of address, 4 of node at offset 24, then
// 36 reserved make 64. A new field has to come out of the reserved bytes.
static_assert(sizeof(Wire) == 64, "one claim is 64 bytes");

constexpr uint8_t kVersion = 1;

// Starting from a zeroed Wire sends the reserved bytes as zeros rather than leftovers of this
// process's stack.
Wire toWire(const ClaimMessage &m) {
    Wire w{};
    std::memcpy(w.magic, "QVCM", 4);
    w.version = kVersion;
    w.kind = static_cast<uint8_t>(m.kind);
    w.family = m.caller.unknown ? 0 : m.caller.v6 ? 6 : 4;
    w.refusal = static_cast<uint8_t>(m.refusal);
    std::memcpy(w.address, m.caller.bytes.data(), 16);
    w.node = m.node;
    return w;
}

// The ranges are checked before the casts, so no enum ends up with a value it does not name. A
// negative node is refused only after the message has been filled in, so `m` means something only
// when this returns true.
bool fromWire(const Wire &w, ClaimMessage &m) {
    if (std::memcmp(w.magic, "QVCM", 4) != 0 || w.version != kVersion) return false;
    if (w.kind < static_cast<uint8_t>(ClaimKind::Caller) || w.kind > static_cast<uint8_t>(ClaimKind::Blocked))
        return false;
    if (w.family != 0 && w.family != 4 && w.family != 6) return false;
    if (w.refusal > static_cast<uint8_t>(Refusal::Closed)) return false;
    m.kind = static_cast<ClaimKind>(w.kind);
    // For family 0 the address bytes are ignored and the unknown caller is built afresh.
    m.caller = w.family == 0 ? Address::unknownCaller() : Address{};
    m.caller.v6 = w.family == 6;
    if (w.family != 0) std::memcpy(m.caller.bytes.data(), w.address, 16);
    m.node = w.node;
    m.refusal = static_cast<Refusal>(w.refusal);
    return m.node >= 0;
}

// A notice on the wire: one size, longer than a claim, so that neither
// side takes one for the other.
struct NoticeWire {
    char magic[4];  // "QVNT"
    uint8_t version;
    uint8_t kind;
    uint16_t length;
    char text[kNoticeMost];
    uint8_t reserved[24];
};
static_assert(sizeof(NoticeWire) == 512, "one notice is 512 bytes");

}  // namespace

bool claimPair(int ends[2]) { return ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) == 0; }

// A full queue fails with EAGAIN and a closed peer with EPIPE instead of SIGPIPE; both come out as
// false. Only an interrupted call is tried again.
bool sendClaim(int fd, const ClaimMessage &message) {
    const Wire w = toWire(message);
    for (;;) {
        const ssize_t n = ::send(fd, &w, sizeof w, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        return n == static_cast<ssize_t>(sizeof w);
    }
}

ClaimRead readClaim(int fd, ClaimMessage &message) {
    Wire w{};
    // One more byte than a message: a longer one shows as truncated.
    char buffer[sizeof(Wire) + 1];
    ssize_t n;
    // MSG_TRUNC makes recv return the packet's real length even when the buffer is shorter, so a
    // 512-byte notice arrives here as 512 and is turned down as junk.
    do {
        n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT | MSG_TRUNC);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? ClaimRead::Nothing : ClaimRead::Closed;
    if (n == 0) return ClaimRead::Closed;
    if (n != static_cast<ssize_t>(sizeof w)) return ClaimRead::Junk;
    std::memcpy(&w, buffer, sizeof w);
    return fromWire(w, message) ? ClaimRead::Got : ClaimRead::Junk;
}

// The time left is worked out again on each turn, so interruptions and empty wake-ups cannot
// stretch the wait past `until`. Less than a millisecond left counts as none.
std::optional<ClaimMessage> awaitClaim(int fd, std::chrono::steady_clock::time_point until) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        ClaimMessage m;
        switch (readClaim(fd, m)) {
        case ClaimRead::Got: return m;
        case ClaimRead::Nothing: continue;
        default: return std::nullopt;
        }
    }
}

bool sendNotice(int fd, const NoticeMessage &notice) {
    NoticeWire w{};
    std::memcpy(w.magic, "QVNT", 4);
    w.version = kVersion;
    w.kind = static_cast<uint8_t>(notice.kind);
    // Longer text is cut to 480 bytes, and the copy below relies on this limit. The length travels
    // with the text, which therefore needs no ending NUL.
    w.length = static_cast<uint16_t>(std::min(notice.text.size(), kNoticeMost));
    std::memcpy(w.text, notice.text.data(), w.length);
    iovec part{&w, sizeof w};
    msghdr m{};
    m.msg_iov = &part;
    m.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    // SCM_RIGHTS gives the receiver a descriptor of its own for the same socket; the sender's
    // stays open and is still the sender's to close.
    if (notice.fd >= 0) {
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        cmsghdr *c = CMSG_FIRSTHDR(&m);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &notice.fd, sizeof(int));
    }
    for (;;) {
        const ssize_t n = ::sendmsg(fd, &m, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        return n == static_cast<ssize_t>(sizeof w);
    }
}

std::optional<NoticeMessage> readNotice(int fd) {
    NoticeWire w{};
    char buffer[sizeof(NoticeWire) + 1];
    iovec part{buffer, sizeof buffer};
    msghdr m{};
    m.msg_iov = &part;
    m.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    ssize_t n;
    do {
        n = ::recvmsg(fd, &m, MSG_DONTWAIT | MSG_TRUNC | MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    // The descriptor is picked up before the packet is judged, because the kernel has already
    // installed it in this process and a refused notice must close it too.
    int passed = -1;
    for (cmsghdr *c = n >= 0 ? CMSG_FIRSTHDR(&m) : nullptr; c; c = CMSG_NXTHDR(&m, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int)))
            std::memcpy(&passed, CMSG_DATA(c), sizeof(int));
    // With an error or a closed channel nothing is copied, so `w` stays zeroed and fails the
    // checks below.
    std::memcpy(&w, buffer, std::min(sizeof w, n > 0 ? static_cast<size_t>(n) : 0));
    // Watch and Chat are no use without a socket, so either one arriving without a descriptor is
    // refused.
    const bool known = w.kind == static_cast<uint8_t>(NoticeMessage::Kind::Kick) ||
        w.kind == static_cast<uint8_t>(NoticeMessage::Kind::Say) ||
        ((w.kind == static_cast<uint8_t>(NoticeMessage::Kind::Watch) ||
          w.kind == static_cast<uint8_t>(NoticeMessage::Kind::Chat)) &&
         passed >= 0);
    if (n != static_cast<ssize_t>(sizeof w) || std::memcmp(w.magic, "QVNT", 4) != 0 || w.version != kVersion ||
        w.length > kNoticeMost || !known) {
        if (passed >= 0) ::close(passed);  // never a socket kept that no notice names
        return std::nullopt;
    }
    NoticeMessage notice{static_cast<NoticeMessage::Kind>(w.kind), std::string(w.text, w.length)};
    notice.fd = w.kind == static_cast<uint8_t>(NoticeMessage::Kind::Watch) ||
            w.kind == static_cast<uint8_t>(NoticeMessage::Kind::Chat)
        ? passed
        : -1;
    // A Kick or Say that came with a socket is still delivered, but the socket is closed here.
    if (notice.fd < 0 && passed >= 0) ::close(passed);
    return notice;
}

std::string refusalWords(Refusal refusal) {
    switch (refusal) {
    case Refusal::Busy: return "All nodes are busy, call again later.\r\n";
    case Refusal::TooMany: return "Too many calls from your address.\r\n";
    case Refusal::None:
    case Refusal::Closed: break;
    }
    // Closed shares these general words, and so does None, so the function returns a full line for
    // any value.
    return "The board is busy.\r\n";
}

}  // namespace board
