// The addresses and names the sysop turned away (board block): FILE.blocks
// beside the user file, a side file. One block a line, the last line "end"
// so a list cut short is known as damaged:
//
//   address 203.0.113.0/24 1767225600 spam%20from%20there
//   name Sam%20Spam* 0 %
//   end
//
// with the time it ends (seconds since the epoch, 0: until removed) and why
// (% escapes for blanks, % and control bytes; "%" alone for no reason).
// board block rewrites it in place under an exclusive lock; the listener,
// the page processes and the login read it under a shared one taken without
// waiting, and keep what they read last while a writer holds it.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/base/event_log.h"
#include "board/base/side_file.h"
#include "board/base/address.h"

namespace board {

struct Block {
    enum class Kind { Address, Name };
    Kind kind = Kind::Address;
    std::string what;  // "203.0.113.0/24", "Sam Spam*" (UTF-8)
    int64_t until = 0;  // seconds since the epoch; 0: until removed
    std::string why;
};

struct BlockError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class BlockList {
  public:
    std::vector<Block> entries;

    // The text of the file, and back: nullopt when it is damaged (`why` says where).
    std::string text() const;
    static std::optional<BlockList> parse(const std::string &text, std::string &why);

    // Whether `a` or the name `utf8` is blocked at `now` (a name by its
    // same-name form; `*` stands for any run of characters).
    bool blocksAddress(const Address &a, int64_t now) const;
    bool blocksName(const std::string &utf8, int64_t now) const;
};

// The words the login guard's own blocks begin with (--guard-escalates).
inline constexpr const char *kGuardBlockWhy = "the login guard";
// Lifts the login guard's blocks that take in `address` (every one with
// `all`), as board logins unlock lifts its refusal; how many.
int liftGuardBlocks(const std::string &users, const std::string &address, bool all);

// Whether two blocks are of one thing (a name by its pattern, a range by
// its base and bits, however written).
bool sameBlock(const Block &a, const Block &b);

// A name pattern as it is compared: "sam spam*".
std::string namePatternKey(const std::string &utf8);

// The list beside `users`, as a reader holds it: looked at again (a stat)
// at every question, read again when it changed; a list that cannot be
// read now (a writer holds it, or it is damaged) leaves the last one read,
// with a log line for the damage.
class BlockWatch {
  public:
    BlockWatch(const std::string &users, EventLog *log);
    const BlockList &now();
    const std::string &path() const { return path_.path; }

  private:
    SidePath path_;
    EventLog *log_;
    BlockList list_;
    struct stat seen_ {};
    bool readOnce_ = false;
};

std::string blockListPath(const std::string &users);

// board block's own changes: the list read, changed by `change` and written
// back whole in place, under the exclusive lock. Throws BlockError for a
// list it cannot read or write (a damaged one is refused, not overwritten).
void changeBlockList(const std::string &users, const std::function<void(BlockList &)> &change);
BlockList readBlockList(const std::string &users);

// "7d", "12h", "30m": seconds; nullopt for anything else.
std::optional<int64_t> blockDuration(const std::string &text);

}  // namespace board
