/*
 * Keeps one entry per node in an anonymous shared mapping that survives fork, so what a child
 * writes is seen by its parent without any message. In a node's process ownNodeStatus has to come
 * first: it sets the entry, number and line that the later calls work on. Those calls then store
 * the name, the place and the time of the last key, and a change of place also renews the process
 * title.
 */
#include "board/live/node_status.h"

#include <sys/mman.h>

#include <chrono>
#include <cstring>
#include <new>

#include "board/base/process_title.h"

namespace board {
namespace {

// Null until ownNodeStatus gives an entry, so each writer below checks it before storing.
NodeStatus *own = nullptr;
int ownNumber = 0;
std::string ownLine;

void retitle(NodePlace place) {
    setProcessTitle("board: node " + std::to_string(ownNumber) + " " + ownLine + " " + placeWords(place));
}

}  // namespace

const char *placeWords(NodePlace place) {
    switch (place) {
    case NodePlace::Login: return "login";
    case NodePlace::Prompt: return "prompt";
    case NodePlace::Editor: return "editor";
    case NodePlace::RestrictedEditor: return "restricted editor";
    }
    // Reached only by a value outside the enum, such as a stray byte cast to it.
    return "login";
}

int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

NodeStatusBoard::NodeStatusBoard(int nodes) : size_(static_cast<size_t>(nodes) * sizeof(NodeStatus)) {
    // Shared with every child forked from here on: the children write, the
    // listener reads, nobody else has it.
    void *memory = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc();
    entries_ = static_cast<NodeStatus *>(memory);
    for (int i = 0; i < nodes; ++i) new (&entries_[i]) NodeStatus();
}

NodeStatusBoard::~NodeStatusBoard() { munmap(entries_, size_); }

void NodeStatusBoard::clear(int number) const {
    NodeStatus &s = at(number);
    s.place.store(static_cast<uint8_t>(NodePlace::Login), std::memory_order_relaxed);
    std::memset(s.name, 0, sizeof s.name);
    s.lastKeyMs.store(steadyMs(), std::memory_order_release);
}

void ownNodeStatus(NodeStatus *status, int number, const std::string &line) {
    own = status;
    ownNumber = number;
    ownLine = line;
    retitle(NodePlace::Login);
}

void nodeLoggedIn(const std::string &cp437Name) {
    if (own) {
        // Leaves room for the NUL: a 50-byte name is cut to 39 bytes in the 40-byte field.
        const size_t n = std::min(cp437Name.size(), sizeof own->name - 1);
        std::memcpy(own->name, cp437Name.data(), n);
        own->name[n] = 0;
    }
    nodeAt(NodePlace::Prompt);
}

void nodeAt(NodePlace place) {
    // Released after the name: whoever reads a place past the login reads it whole.
    if (own) own->place.store(static_cast<uint8_t>(place), std::memory_order_release);
    // The title follows the place even without an entry; number 0 means there is no node to name
    // yet.
    if (ownNumber) retitle(place);
}

void nodeHeardKey() {
    if (own) own->lastKeyMs.store(steadyMs(), std::memory_order_relaxed);
}

}  // namespace board
