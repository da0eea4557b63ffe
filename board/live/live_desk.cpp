/*
 * Answers local requests to list, end, speak to or watch the nodes, inside a poll loop that its
 * owner runs. The owner has watch() append the descriptors, polls, then gives the same vector to
 * heard(), which answers the askers who sent something, drops the slow ones and accepts new ones
 * last. An asker is judged once, on being accepted, and the verdict waits in askers_ until the
 * request is read. A request gets a single answer, and the desk then closes its own descriptor.
 */
#include "board/live/live_desk.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "board/base/printable.h"
#include "board/live/live_protocol.h"

namespace board {
namespace {

// A uid with no account, or whose entry does not fit the buffer, comes out as "uid 1000" alone.
// pw_name points into `buffer`, so it is copied out before the buffer goes.
std::string userWords(uid_t uid) {
    std::string name;
    std::vector<char> buffer(16384);
    passwd entry{}, *found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) name = found->pw_name;
    return (name.empty() ? std::string("uid ") : printable(name) + " (uid ") + std::to_string(uid) +
        (name.empty() ? "" : ")");
}

// Whether the asker on `fd` is the board's own user, root, or a member of
// the group the user file is shared with.
bool mayAsk(int fd, bool groupShared, gid_t group, std::string &who) {
    ucred cred{};
    socklen_t length = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) {
        who = "an unknown asker";
        return false;
    }
    who = userWords(cred.uid);
    if (cred.uid == 0 || cred.uid == geteuid()) return true;
    if (!groupShared) return false;
    // This is the asker's one effective group; the supplementary groups take the second call
    // below.
    if (cred.gid == group) return true;
    std::vector<gid_t> groups(64);
    for (;;) {
        length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) == 0) break;
        // When the list does not fit, the kernel fails with ERANGE and puts the bytes it needs in
        // `length`: 100 groups of 4 bytes give 400, so the next try has 101 places. Another error,
        // or a list already past 65536 places, counts as a no.
        if (errno != ERANGE || groups.size() > 65536) return false;
        groups.resize(length / sizeof(gid_t) + 1);
    }
    // On success `length` is the bytes really filled. Without this cut the zeros left in the
    // vector would match a user file shared with group 0.
    groups.resize(length / sizeof(gid_t));
    for (gid_t g : groups)
        if (g == group) return true;
    return false;
}

// Leaves `fd` open: the caller still closes it and marks the asker as done.
void refuse(int fd, const std::string &why) {
    LiveAnswer answer;
    answer.error = why;
    sendLiveAnswer(fd, answer);
}

}  // namespace

