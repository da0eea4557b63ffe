/*
 * Finds boards' sockets on disk and carries requests and answers over them. The asking side gets
 * paths from liveBoards() and goes through askBoard(), which checks who owns and serves the
 * socket, sends one request and gathers rows until an end message. The answering side pairs
 * readLiveRequest() with sendLiveAnswer(). SOCK_SEQPACKET keeps message bounds, so a length is
 * checked against a struct's size and no framing is needed. The structs travel as they lie in
 * memory, which suits two processes on one machine.
 */
#include "board/live/live_protocol.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>

#include "board/base/side_file.h"

namespace board {
namespace {

// stamped() refuses any other number, so a change to a wire struct needs a new one here, or two
// builds would misread each other.
constexpr uint8_t kVersion = 1;
// A full message is 16 + 60 * 256 = 15376 bytes, which also sets the size of askBoard()'s buffer.
constexpr size_t kRowsAMessage = 60;
// A request and an end are both 512 bytes, so length alone cannot tell them apart.
enum class Kind : uint8_t { Request = 1, Rows = 2, End = 3 };

// `text` has no terminator; `length` says how much of it counts.
struct RequestWire {
    char magic[4];  // "QVLB"
    uint8_t version;
    uint8_t kind;
    uint8_t ask;
    uint8_t reserved0;
    int32_t node;
    uint16_t length;
    char text[kLiveTextMost];
    uint8_t reserved[18];
};
static_assert(sizeof(RequestWire) == 512, "a request is 512 bytes");

// The fields add up to 256 with the 64-bit ones on 8-byte bounds, so no padding slips in between.
// The strings here end at a zero byte, unlike the counted texts of the other messages.
struct RowWire {
    int32_t node;
    int32_t pid;
    int64_t since;
    int64_t idle;
    uint8_t place;
    char line[15];
    char name[128];
    char address[88];
};
static_assert(sizeof(RowWire) == 256, "a row is 256 bytes");

// Only the first `count` rows are sent, so the message is as long as its rows need.
struct RowsWire {
    char magic[4];
    uint8_t version;
    uint8_t kind;
    uint16_t count;
    uint8_t reserved[8];
    RowWire rows[kRowsAMessage];
};

// Closes every complete answer, even one without rows; the asker reads until it comes.
struct EndWire {
    char magic[4];
    uint8_t version;
    uint8_t kind;
    uint8_t done;
    uint8_t reserved0;
    int32_t nodes;
    uint16_t length;
    char error[kLiveTextMost];
    uint8_t reserved[18];
};
static_assert(sizeof(EndWire) == 512, "an end is 512 bytes");

template <class Wire>
void stamp(Wire &w, Kind kind) {
    std::memcpy(w.magic, "QVLB", 4);
    w.version = kVersion;
    w.kind = static_cast<uint8_t>(kind);
}

template <class Wire>
bool stamped(const Wire &w, Kind kind) {
    return std::memcmp(w.magic, "QVLB", 4) == 0 && w.version == kVersion && w.kind == static_cast<uint8_t>(kind);
}

// Cuts what does not fit and always ends with a zero: a 20-character line in a field of 15 keeps
// 14.
template <size_t N>
void put(char (&to)[N], const std::string &text) {
    const size_t n = std::min(text.size(), N - 1);
    std::memcpy(to, text.data(), n);
    to[n] = 0;
}

// Bounded by the field, so a sender that left out the zero cannot make it read on into the next
// one.
template <size_t N>
std::string got(const char (&from)[N]) {
    return std::string(from, strnlen(from, N));
}

// Does not wait: a full socket buffer is a failure, so a peer that reads nothing cannot hold up
// the sender. MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end
// the process.
bool sendWhole(int fd, const void *bytes, size_t size) {
    for (;;) {
        const ssize_t n = ::send(fd, bytes, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        return n == static_cast<ssize_t>(size);
    }
}

// A hyphen becomes '_' as well, so the word cannot hold ".live-" and the last hyphen in a socket's
// name is the one before the pid: "my-host" gives "my_host".
std::string hostWord() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || !name[0]) return "localhost";
    std::string word;
    for (const char *p = name; *p && word.size() < 32; ++p)
        word += std::isalnum(static_cast<unsigned char>(*p)) || *p == '.' ? *p : '_';
    return word;
}

}  // namespace

std::string liveSocketPath(const std::string &users, pid_t pid) {
    return afterUsersName(users, (".live-" + hostWord() + "-" + std::to_string(pid)).c_str());
}

