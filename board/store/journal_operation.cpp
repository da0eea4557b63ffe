/*
 * Brackets a command's many changes between a begin and an end entry in the journal, and reads
 * such brackets back as one summary per operation. An Operation marks its beginning, takes its
 * lock from within that marking call, and puts node -ID on the store's actor until end() or the
 * destructor gives the old actor back. OperationsSeen takes entries one at a time and gathers them
 * by operation id, and operationText puts a gathered operation into words.
 */
#include "board/store/journal_operation.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace board {

std::string reservePath(const std::string &journalBase, uint64_t id) {
    return journalBase + ".reserve-" + std::to_string(id);
}

void removeLeftReserves(const std::string &journalBase, const UserFile &file) {
    // The folder keeps its slash so a name can be appended directly: "data/journal" gives "data/"
    // and the prefix "journal.reserve-". Without a slash "." is only for opendir, and the path is
    // the bare name.
    const size_t slash = journalBase.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : journalBase.substr(0, slash + 1);
    const std::string prefix = (slash == std::string::npos ? journalBase : journalBase.substr(slash + 1)) + ".reserve-";
    DIR *d = ::opendir(folder.c_str());
    if (!d) return;
    for (const dirent *entry; (entry = ::readdir(d)) != nullptr;) {
        const char *name = entry->d_name;
        if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0) continue;
        char *end = nullptr;
        const uint64_t id = std::strtoull(name + prefix.size(), &end, 10);
        // A name without digits parses as 0 and one with text after the digits leaves `end` short
        // of the terminator; both are passed over, as is a reserve whose operation still holds its
        // lock.
        if (id == 0 || *end != 0 || file.operationHeld(id)) continue;
        // Only the reserve as this board makes it: a file of ours, never a link.
        const std::string path = (slash == std::string::npos ? std::string() : folder) + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) ::unlink(path.c_str());
    }
    ::closedir(d);
}

Operation::Operation(UserStore &store, const std::string &verb, int planned) : store_(store), actor_(store.actor()) {
    id_ = store_.mark(beginKind(verb, planned), [&](uint64_t id) { lock_ = store_.file().lockOperation(id); });
    removeLeftReserves(journalBase(store_.journal().where()), store_.file());
    // Ids past the node's range would need a wider field; none comes near.
    if (id_ <= static_cast<uint64_t>(INT_MAX)) store_.setActor(Actor{actor_.who, -static_cast<int>(id_)});
}

Operation::~Operation() { store_.setActor(actor_); }

bool Operation::end() {
    if (ended_) return true;
    ended_ = true;
    try {
        // Marked before the actor is given back, so the last line still carries node -ID. If this
        // throws, the actor and the lock stay until the destructor.
        store_.mark(endKind(id_));
    } catch (const std::exception &) {
        return false;
    }
    store_.setActor(actor_);
    // Freed only after the last line is written; freed earlier, a reader could take a finishing
    // operation for one that did not finish.
    lock_.reset();
    return true;
}

std::string undoOfVerb(uint64_t id) { return "undo of operation " + std::to_string(id); }

int OperationSeen::changed() const {
    if (verb.rfind("undo", 0) != 0) return static_cast<int>(stored.size());
    // An undo's entries land in takingBack, so both sets are joined and a record in both counts
    // once: stored {4} and takingBack {4, 7} give 2.
    std::unordered_set<int32_t> all = stored;
    all.insert(takingBack.begin(), takingBack.end());
    return static_cast<int>(all.size());
}

bool OperationSeen::tookItselfBack() const {
    if (verb.rfind("undo", 0) == 0 || takingBack.empty()) return false;
    for (int32_t index : stored)
        if (!takingBack.count(index)) return false;
    return true;
}

void OperationsSeen::see(const JournalEntry &e, bool reached) {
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
    } else if (e.index >= 0 && reached) {
        // Exactly "cut" counts as taking back; a "cut:" kind with a name after it goes to stored.
        const bool back = e.kind.rfind("undo:", 0) == 0 || e.kind == "cut";
        (back ? op.takingBack : op.stored).insert(e.index);
    }
}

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
        // A comma goes in where a multiple of three digits remains: 2999 gets one at i = 1, with
        // three left.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return (n < 0 ? "-" : "") + out;
}

std::string operationText(const OperationSeen &op, bool running) {
    std::string text = (op.verb.empty() ? std::string("operation") : op.verb) + ", " + withThousands(op.changed()) +
        " of " + withThousands(op.planned) + (op.planned == 1 ? " user" : " users") + " changed";
    if (!op.ended) text += running ? ", running" : ", did not finish";
    return op.tookItselfBack() && !running ? text + ", taken back" : text;
}

}  // namespace board