LiveDesk::LiveDesk(const std::string &users, EventLog &log) : path_(liveSocketPath(users, getpid())), log_(log) {
    struct stat file {};
    // Sharing takes both group bits: mode 0660 shares, 0640 does not. If stat fails, just the
    // board's own user and root may ask.
    if (::stat(users.c_str(), &file) == 0 && (file.st_mode & S_IRGRP) && (file.st_mode & S_IWGRP)) {
        groupShared_ = true;
        sharedGroup_ = file.st_gid;
    }
    sockaddr_un address{};
    int folder = -1;
    // For a long path the address leads through the open `folder`, which therefore stays open
    // until bind, chown and chmod are done with it.
    if (!liveSocketAddress(path_, address, folder))
        throw ListenError("cannot make " + path_ + ": the path is too long");
    ::unlink(address.sun_path);  // this pid's own, left by a board before a reboot
    socket_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // Made 0600 from the start (no moment open to all), then opened to the group.
    const mode_t was = ::umask(0177);
    const bool bound = socket_ >= 0 && ::bind(socket_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::listen(socket_, 64) == 0;
    // Kept at once, since the calls that follow may change errno before the throw reports it.
    const int error = errno;
    ::umask(was);
    if (bound && groupShared_ &&
        (::chown(address.sun_path, static_cast<uid_t>(-1), sharedGroup_) != 0 || ::chmod(address.sun_path, 0660) != 0))
        log_.write(2, "cannot open " + path_ + " to the user file's group: " + std::strerror(errno));
    if (folder >= 0) ::close(folder);
    // The destructor does not run for a constructor that throws, so the socket is closed here.
    if (!bound) {
        if (socket_ >= 0) ::close(socket_);
        throw ListenError("cannot make " + path_ + ": " + std::strerror(error));
    }
}

LiveDesk::~LiveDesk() {
    for (const Asker &a : askers_) ::close(a.fd);
    if (socket_ < 0) return;
    ::close(socket_);
    // The address is worked out anew: the constructor closed its folder, so a name through that
    // descriptor would no longer lead to the socket.
    sockaddr_un address{};
    int folder = -1;
    if (liveSocketAddress(path_, address, folder)) ::unlink(address.sun_path);
    if (folder >= 0) ::close(folder);
}

void LiveDesk::watch(std::vector<pollfd> &fds) const {
    fds.push_back({socket_, POLLIN, 0});
    for (const Asker &a : askers_) fds.push_back({a.fd, POLLIN, 0});
}

// `from` must be the size `fds` had when watch() was called, with askers_ unchanged since. With
// `from` 2, the socket is entry 2 and asker 0 is entry 3. Answered askers stay in place with fd -1
// until the erase below, so the pairing holds throughout the loop.
void LiveDesk::heard(const std::vector<pollfd> &fds, size_t from, LiveNodes &table) {
    const auto now = std::chrono::steady_clock::now();
    for (size_t k = 0; k < askers_.size() && from + 1 + k < fds.size(); ++k)
        if (fds[from + 1 + k].revents & (POLLIN | POLLHUP | POLLERR)) answer(askers_[k], table);
    // An asker who sends nothing is let go after a while; the listener never waits on one.
    for (Asker &a : askers_)
        if (a.fd >= 0 && now > a.until) ::close(a.fd), a.fd = -1;
    std::erase_if(askers_, [](const Asker &a) { return a.fd < 0; });
    // Last, because new askers have no entry in `fds` yet; they are heard from the next poll on.
    if (fds[from].revents & POLLIN) take();
}

void LiveDesk::take() {
    // The two limits keep a burst of connections from holding up the listener; the rest wait in
    // the socket's own queue. The socket does not block, so an empty queue ends the loop through
    // accept4.
    for (int taken = 0; taken < 16 && askers_.size() < 32; ++taken) {
        const int fd = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        std::string who;
        const bool allowed = mayAsk(fd, groupShared_, sharedGroup_, who);
        if (!allowed) log_.write(1, "refused " + who + " a look at the nodes: not the board's user, root or its group");
        // Answered once its request is read: a socket closed on an unread
        // request would reset, and the asker would never read why.
        askers_.push_back({fd, who, allowed, std::chrono::steady_clock::now() + std::chrono::seconds(2)});
    }
}

// Whichever way it ends, the descriptor is closed and fd set to -1, which is how heard() knows to
// drop the entry.
void LiveDesk::answer(Asker &asker, LiveNodes &table) {
    LiveRequest request;
    LiveAnswer answer;
    answer.nodes = table.nodes();
    // Also the way out for an asker who hung up or sent something malformed: closed without a
    // word.
    if (!readLiveRequest(asker.fd, request)) {
        ::close(asker.fd);
        asker.fd = -1;
        return;
    }
    if (!asker.allowed) {
        refuse(asker.fd, "only the board's own user, root or the user file's group may ask this board");
        ::close(asker.fd);
        asker.fd = -1;
        return;
    }
    table.reap();  // a node that died is never shown, nor told
    const std::string why = printable(request.text);
    // The caller gets the text as it was sent; `why`, passed through printable(), is for the log.
    auto tell = [&](int node, bool kick) { return table.tell(node, kick, request.text); };
    switch (request.ask) {
    case LiveRequest::Ask::Watch:
    case LiveRequest::Ask::Chat: break;  // answered below
    case LiveRequest::Ask::Who:
        answer.rows = table.rows();
        answer.done = true;
        break;
    case LiveRequest::Ask::Kick:
        answer.done = tell(request.node, true);
        if (answer.done)
            log_.write(
                1, "node " + std::to_string(request.node) + " ended by " + asker.who + (why.empty() ? "" : ": " + why));
        else
            answer.error = "no caller is on node " + std::to_string(request.node);
        break;
    case LiveRequest::Ask::Say: {
        int told = 0;
        // Node 0 means every node. With callers on nodes 1 and 3 of 4, `told` ends at 2 and the
        // request counts as done; it fails only when nobody was told.
        for (int n = 1; n <= table.nodes(); ++n)
            if (request.node == 0 || request.node == n) told += tell(n, false);
        answer.done = told > 0;
        if (answer.done)
            log_.write(1,
                       asker.who + " said to " +
                           (request.node ? "node " + std::to_string(request.node) : std::string("every node")) + ": " +
                           why);
        else
            answer.error =
                request.node ? "no caller is on node " + std::to_string(request.node) : std::string("no caller is on");
        break;
    }
    }
    // A watch is answered first, then its socket goes to the node, whose
    // screen follows on it; the desk keeps no copy.
    const bool chat = request.ask == LiveRequest::Ask::Chat;
    const bool watching = chat || request.ask == LiveRequest::Ask::Watch;
    // Replaces the answer begun above. Sending it before the hand-over keeps it ahead of whatever
    // the node writes on the same socket.
    if (watching) answer = watchAnswer(asker, request, table);
    sendLiveAnswer(asker.fd, answer);
    if (watching && answer.done && !table.watch(request.node, asker.fd, chat))
        log_.write(2, "node " + std::to_string(request.node) + " could not be handed its watcher");
    ::close(asker.fd);
    asker.fd = -1;
}

// Decides and logs, but hands nothing over. It works from the rows left after reap(), and a node
// still at the login is refused with a reason of its own, apart from a node with no caller.
LiveAnswer LiveDesk::watchAnswer(const Asker &asker, const LiveRequest &request, LiveNodes &table) {
    LiveAnswer answer;
    answer.nodes = table.nodes();
    for (const NodeRow &row : table.rows()) {
        if (row.node != request.node) continue;
        if (row.place == NodePlace::Login) {
            answer.error = "node " + std::to_string(request.node) + " is at the login";
            return answer;
        }
        answer.done = true;
        const char *what = request.ask == LiveRequest::Ask::Chat ? ") chatted with by " : ") watched by ";
        log_.write(1, "node " + std::to_string(request.node) + " (" + printable(row.name) + what + asker.who);
        return answer;
    }
    answer.error = "no caller is on node " + std::to_string(request.node);
    return answer;
}

// Closes the child's descriptors and leaves the socket file to the parent. The numbers stay in the
// object, so its destructor must not run in the child afterwards: it would close them again and
// unlink the parent's socket.
void LiveDesk::closeInChild() const {
    ::close(socket_);
    for (const Asker &a : askers_) ::close(a.fd);
}

}  // namespace board
