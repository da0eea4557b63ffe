#include "board/switchboard/node_inbox.h"

#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <utility>

#include "board/lines/network_line.h"
#include "board/switchboard/node_claim.h"
#include "board/live/node_status.h"

namespace board {
namespace {

int inbox = -1;
volatile std::sig_atomic_t kicked = 0;
volatile std::sig_atomic_t stopAsked = 0;
std::optional<std::string> reason;
std::vector<std::string> said;
std::vector<std::string> status;  // the watch's start and end: wherever the caller is
int watcher = -1;  // a watching sysop's socket
unsigned watchGeneration = 0;  // one more at each watcher come
unsigned watchSeen = 0;  // the generation the node last looked at
int chatter = -1;  // a sysop's socket for a chat, waiting to be taken

void onKick(int) {
    kicked = 1;
    stopAsked = 1;
}

void drain() {
    if (inbox < 0) return;
    // A watcher who left is seen at once, not at the next byte for them.
    if (watcher >= 0) {
        pollfd p{watcher, POLLRDHUP, 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) dropNodeWatcher();
    }
    while (auto notice = readNotice(inbox)) {
        if (notice->kind == NoticeMessage::Kind::Kick) {
            reason = notice->text;
        } else if (notice->kind == NoticeMessage::Kind::Chat) {
            if (chatter >= 0) ::close(chatter);
            chatter = notice->fd;
            said.push_back(kChatAsked);  // wakes the prompt; never shown
        } else if (notice->kind == NoticeMessage::Kind::Watch) {
            if (watcher >= 0) ::close(watcher);
            watcher = notice->fd;
            ++watchGeneration;
            status.push_back(kWatchStarts);
        } else {
            said.push_back(notice->text);
        }
    }
}

struct Events final : LineEvents {
    std::vector<std::string> notices() override { return takeSaid(); }
    std::vector<std::string> statusLines() override {
        drain();
        return std::exchange(status, {});
    }
    bool stopAsked() const override { return nodeStopAsked(); }
    std::string stopReason() const override {
        return kickedBySysop() ? "the sysop ended the call" : "the node was told to stop";
    }
    bool urgent() override {
        drain();
        return chatter >= 0 || watchGeneration != watchSeen;
    }
    void keyHeard() override { nodeHeardKey(); }
    void closing() override { tellNodeDone(); }
};

}  // namespace

void requestNodeStop() { stopAsked = 1; }
bool nodeStopAsked() { return stopAsked != 0; }

LineEvents &nodeEvents() {
    static Events events;
    return events;
}

void openInbox(int channel) {
    inbox = channel;
    struct sigaction kick {};
    kick.sa_handler = onKick;  // no SA_RESTART, as SIGTERM: a blocked write ends on it
    sigemptyset(&kick.sa_mask);
    sigaction(SIGUSR2, &kick, nullptr);
}

std::vector<std::string> takeSaid() {
    drain();
    std::vector<std::string> out;
    out.swap(said);
    return out;
}

void tellNodeDone() {
    static bool told = false;
    if (inbox < 0 || told) return;
    told = true;
    ClaimMessage done;
    done.kind = ClaimKind::Done;
    sendClaim(inbox, done);
}

int nodeWatcher(unsigned &generation) {
    drain();
    generation = watchSeen = watchGeneration;
    return watcher;
}

int nodeWatcher() { return watcher; }

int takeNodeChat() {
    drain();
    return std::exchange(chatter, -1);
}

void dropNodeWatcher() {
    if (watcher < 0) return;
    ::close(watcher);
    watcher = -1;
    status.push_back(kWatchEnds);
}

bool kickedBySysop() { return kicked != 0; }

std::string kickReason() {
    drain();
    return reason.value_or("");
}

}  // namespace board
