/*
 * Holds what the sysop has sent this process: the notices read from its channel, sorted into a
 * kick reason and lines to show, and a flag set by SIGUSR2. Reading happens on demand, outside the
 * handler.
 */
#include "board/net/node_inbox.h"

#include <csignal>

#include "board/net/network_line.h"
#include "board/net/node_claim.h"

namespace board {
namespace {

int inbox = -1;
volatile std::sig_atomic_t kicked = 0;
std::optional<std::string> reason;
std::vector<std::string> said;

void onKick(int) {
    kicked = 1;
    requestLineStop();
}

void drain() {
    if (inbox < 0) return;
    // Reads until nothing is left; a later kick replaces an earlier reason, while said lines keep
    // their order.
    while (auto notice = readNotice(inbox)) {
        if (notice->kind == NoticeMessage::Kind::Kick)
            reason = notice->text;
        else
            said.push_back(notice->text);
    }
}

}  // namespace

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
    // Set before sending, so a failed send is not repeated.
    told = true;
    ClaimMessage done;
    done.kind = ClaimKind::Done;
    sendClaim(inbox, done);
}

bool kickedBySysop() { return kicked != 0; }

std::string kickReason() {
    drain();
    return reason.value_or("");
}

}  // namespace board
