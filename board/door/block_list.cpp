/*
 * Keeps the blocks on addresses and names in a text file beside the user file, one line a block
 * and a closing "end" line, and answers whether an address or name is blocked. BlockList turns
 * that text into entries and back, and refuses the whole text if one line is wrong. BlockWatch
 * serves repeated questions from a copy in memory, read again when the file changes, and keeps the
 * last good list when it cannot read a new one. readBlockList() and changeBlockList() wait for the
 * file's lock instead and throw on trouble.
 */
#include "board/door/block_list.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "board/base/file_io.h"
#include "board/base/name_fold.h"
#include "board/base/printable.h"
#include "board/door/escaped_word.h"

namespace board {
namespace {

// The words of a line are parted by blanks, so an empty text would vanish and shift the others; a
// lone "%" holds its place, and unescaped() turns it back.
std::string escaped(const std::string &text) { return text.empty() ? "%" : percentEscaped(text); }

std::optional<std::string> unescaped(const std::string &word) {
    if (word == "%") return std::string();
    return percentUnescaped(word);
}

// `*` for any run, everything else itself.
bool globMatches(const std::string &pattern, const std::string &text) {
    // `star` is the last * met and `from` the text position where its run ends for now. On a
    // mismatch the run grows by one and matching resumes after the star. "a*b" on "acab": the run
    // starts empty at 1, grows over "c" and "a", then "b" matches at 3. Going back to the latest
    // star is enough, so no recursion is needed.
    size_t p = 0, t = 0, star = std::string::npos, from = 0;
    while (t < text.size()) {
        // Tested before equality, because the text may hold a * too: taken as a plain character,
        // the pattern "*" would fail on "*x".
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            from = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p, ++t;
        } else if (star != std::string::npos) {
            p = star + 1;
            t = ++from;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Stars left over match nothing at all; any other character left would need text that is used
    // up.
    return p == pattern.size();
}

// An `until` of 0 never runs out. Otherwise the block is over at that very second: with until 100
// it holds at 99 and not at 100.
bool live(const Block &b, int64_t now) { return b.until == 0 || now < b.until; }

// The whole file, read under a shared lock taken without waiting: false
// when a writer holds it now.
bool readLocked(int fd, std::string &text) {
    // Zeroed because these locks, which belong to the open file and not to the process, require
    // l_pid to be 0; a length of 0 covers the file to its end, however long it grows.
    struct flock l {};
    l.l_type = F_RDLCK;
    l.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLK, &l) != 0) return false;
    text.clear();
    char buffer[65536];
    for (off_t at = 0;;) {
        const ssize_t n = pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        // A failed read stops the loop just as the end of the file does. Text cut short this way
        // lacks its end line, and parse() refuses it for that.
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
        at += n;
        if (text.size() > (16u << 20)) break;  // no list is this long: it is damaged
    }
    l.l_type = F_UNLCK;
    fcntl(fd, F_OFD_SETLK, &l);
    return true;
}

}  // namespace

// Patterns are folded as names are, so globMatches() compares like with like.
std::string namePatternKey(const std::string &utf8) { return sameNameKey(utf8); }

// A block on bob without an end or a reason becomes "name bob 0 %".
std::string BlockList::text() const {
    std::string out;
    for (const Block &b : entries)
        out += std::string(b.kind == Block::Kind::Address ? "address " : "name ") + escaped(b.what) + " " +
            std::to_string(b.until) + " " + escaped(b.why) + "\n";
    // Written even for an empty list, so a complete file is never empty and a cut one can be told.
    return out + "end\n";
}

