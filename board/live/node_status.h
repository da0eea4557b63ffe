// What each node is doing, for board who: a table in memory the listener
// shares with its children (made before the first is forked), one entry a
// node. The node writes its own (where its caller is, their name once
// logged in, when they last typed); the listener reads them all when asked,
// and clears an entry for its next caller. The name is written once, before
// the place leaves the login, so a reader who sees another place reads a
// whole name.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace board {

enum class NodePlace : uint8_t { Login, Prompt, Editor, RestrictedEditor };
// "login", "prompt", "editor", "restricted editor"
const char *placeWords(NodePlace place);

struct NodeStatus {
    std::atomic<uint8_t> place{0};
    char name[40] = {};  // the record's name (CP437), NUL-ended
    std::atomic<int64_t> lastKeyMs{0};  // the steady clock's, in ms
};

class NodeStatusBoard {
  public:
    explicit NodeStatusBoard(int nodes);
    ~NodeStatusBoard();
    NodeStatusBoard(const NodeStatusBoard &) = delete;
    NodeStatusBoard &operator=(const NodeStatusBoard &) = delete;

    // Node `number` (from 1).
    NodeStatus &at(int number) const { return entries_[number - 1]; }
    // A new caller on node `number`: at the login, their last key now.
    void clear(int number) const;

  private:
    NodeStatus *entries_ = nullptr;
    size_t size_ = 0;
};

int64_t steadyMs();

// What board who shows of a node.
struct NodeRow {
    int node = 0;
    int pid = 0;
    std::string line;  // "telnet", "ssh", "web"
    std::string name;  // UTF-8, as printable() leaves it; empty while logging in
    std::string address;
    int64_t since = 0;  // when the node took its caller, seconds since the epoch
    int64_t idleSeconds = 0;  // since the caller last typed
    NodePlace place = NodePlace::Login;
};

// In a node's process: its own entry (null for none) and what changes it.
// The process title says the node, its line and its place.
void ownNodeStatus(NodeStatus *status, int number, const std::string &line);
void nodeLoggedIn(const std::string &cp437Name);
void nodeAt(NodePlace place);
// The caller sent a byte.
void nodeHeardKey();

}  // namespace board