std::vector<LiveBoard> liveBoards(const std::string &users) {
    // Every socket's path is this, then the pid.
    const std::string start = afterUsersName(users, (".live-" + hostWord() + "-").c_str());
    const size_t slash = start.rfind('/');
    // The folder keeps its slash, so folder + name is a whole path. Without a slash "." is
    // searched, but the paths are given bare, as `users` was.
    const std::string folder = slash == std::string::npos ? "." : start.substr(0, slash + 1);
    const std::string prefix = slash == std::string::npos ? start : start.substr(slash + 1);
    std::vector<LiveBoard> boards;
    DIR *dir = opendir(folder.c_str());
    if (!dir) return boards;
    while (dirent *e = readdir(dir)) {
        const std::string name = e->d_name;
        // A name no longer than the prefix has no pid and is skipped.
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string digits = name.substr(prefix.size());
        // Nine digits at most, so stol cannot overflow and the value fits a 32-bit pid_t.
        if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
        boards.push_back({(slash == std::string::npos ? "" : folder) + name, static_cast<pid_t>(std::stol(digits))});
    }
    closedir(dir);
    std::sort(boards.begin(), boards.end(), [](const LiveBoard &a, const LiveBoard &b) { return a.pid < b.pid; });
    return boards;
}

// On success `folder` is -1 or a descriptor that the caller closes after using the address, not
// before; on failure it is -1.
bool liveSocketAddress(const std::string &path, sockaddr_un &address, int &folder) {
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    folder = -1;
    // Strictly less, to leave room for the terminating zero.
    if (path.size() < sizeof address.sun_path) {
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        return true;
    }
    // Too long for a socket address: the same file through its folder, held open.
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return false;
    folder = ::open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return false;
    // The kernel follows this link to the open folder, so only the file's own name still counts
    // against the limit.
    const std::string near = "/proc/self/fd/" + std::to_string(folder) + path.substr(slash);
    if (near.size() >= sizeof address.sun_path) {
        ::close(folder);
        folder = -1;
        return false;
    }
    std::memcpy(address.sun_path, near.c_str(), near.size() + 1);
    return true;
}

namespace {

// Who may answer for the boards of `users`: the owner of the user file (the
// board's own user) or root. Anyone else who could make a file in its folder
// could plant a socket there and hear what the sysop says.
bool mayServe(uid_t uid, const std::string &users) {
    struct stat st {};
    return uid == 0 || (::stat(users.c_str(), &st) == 0 && uid == st.st_uid);
}

}  // namespace

namespace {

NodeRow rowOf(const RowWire &r) {
    NodeRow row;
    row.node = r.node;
    row.pid = r.pid;
    row.since = r.since;
    row.idleSeconds = r.idle;
    // A value beyond the last known place is shown as Login rather than cast to an enumerator that
    // does not exist.
    row.place = r.place <= static_cast<uint8_t>(NodePlace::RestrictedEditor) ? static_cast<NodePlace>(r.place)
                                                                             : NodePlace::Login;
    row.line = got(r.line);
    row.name = got(r.name);
    row.address = got(r.address);
    return row;
}

}  // namespace