// All or nothing: a list with a bad line is not used in part, as that would quietly drop blocks.
// `why` is set whenever nothing is returned.
std::optional<BlockList> BlockList::parse(const std::string &text, std::string &why) {
    BlockList list;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    bool ended = false;
    while (std::getline(in, line)) {
        ++number;
        if (ended) {
            why = "line " + std::to_string(number) + " comes after the end";
            return std::nullopt;
        }
        if (line == "end") {
            ended = true;
            continue;
        }
        std::istringstream words(line);
        std::string kind, what, until, reason, more;
        words >> kind >> what >> until >> reason;
        Block b;
        // Any other word passes as Name for the moment; the check below refuses the line.
        b.kind = kind == "address" ? Block::Kind::Address : Block::Kind::Name;
        auto whatText = unescaped(what), whyText = unescaped(reason);
        // At most 18 digits, which fit an int64_t, so stoll() cannot throw below. Digits alone
        // also rule out a sign.
        const bool numeric =
            !until.empty() && until.size() < 19 && until.find_first_not_of("0123456789") == std::string::npos;
        if ((kind != "address" && kind != "name") || !whatText || !whyText || !numeric || (words >> more) ||
            whatText->empty() || (b.kind == Block::Kind::Address && !AddressRange::parse(*whatText))) {
            why = "line " + std::to_string(number) + " is not a block";
            return std::nullopt;
        }
        b.what = *whatText;
        b.until = std::stoll(until);
        b.why = *whyText;
        list.entries.push_back(std::move(b));
    }
    if (!ended) {
        why = "it has no end line (cut short?)";
        return std::nullopt;
    }
    return list;
}

// Ranges are parsed from their text at each call; an entry whose text is no range blocks nothing.
bool BlockList::blocksAddress(const Address &a, int64_t now) const {
    for (const Block &b : entries)
        if (b.kind == Block::Kind::Address && live(b, now))
            if (auto range = AddressRange::parse(b.what); range && range->contains(a)) return true;
    return false;
}

bool BlockList::blocksName(const std::string &utf8, int64_t now) const {
    const std::string key = sameNameKey(utf8);
    // A name that folds to nothing is not blocked; without this, a pattern of a lone star would
    // match it.
    if (key.empty()) return false;
    for (const Block &b : entries)
        if (b.kind == Block::Kind::Name && live(b, now) && globMatches(namePatternKey(b.what), key)) return true;
    return false;
}

std::string blockListPath(const std::string &users) { return afterUsersName(users, ".blocks"); }

BlockWatch::BlockWatch(const std::string &users, EventLog *log) : path_(blockListPath(users)), log_(log) {}

// The reference is to the watch's own list, which a later call may replace, so don't keep it
// across calls.
const BlockList &BlockWatch::now() {
    struct stat st {};
    // Only a file known to be absent empties the list. After any other failure the last list still
    // holds.
    if (::lstat(path_.path.c_str(), &st) != 0) {
        // No list (or none any more): nothing blocked.
        if (errno == ENOENT) list_ = BlockList{}, seen_ = {}, readOnce_ = true;
        return list_;
    }
    // The same file, size and times mean the same list, which spares opening and parsing it at
    // every question.
    if (readOnce_ && st.st_ino == seen_.st_ino && st.st_dev == seen_.st_dev && st.st_size == seen_.st_size &&
        st.st_mtim.tv_sec == seen_.st_mtim.tv_sec && st.st_mtim.tv_nsec == seen_.st_mtim.tv_nsec &&
        st.st_ctim.tv_nsec == seen_.st_ctim.tv_nsec)
        return list_;
    std::string text, why;
    try {
        SideFile file = SideFile::open(path_, "block list", O_RDONLY, false);
        // Returns before `seen_` is set, so the next call tries again.
        if (!file || !readLocked(file.fd(), text)) return list_;  // a writer has it: the last list stands
    } catch (const SideFileError &e) {
        why = e.what();
    }
    // The state noted is the one from before the read, so a write that came in between shows as a
    // change next time. It is noted for an unusable file too, which keeps the log to one line for
    // each state of the file instead of one a call.
    seen_ = st;
    readOnce_ = true;
    std::optional<BlockList> read;
    if (why.empty()) read = BlockList::parse(text, why);
    if (read) {
        list_ = std::move(*read);
    } else if (log_) {
        log_->write(
            2,
            "the block list " + path_.path + " cannot be used (" + printable(why) + "): the last one read still holds");
    }
    return list_;
}

// For callers who need the true list or an error: it waits for a writer to finish. A file that
// does not exist is an empty list.
BlockList readBlockList(const std::string &users) {
    const SidePath where(blockListPath(users));
    SideFile file = SideFile::open(where, "block list", O_RDONLY, false);
    if (!file) return {};
    std::string text, why;
    struct flock l {};
    l.l_type = F_RDLCK;
    l.l_whence = SEEK_SET;
    while (fcntl(file.fd(), F_OFD_SETLKW, &l) != 0)
        if (errno != EINTR) throw BlockError("cannot lock " + where.path + ": " + std::strerror(errno));
    // The lock already held is on this same open file, so the attempt inside succeeds, and its
    // unlocking releases the one taken here.
    if (!readLocked(file.fd(), text)) throw BlockError("cannot read " + where.path);
    auto list = BlockList::parse(text, why);
    if (!list) throw BlockError(where.path + " is damaged: " + why);
    return *list;
}

