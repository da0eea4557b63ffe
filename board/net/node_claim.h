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
//   listener -> child
//     Answer  the node's number for a Claim, or why not (Refusal)
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "board/net/address.h"

namespace board {

enum class ClaimKind : uint8_t { Caller = 1, Claim = 2, Done = 3, Answer = 4 };
enum class Refusal : uint8_t { None = 0, Busy, TooMany, Closed };

struct ClaimMessage {
    ClaimKind kind = ClaimKind::Done;
    Address caller;  // Caller, Claim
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

}  // namespace board
