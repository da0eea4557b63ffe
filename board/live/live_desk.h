// The listener's end of board who, kick and say (live_protocol.h): a local
// socket beside the user file, FILE.live-HOST-PID, that only the board's own
// user, root and (where the user file is shared with its group) that group
// may ask. Who asks is read from the kernel (SO_PEERCRED, and SO_PEERGROUPS
// for their other groups), never from the request, so the socket's mode is
// only a first fence: a socket made 0666 still answers nobody else.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include <poll.h>

#include "board/base/event_log.h"
#include "board/base/listen_error.h"
#include "board/live/live_protocol.h"
#include "board/live/node_status.h"

namespace board {

// The nodes as the desk sees them: the listener's table.
class LiveNodes {
  public:
    virtual ~LiveNodes() = default;
    virtual int nodes() const = 0;
    // Ends the entries of nodes that died: a node gone is never shown, nor told.
    virtual void reap() = 0;
    // What each node in use is doing.
    virtual std::vector<NodeRow> rows() const = 0;
    // The sysop's `text` for node `number`'s caller (`kick`: it ends the
    // call); false when no caller is on that node.
    virtual bool tell(int number, bool kick, const std::string &text) const = 0;
    // Hands node `number` the watcher's socket `fd` (the node mirrors its
    // caller's screen into it); false when no caller is on that node.
    // `chat`: the sysop's socket for a chat instead (keys both ways).
    virtual bool watch(int number, int fd, bool chat = false) const = 0;
};

class LiveDesk {
  public:
    // Binds the socket for `users` (an old one of this pid is replaced);
    // throws ListenError when it cannot be made.
    LiveDesk(const std::string &users, EventLog &log);
    ~LiveDesk();
    LiveDesk(const LiveDesk &) = delete;
    LiveDesk &operator=(const LiveDesk &) = delete;

    // Its socket and the askers not yet answered, for the listener's poll
    // from `fds[from]` on, and the answers to what came: every request is
    // read without waiting and answered from `nodes`.
    void watch(std::vector<pollfd> &fds) const;
    void heard(const std::vector<pollfd> &fds, size_t from, LiveNodes &nodes);
    // In a forked child: nothing of the desk kept open.
    void closeInChild() const;

  private:
    struct Asker {
        int fd;
        std::string who;  // "sysop (uid 1000)", for the log
        bool allowed;
        std::chrono::steady_clock::time_point until;
    };
    void take();
    void answer(Asker &asker, LiveNodes &table);
    LiveAnswer watchAnswer(const Asker &asker, const LiveRequest &request, LiveNodes &table);

    std::string path_;
    int socket_ = -1;
    gid_t sharedGroup_ = 0;
    bool groupShared_ = false;
    EventLog &log_;
    std::vector<Asker> askers_;
};

}  // namespace board