// Reading, changing and writing happen under one exclusive lock, so two changers cannot undo each
// other's work. `change` must not call this or readBlockList() for the same users: the second
// opening would wait for the first for ever. If `change` throws, nothing is written.
void changeBlockList(const std::string &users, const std::function<void(BlockList &)> &change) {
    const SidePath where(blockListPath(users));
    SideFile file = SideFile::open(where, "block list", O_RDWR, true);
    struct flock l {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    while (fcntl(file.fd(), F_OFD_SETLKW, &l) != 0)
        if (errno != EINTR) throw BlockError("cannot lock " + where.path + ": " + std::strerror(errno));
    std::string text;
    char buffer[65536];
    for (off_t at = 0;;) {
        const ssize_t n = pread(file.fd(), buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw BlockError("cannot read " + where.path + ": " + std::strerror(errno));
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
        at += n;
    }
    std::string why;
    // Empty text is a file just created and gives an empty list. A damaged one is refused, since
    // writing over it would lose the blocks it still holds.
    std::optional<BlockList> list = text.empty() ? BlockList{} : BlockList::parse(text, why);
    if (!list) throw BlockError(where.path + " is damaged (" + why + "): mend or remove it first");
    change(*list);
    // The cut to the new length matters when the list shrinks: old lines left behind the new end
    // line would make parse() refuse the file.
    const std::string out = list->text();
    // In place, under the lock: readers who find it locked keep their last list.
    if (!writeAllAt(file.fd(), out.data(), out.size(), 0) ||
        ftruncate(file.fd(), static_cast<off_t>(out.size())) != 0 || fsync(file.fd()) != 0)
        throw BlockError("cannot write " + where.path + ": " + std::strerror(errno));
}

// Gives seconds: "90m" is 5400 and "2h" is 7200. Eight characters leave at most seven digits, so
// neither stoll() nor the multiplication can overflow. Zero is refused.
std::optional<int64_t> blockDuration(const std::string &text) {
    if (text.size() < 2 || text.size() > 8) return std::nullopt;
    const std::string digits = text.substr(0, text.size() - 1);
    if (digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const int64_t n = std::stoll(digits);
    if (n <= 0) return std::nullopt;
    switch (text.back()) {
    case 'd': return n * 86400;
    case 'h': return n * 3600;
    case 'm': return n * 60;
    default: return std::nullopt;
    }
}

// Compares what is blocked, not until when or why. Addresses are compared as parsed ranges, so two
// spellings of one range are the same; text that is no range equals nothing.
bool sameBlock(const Block &a, const Block &b) {
    if (a.kind != b.kind) return false;
    if (a.kind == Block::Kind::Name) return namePatternKey(a.what) == namePatternKey(b.what);
    const auto x = AddressRange::parse(a.what), y = AddressRange::parse(b.what);
    return x && y && x->bits == y->bits && x->base.text() == y->base.text();
}

// Returns how many blocks were lifted. Without `all`, an address that does not parse lifts none.
int liftGuardBlocks(const std::string &users, const std::string &address, bool all) {
    const auto named = Address::parse(address);
    if (!all && !named) return 0;
    int lifted = 0;
    // changeBlockList() would create the file, so a missing one is left missing.
    if (::access(blockListPath(users).c_str(), F_OK) != 0) return 0;
    changeBlockList(users, [&](BlockList &list) {
        lifted = static_cast<int>(std::erase_if(list.entries, [&](const Block &b) {
            // Only a reason that begins with the guard's own words marks a block to lift; the
            // others stay, even with `all`.
            if (b.why.rfind(kGuardBlockWhy, 0) != 0) return false;
            auto range = AddressRange::parse(b.what);
            // `all` is tested first, so `named` is not touched when it may be empty. A range
            // holding the address goes as a whole, which frees its other addresses too.
            return all || (range && range->contains(*named));
        }));
    });
    return lifted;
}

}  // namespace board
