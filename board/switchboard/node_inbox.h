// What the sysop sends a node while it serves its caller, through the
// listener (board kick, board say): a notice on the node's channel
// (node_claim.h). The node looks for lines to show at every slice of a wait
// for a key; an end of the call comes with SIGUSR2 as well, which stops the
// node as SIGTERM does (a write that waits on the caller ends too).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace board {

class LineEvents;

// In the node's process, before it serves: its end of the channel, and
// SIGUSR2's handler.
void openInbox(int channel);
// The lines the sysop said since the last look, taken without waiting.
std::vector<std::string> takeSaid();
// Tells the listener the node is done with its caller (once; nothing
// without an inbox): called before the line closes, so the node is free
// before the caller can see it close and redial.
void tellNodeDone();
// Whether the sysop ended the call (SIGUSR2), and the words they gave why
// (empty for none).
bool kickedBySysop();
std::string kickReason();
// board watch: the watching sysop's socket (-1 for none), looked for anew
// (`generation` grows with each new watcher); the caller is told "The
// sysop is watching this call." at once, wherever they are (the line's
// status lines), and when the watcher is gone (left, or dropped for not
// taking the bytes) that too.
inline constexpr const char *kWatchStarts = "The sysop is watching this call.";
inline constexpr const char *kWatchEnds = "The sysop is no longer watching this call.";
// board chat: the sysop's socket for a chat, taken once (-1 for none); it
// comes among the notices as kChatAsked, which wakes the prompt and is
// never shown.
inline constexpr const char *kChatAsked =
    "\x01"
    "chat";
int takeNodeChat();
int nodeWatcher(unsigned &generation);
int nodeWatcher();  // without looking for one
void dropNodeWatcher();
// From a stop signal (SIGTERM, or the kick's SIGUSR2): the line's next wait
// ends its call.
void requestNodeStop();
bool nodeStopAsked();
// What the node's line hears (network_line.h): the notices above, the stop,
// the keys (the live board's idle time), its closing (tellNodeDone).
LineEvents &nodeEvents();

}  // namespace board