// Gone means that no board is there, and `why` is left alone; Failed comes with a reason in `why`.
// Answered means a whole answer came, which may itself be a refusal: look at answer.done.
LiveReach askBoard(const std::string &path, const LiveRequest &request, LiveAnswer &answer, std::string &why,
                   int *kept) {
    answer = LiveAnswer{};
    // Cuts at the last ".live-": "/srv/users.live-host-12" gives "/srv/users", whose owner decides
    // who may serve.
    const std::string users = path.substr(0, path.rfind(".live-"));
    struct stat st {};
    // lstat, so that a symbolic link is judged as itself and passed over as not a socket.
    if (::lstat(path.c_str(), &st) != 0) return LiveReach::Gone;
    if (!S_ISSOCK(st.st_mode) || !mayServe(st.st_uid, users)) {
        why = path + " is not a board's socket (" +
            (S_ISSOCK(st.st_mode) ? "uid " + std::to_string(st.st_uid) + "'s" : "not a socket") + "): passed over";
        return LiveReach::Failed;
    }
    sockaddr_un address{};
    int folder = -1;
    if (!liveSocketAddress(path, address, folder)) {
        why = "the path of its socket is too long: " + path;
        return LiveReach::Failed;
    }
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    const bool connected = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    const int error = errno;
    if (folder >= 0) ::close(folder);
    if (!connected) {
        if (fd >= 0) ::close(fd);
        // A socket file whose board has died refuses connections, and one removed since the lstat
        // is not found: both are a board that is gone, not an error.
        if (error == ECONNREFUSED || error == ENOENT) return LiveReach::Gone;
        why = std::string("cannot reach it: ") + std::strerror(error);
        return LiveReach::Failed;
    }
    // The process at the other end, as the kernel tells it, before a word is sent.
    ucred peer{};
    socklen_t peerSize = sizeof peer;
    // The file's owner and the process behind it are separate questions. For a connecting socket
    // the kernel gives the credentials held when the other end called listen().
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) != 0 || !mayServe(peer.uid, users)) {
        ::close(fd);
        why = path + " is served by uid " + std::to_string(peer.uid) + ", not the board's: passed over";
        return LiveReach::Failed;
    }
    RequestWire w{};
    stamp(w, Kind::Request);
    w.ask = static_cast<uint8_t>(request.ask);
    w.node = request.node;
    w.length = static_cast<uint16_t>(std::min(request.text.size(), kLiveTextMost));
    std::memcpy(w.text, request.text.data(), w.length);
    if (!sendWhole(fd, &w, sizeof w)) {
        why = std::string("cannot ask it: ") + std::strerror(errno);
        ::close(fd);
        return LiveReach::Failed;
    }
    // One deadline for the whole answer, so a board that sends row after row cannot stretch it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // One byte more than the longest message; with MSG_TRUNC recv gives a packet's real length, so
    // an overlong one fails the size checks instead of passing as cut.
    std::vector<char> buffer(sizeof(RowsWire) + 1);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        const int ready = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
        if (ready < 0 && errno == EINTR) continue;
        const ssize_t n = ready > 0 ? ::recv(fd, buffer.data(), buffer.size(), MSG_TRUNC) : -1;
        // No rows message has this length: 512 - 16 = 496 is not a multiple of 256.
        if (n == static_cast<ssize_t>(sizeof(EndWire))) {
            EndWire end{};
            std::memcpy(&end, buffer.data(), sizeof end);
            if (stamped(end, Kind::End) && end.length <= kLiveTextMost) {
                answer.done = end.done != 0;
                answer.nodes = end.nodes;
                answer.error.assign(end.error, end.length);
                // A socket is kept only for a request that was granted; the caller then owns it
                // and must close it. Otherwise `kept` is not written.
                if (kept && answer.done)
                    *kept = fd;
                else
                    ::close(fd);
                return LiveReach::Answered;
            }
        }
        const size_t head = offsetof(RowsWire, rows);
        if (n >= static_cast<ssize_t>(head) && n <= static_cast<ssize_t>(sizeof(RowsWire)) &&
            (static_cast<size_t>(n) - head) % sizeof(RowWire) == 0) {
            RowsWire rows{};
            std::memcpy(&rows, buffer.data(), static_cast<size_t>(n));
            // The count must agree with the length: 528 bytes hold (528 - 16) / 256 = 2 rows.
            if (stamped(rows, Kind::Rows) && rows.count == (static_cast<size_t>(n) - head) / sizeof(RowWire)) {
                // No board has more nodes than this: more rows are no answer.
                if (answer.rows.size() + rows.count > kLiveRowsMost) {
                    why = "it sent more rows than a board has nodes";
                    answer.rows.clear();
                    ::close(fd);
                    return LiveReach::Failed;
                }
                for (size_t k = 0; k < rows.count; ++k) answer.rows.push_back(rowOf(rows.rows[k]));
                continue;
            }
        }
        why = ready == 0 ? "it did not answer in time" : n == 0 ? "it closed the connection" : "its answer was garbled";
        ::close(fd);
        return LiveReach::Failed;
    }
}

bool readLiveRequest(int fd, LiveRequest &request) {
    RequestWire w{};
    char buffer[sizeof w + 1];
    ssize_t n;
    do {
        n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT | MSG_TRUNC);
    } while (n < 0 && errno == EINTR);
    // Nothing to read, a hang-up and a packet of another size all end here, and `request` is left
    // as it was.
    if (n != static_cast<ssize_t>(sizeof w)) return false;
    std::memcpy(&w, buffer, sizeof w);
    // Checked before the cast and the copy: `length` must lie within `text`, and `ask` must be one
    // of the five values the protocol takes.
    if (!stamped(w, Kind::Request) || w.length > kLiveTextMost || w.ask < 1 || w.ask > 5) return false;
    request.ask = static_cast<LiveRequest::Ask>(w.ask);
    request.node = w.node;
    request.text.assign(w.text, w.length);
    return true;
}

// Rows go out in batches, then the end: 130 rows make messages of 60, 60 and 10. The first send
// that fails stops it, so the asker sees no end and does not take the part for the whole.
bool sendLiveAnswer(int fd, const LiveAnswer &answer) {
    for (size_t at = 0; at < answer.rows.size(); at += kRowsAMessage) {
        RowsWire w{};
        stamp(w, Kind::Rows);
        const size_t count = std::min(kRowsAMessage, answer.rows.size() - at);
        w.count = static_cast<uint16_t>(count);
        for (size_t k = 0; k < count; ++k) {
            const NodeRow &row = answer.rows[at + k];
            RowWire &r = w.rows[k];
            r.node = row.node;
            r.pid = row.pid;
            r.since = row.since;
            r.idle = row.idleSeconds;
            r.place = static_cast<uint8_t>(row.place);
            put(r.line, row.line);
            put(r.name, row.name);
            put(r.address, row.address);
        }
        if (!sendWhole(fd, &w, offsetof(RowsWire, rows) + count * sizeof(RowWire))) return false;
    }
    // Zeroed first, so the reserved bytes and the unused part of `error` carry nothing left over
    // from the stack.
    EndWire end{};
    stamp(end, Kind::End);
    end.done = answer.done;
    end.nodes = answer.nodes;
    end.length = static_cast<uint16_t>(std::min(answer.error.size(), kLiveTextMost));
    std::memcpy(end.error, answer.error.data(), end.length);
    return sendWhole(fd, &end, sizeof end);
}

}  // namespace board
