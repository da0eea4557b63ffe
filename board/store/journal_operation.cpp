/*
 * Brackets a command's writes between a first and a last journal line, and works out from such
 * lines what became of each operation. The constructor learns the id from its first line, takes
 * the lock for that id and sets the store's actor to node -id, so the entries written meanwhile
 * can be told apart. OperationsSeen gathers entries by that node, and operationText words the
 * result.
 */
#include "board/store/journal_operation.h"

#include <climits>
#include <cstdlib>

namespace board {

Operation::Operation(UserStore &store, const std::string &verb, int planned) : store_(store), actor_(store.actor()) {
    id_ = store_.mark(beginKind(verb, planned), [&](uint64_t id) { lock_ = store_.file().lockOperation(id); });
    // Ids past the node's range would need a wider field; none comes near.
    if (id_ <= static_cast<uint64_t>(INT_MAX)) store_.setActor(Actor{actor_.who, -static_cast<int>(id_)});
}

// Without a successful end() there is no last line, but the actor is still put back so later
// entries do not join this operation.
Operation::~Operation() { store_.setActor(actor_); }

bool Operation::end() {
    if (ended_) return true;
    ended_ = true;
    try {
        store_.mark(endKind(id_));
    } catch (const std::exception &) {
        return false;
    }
    // The last line must be written under node -id, and a lock freed before it would let a reader
    // take the operation for one that did not finish.
    store_.setActor(actor_);
    lock_.reset();
    return true;
}

std::string undoOfVerb(uint64_t id) { return "undo of operation " + std::to_string(id); }

void OperationsSeen::see(const JournalEntry &e) {
    const uint64_t id = operationOf(e);
    if (id == 0) return;
    OperationSeen &op = ops_[id];
    op.id = id;
    uint64_t begun = 0;
    static const std::string undoing = "undo of operation ";
    if (parseBeginKind(e.kind, op.verb, op.planned)) {
        op.begun = true;
        if (op.verb.rfind(undoing, 0) == 0) op.undoes = std::strtoull(op.verb.c_str() + undoing.size(), nullptr, 10);
    } else if (parseEndKind(e.kind, begun)) {
        op.ended = true;
    } else if (e.index >= 0) {
        ++op.changed;
    }
}

// An undo without its last line does not count. The id must not be 0, the value undoes keeps in
// operations that take nothing back.
uint64_t OperationsSeen::takenBackBy(uint64_t id) const {
    for (const auto &[other, op] : ops_)
        if (op.undoes == id && op.ended) return other;
    return 0;
}

const OperationSeen *OperationsSeen::find(uint64_t id) const {
    auto it = ops_.find(id);
    return it == ops_.end() ? nullptr : &it->second;
}

std::string withThousands(long long n) {
    std::string digits = std::to_string(n < 0 ? -n : n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // For 2999 the comma falls at i = 1, with three digits left; i > 0 keeps 266 from starting
        // with one.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return (n < 0 ? "-" : "") + out;
}

std::string operationText(const OperationSeen &op, bool running) {
    std::string text = (op.verb.empty() ? std::string("operation") : op.verb) + ", " + withThousands(op.changed) +
        " of " + withThousands(op.planned) + (op.planned == 1 ? " user" : " users") + " changed";
    if (op.ended) return text;
    return text + (running ? ", running" : ", did not finish");
}

}  // namespace board
