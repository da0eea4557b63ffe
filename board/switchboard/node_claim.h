// What the listener and its children say to each other, over a socket pair
// each (SOCK_SEQPACKET: a message arrives whole or not at all): messages of
// one fixed size and shape, which the listener reads without ever waiting.
// Anything else from a child (a short message, junk, a wrong kind) ends that
// child, and the listener goes on serving every line meanwhile.
//
//   child -> listener
//     Caller  a page connection's caller, named by its first request (for
//             the cap on page connections from one address)
//     Claim   a page connection asks for a node for its caller
//     Done    a node is done with its caller, just before its connection
//             closes: the node is free from here on
//     Blocked a page connection's caller is on the block list: the page
//             closes, the listener logs it (once a minute an address)
//   listener -> child
//     Answer  the node's number for a Claim, or why not (Refusal); for a
//             Caller, whether its connection may go on (TooMany: it closes
//             before answering anything)
//     Notice  for a node, from the sysop (board kick, board say): a text of
//             its own, in a message of its own size (NoticeMessage)
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>

#include "board/base/address.h"

namespace board {

enum class ClaimKind : uint8_t { Caller = 1, Claim = 2, Done = 3, Answer = 4, Blocked = 5 };

// Every message of the protocol as a row, for its table in HACKING.md (a
// test compares the two): who sends it and its name; the notice last.
struct ClaimRow {
    const char *from;  // "child" or "listener"
    const char *name;
};
inline constexpr ClaimRow kClaimRows[] = {
    {"child", "Caller"},    {"child", "Claim"},   {"child", "Done"},
    {"listener", "Answer"}, {"child", "Blocked"}, {"listener", "Notice"},
};
static_assert(std::size(kClaimRows) == static_cast<size_t>(ClaimKind::Blocked) + 1,
              "a row for each kind and the notice");
enum class Refusal : uint8_t { None = 0, Busy, TooMany, Closed };

struct ClaimMessage {
    ClaimKind kind = ClaimKind::Done;
    Address caller;  // Caller, Claim, Blocked
    int node = 0;  // Answer: the node's number, 0 with a refusal
    Refusal refusal = Refusal::None;
};

// A socket pair for one child: [0] the listener's end, [1] the child's.
bool claimPair(int ends[2]);
// Sends without waiting on the other side; false when it could not.
bool sendClaim(int fd, const ClaimMessage &message);

enum class ClaimRead { Got, Nothing, Closed, Junk };
// The listener's reading: never waits. Got: `message` holds one whole.
ClaimRead readClaim(int fd, ClaimMessage &message);
// A child's wait for its answer, until `until`; nothing on a timeout or junk.
std::optional<ClaimMessage> awaitClaim(int fd, std::chrono::steady_clock::time_point until);

// What a caller hears for a refusal, with its line end.
std::string refusalWords(Refusal refusal);

// The sysop's words for a node's caller: the end of their call (with why,
// or nothing), or a line to show them.
struct NoticeMessage {
    enum class Kind : uint8_t { Kick = 1, Say = 2, Watch = 3, Chat = 4 };
    Kind kind = Kind::Say;
    std::string text;  // UTF-8, kNoticeMost bytes at most
    int fd = -1;  // Watch, Chat: the sysop's socket, passed along (the receiver owns its copy)
};
constexpr size_t kNoticeMost = 480;
bool sendNotice(int fd, const NoticeMessage &notice);
// The node's reading, never waiting: one notice, or nothing (none waits,
// or what came was no notice).
std::optional<NoticeMessage> readNotice(int fd);

}  // namespace board
