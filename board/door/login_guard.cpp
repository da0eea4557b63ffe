#include "board/door/login_guard.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "board/base/file_io.h"
#include "board/base/range_lock.h"
#include "board/base/side_file.h"
#include "board/door/block_list.h"

namespace board {
namespace {

// A slot is one line of a fixed width, so that one try rewrites one line:
//   KIND KEY COUNT START UNTIL LOGGED NOTLOGGED FAILED
// COUNT is the tries in progress and the failures of the window; FAILED
// the failures alone, which lock the address out at the limit.
// KIND a (an address) or n (a name, as a hash: names are not kept); r an
// address's refusals in the day; w the
// new users from an address in the day, h the board's new users in the hour;
// p a try under way, keyed ADDRESS|TOKEN, until its login's deadline: one a
// node never settled (killed mid-try) stops counting then, as no failure.
constexpr size_t kSlot = 128;
constexpr char kTryUnderWay = 'p';
// r: the times an address was refused (locked out) in the day, COUNT of
// them since START: what --guard-escalates blocks by.
constexpr char kRefusals = 'r';

struct Slot {
    char kind = 'a';
    std::string key;
    long long count = 0;
    int64_t start = 0, until = 0, logged = 0;
    long long notLogged = 0;
    long long failed = 0;
};

int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string slotText(const Slot &s) {
    char line[kSlot + 1];
    int n = std::snprintf(line, sizeof line, "%c %s %lld %lld %lld %lld %lld %lld", s.kind, s.key.c_str(), s.count,
                          static_cast<long long>(s.start), static_cast<long long>(s.until),
                          static_cast<long long>(s.logged), s.notLogged, s.failed);
    std::string text(line, static_cast<size_t>(std::min<int>(n, kSlot - 1)));
    text.resize(kSlot - 1, ' ');
    return text + "\n";
}

bool parseSlot(const char *line, Slot &s) {
    std::istringstream in(std::string(line, kSlot));
    std::string kind;
    long long start = 0, until = 0, logged = 0;
    if (!(in >> kind >> s.key >> s.count >> start >> until >> logged >> s.notLogged >> s.failed) || kind.size() != 1)
        return false;
    s.kind = kind[0];
    s.start = start;
    s.until = until;
    s.logged = logged;
    // Older boards kept an IPv6 caller by the whole address: its /64 now.
    if (s.kind == 'a')
        if (auto key = guardKeyOf(s.key)) s.key = *key;
    return true;
}

std::string nameKey(const std::string &name) {
    uint64_t h = 14695981039346656037ull;  // FNV-1a of the name as typed, folded to lower case
    for (unsigned char c : name) h = (h ^ static_cast<unsigned char>(std::tolower(c))) * 1099511628211ull;
    char text[24];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

// How long a slot of each kind counts for.
int64_t windowOf(char kind) {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    if (kind == 'w' || kind == kRefusals) return duration_cast<milliseconds>(std::chrono::hours(24)).count();
    if (kind == 'h') return duration_cast<milliseconds>(std::chrono::hours(1)).count();
    if (kind == kTryUnderWay) return 0;  // spent at its deadline
    return duration_cast<milliseconds>(LoginGuard::kWindow).count();
}

// A slot free for use: a settled try, a damaged slot mended.
const Slot kFreeSlot{'x', "-", 0, 0, 0, 0, 0};

struct GuardUnavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The file under its lock for one change: every slot read, one written back.
class Slots {
  public:
    // `mend`: a torn file (a partial slot at its end, a slot that is not
    // one) is mended, its damage dropped; else it leaves the guard down.
    explicit Slots(const std::string &path, bool writing, bool mend = false) {
        try {
            file_ = SideFile::open(path, "login guard's file", writing ? O_RDWR : O_RDONLY, writing);
        } catch (const SideFileError &e) {
            throw Refused<GuardUnavailable>(e.what());
        } catch (const std::exception &e) {
            throw GuardUnavailable(e.what());
        }
        if (!file_) return;  // nothing refused yet
        try {
            lock_ = std::make_unique<RangeLock>(
                file_.fd(), writing ? F_WRLCK : F_RDLCK, 0, 0, "the login guard's file",
                LockPolicy{std::chrono::milliseconds(1000), std::chrono::milliseconds(15000)});
        } catch (const std::exception &e) {
            throw GuardUnavailable(e.what());
        }
        std::string all;
        char buffer[65536];
        for (off_t at = 0;;) {
            ssize_t n = ::pread(file_.fd(), buffer, sizeof buffer, at);
            if (n < 0) throw GuardUnavailable(path + ": cannot read: " + std::strerror(errno));
            if (n == 0) break;
            all.append(buffer, static_cast<size_t>(n));
            at += n;
        }
        path_ = path;
        const std::string mendIt = " (board logins unlock --all mends it)";
        if (all.size() % kSlot != 0) {
            if (!mend)
                throw GuardUnavailable(path + " is torn: " + std::to_string(all.size()) +
                                       " bytes, not whole slots of " + std::to_string(kSlot) + mendIt);
            all.resize(all.size() - all.size() % kSlot);
            if (::ftruncate(file_.fd(), static_cast<off_t>(all.size())) != 0)
                throw GuardUnavailable(path + ": cannot mend: " + std::strerror(errno));
            mended_ = true;
        }
        for (size_t at = 0; at + kSlot <= all.size(); at += kSlot) {
            Slot s;
            if (all[at + kSlot - 1] == '\n' && parseSlot(all.data() + at, s)) {
                slots_.push_back(s);
                continue;
            }
            if (!mend) throw GuardUnavailable(path + " is damaged at slot " + std::to_string(at / kSlot + 1) + mendIt);
            slots_.push_back(kFreeSlot);
            write(slots_.size() - 1);
            mended_ = true;
        }
    }
    // The slot of (kind, key), made when missing: in a free or expired slot,
    // at the end while there is room, or over the oldest.
    size_t find(char kind, const std::string &key, int64_t now) {
        for (size_t i = 0; i < slots_.size(); ++i)
            if (slots_[i].kind == kind && slots_[i].key == key) return i;
        Slot fresh{kind, key, 0, now, 0, 0, 0};
        size_t oldest = slots_.size();
        for (size_t i = 0; i < slots_.size(); ++i) {
            const Slot &s = slots_[i];
            const bool spent = s.kind == 'x' || (s.until < now && s.start + windowOf(s.kind) < now);
            if (spent) {
                slots_[i] = fresh;
                return i;
            }
            if (oldest == slots_.size() || s.start < slots_[oldest].start) oldest = i;
        }
        if (slots_.size() < static_cast<size_t>(LoginGuard::kMostSlots) || oldest == slots_.size()) {
            slots_.push_back(fresh);
            return slots_.size() - 1;
        }
        slots_[oldest] = fresh;
        return oldest;
    }
    Slot &at(size_t i) { return slots_[i]; }
    const std::vector<Slot> &all() const { return slots_; }
    void write(size_t i) {
        const std::string text = slotText(slots_[i]);
        // Not synced: every node sees the page at once, and a crash that
        // loses the last counts costs a guesser nothing worth a sync per try.
        if (!writeAllAt(file_.fd(), text.data(), text.size(), static_cast<off_t>(i * kSlot)))
            throw GuardUnavailable(path_ + ": cannot write: " + std::strerror(errno));
    }
    bool exists() const { return static_cast<bool>(file_); }
    bool mended() const { return mended_; }

    // The tries under way for address `key` now, and the deadline the
    // earliest of them ends at.
    int underWay(const std::string &key, int64_t now, int64_t &ends) const {
        int n = 0;
        ends = INT64_MAX;
        const std::string prefix = key + "|";
        for (const Slot &s : slots_)
            if (s.kind == kTryUnderWay && s.until > now && s.key.compare(0, prefix.size(), prefix) == 0) {
                ++n;
                ends = std::min(ends, s.until);
            }
        return n;
    }
    // The one rule the guard refuses on, and board logins shows: a lockout
    // not yet over, or the window's failures with the tries under way at
    // the limit.
    bool refuses(const Slot &address, int64_t now, int &pending, int64_t &ends) const {
        pending = underWay(address.key, now, ends);
        const long long failures = address.start + windowOf('a') < now ? 0 : address.failed;
        return address.until > now || failures + pending >= LoginGuard::kMostFailures;
    }
    // Frees the slot of try `token`, if it is still there.
    void settle(const std::string &key, const std::string &token) {
        for (size_t i = 0; i < slots_.size(); ++i)
            if (slots_[i].kind == kTryUnderWay && slots_[i].key == key + "|" + token) {
                slots_[i] = kFreeSlot;
                write(i);
            }
    }

  private:
    bool mended_ = false;
    SideFile file_;
    std::unique_ptr<RangeLock> lock_;
    std::vector<Slot> slots_;
    std::string path_;
};

constexpr int64_t ms(std::chrono::milliseconds d) { return d.count(); }

}  // namespace

LoginGuard::LoginGuard(std::string path, std::vector<AddressRange> trusted)
    : path_(std::move(path)), trusted_(std::move(trusted)) {}

LoginGuard::Verdict LoginGuard::admit(const Address &address) {
    if (inAny(trusted_, address)) return Verdict::Allowed;
    try {
        Slots slots(path_, false);
        const int64_t now = nowMs();
        int pending = 0;
        int64_t ends = 0;
        for (const Slot &s : slots.all())
            if (s.kind == 'a' && s.key == address.capKey() && slots.refuses(s, now, pending, ends))
                return Verdict::Refused;
        return Verdict::Allowed;
    } catch (const GuardUnavailable &) {
        return Verdict::Unavailable;
    }
}

LoginGuard::Verdict LoginGuard::beginTry(const Address &address, const std::string &name, int64_t latest,
                                         std::chrono::milliseconds &turn) {
    try {
        Slots slots(path_, true);
        const int64_t now = nowMs();
        const bool trusted = inAny(trusted_, address);
        // The address first: a try it refuses books no turn.
        size_t i = 0;
        if (!trusted) {
            i = slots.find('a', address.capKey(), now);
            Slot &s = slots.at(i);
            if (s.until <= now && s.start + ms(kWindow) < now) {
                s.count = s.failed = 0;
                s.start = now;
            }
            // At the limit, counting the tries still under way: refused now,
            // locked out only once the failures themselves reach it.
            int pending = 0;
            int64_t ends = 0;
            if (slots.refuses(s, now, pending, ends)) return Verdict::Refused;
        }
        // Then the name's turn, trusted or not: guessing stays slow. Callers
        // the sysop trusts (and loopback) wait in a queue of their own, so a
        // crowd spraying the sysop's name keeps the sysop waiting no longer.
        const bool ownQueue = trusted || address.loopback();
        const size_t n = slots.find('n', nameKey(name) + (ownQueue ? "t" : ""), now);
        Slot &named = slots.at(n);
        const int64_t next = std::max(now, named.until);
        if (next > latest) return Verdict::NoTurn;
        named.until = next + std::chrono::duration_cast<std::chrono::milliseconds>(kNameTurn).count();
        named.start = now;
        slots.write(n);
        turn = std::chrono::milliseconds(next - now);
        if (trusted) return Verdict::Allowed;
        slots.write(i);
        // The try under way, until the login's deadline at the latest.
        static uint64_t tries = 0;
        token_ = std::to_string(::getpid()) + "." + std::to_string(++tries) + "." + std::to_string(now % 1000000);
        const size_t t = slots.find(kTryUnderWay, address.capKey() + "|" + token_, now);
        slots.at(t).start = now;
        slots.at(t).until = latest == INT64_MAX ? now + ms(kWindow) : latest;
        slots.write(t);
        return Verdict::Allowed;
    } catch (const GuardUnavailable &) {
        return Verdict::Unavailable;
    }
}

void LoginGuard::failed(const Address &address) {
    if (inAny(trusted_, address)) return;
    try {
        Slots slots(path_, true);
        const int64_t now = nowMs();
        const size_t i = slots.find('a', address.capKey(), now);
        Slot &s = slots.at(i);
        const bool refusing = s.until > now;
        if (++s.failed >= kMostFailures) s.until = now + ms(kRefusedFor);
        slots.write(i);
        long long refusals = 0;
        if (!refusing && s.until > now && !address.loopback()) {
            const size_t r = slots.find(kRefusals, address.capKey(), now);
            Slot &count = slots.at(r);
            if (count.start + windowOf(kRefusals) < now) count.count = 0, count.start = now;
            refusals = ++count.count;
            slots.write(r);
        }
        slots.settle(address.capKey(), token_);
        if (refusals >= 2 && !escalation_.users.empty()) escalate(address, refusals);
    } catch (const GuardUnavailable &) {
        // The try stays counted until its deadline: the refusal holds.
    }
}

// Four of the guard's /64s in one /48 become the /48 (defined below).
void widenToSlash48(BlockList &list, const Address &address, const std::function<bool(const Block &)> &byGuard);

// A second refusal in a day blocks the address an hour, a third a day, a
// fourth and after a week; four /64s of one /48 blocked so, the /48.
void LoginGuard::escalate(const Address &address, long long refusals) {
    const int64_t now = std::time(nullptr);
    const int64_t hour = escalation_.hour.count();
    const int64_t lasting = refusals == 2 ? hour : refusals == 3 ? 24 * hour : 7 * 24 * hour;
    Block block;
    block.what = address.capKey();
    block.until = now + lasting;
    block.why = std::string(kGuardBlockWhy) + ": refused " + std::to_string(refusals) + " times in a day";
    try {
        changeBlockList(escalation_.users, [&](BlockList &list) {
            std::erase_if(list.entries, [&](const Block &b) { return b.until != 0 && b.until <= now; });
            auto byGuard = [](const Block &b) { return b.why.rfind(kGuardBlockWhy, 0) == 0; };
            for (const Block &b : list.entries)
                if (sameBlock(b, block) ||
                    (AddressRange::parse(b.what) && AddressRange::parse(b.what)->contains(address) && !byGuard(b)))
                    if (b.until == 0 || b.until >= block.until) return;  // blocked as long already
            std::erase_if(list.entries, [&](const Block &b) { return sameBlock(b, block); });
            list.entries.push_back(block);
            if (address.v6) widenToSlash48(list, address, byGuard);
            // Bounded: the guard's entries that end soonest go first.
            std::vector<size_t> mine;
            for (size_t k = 0; k < list.entries.size(); ++k)
                if (byGuard(list.entries[k])) mine.push_back(k);
            if (mine.size() <= static_cast<size_t>(kMostEscalated)) return;
            std::sort(mine.begin(), mine.end(),
                      [&](size_t a, size_t b) { return list.entries[a].until < list.entries[b].until; });
            mine.resize(mine.size() - kMostEscalated);
            std::sort(mine.rbegin(), mine.rend());
            for (size_t k : mine) list.entries.erase(list.entries.begin() + static_cast<long>(k));
        });
    } catch (const std::exception &) {
        // The guard's own refusal holds; the block is only its longer arm.
    }
}

void LoginGuard::takeBack(const Address &address) {
    if (inAny(trusted_, address)) return;
    try {
        Slots slots(path_, true);
        slots.settle(address.capKey(), token_);
    } catch (const GuardUnavailable &) {
        // A success not taken back counts until its deadline: the safe side.
    }
}

std::string LoginGuard::newUserRefusal(const Address &address, int perAddress, int perHour, bool take) {
    try {
        Slots slots(path_, take);
        const int64_t now = nowMs();
        const bool counted = !inAny(trusted_, address) && !address.loopback();
        auto countOf = [&](char kind, const std::string &key) -> long long {
            for (const Slot &s : slots.all())
                if (s.kind == kind && s.key == key && s.start + windowOf(kind) >= now) return s.count;
            return 0;
        };
        if (countOf('h', "board") >= perHour) return "The board takes no more new users this hour: try again later.";
        if (counted && countOf('w', address.capKey()) >= perAddress)
            return "No more new users from your address today: try again tomorrow.";
        if (!take) return "";
        for (auto [kind, key] : {std::pair<char, std::string>{'h', "board"}, {'w', address.capKey()}}) {
            if (kind == 'w' && !counted) continue;
            const size_t i = slots.find(kind, key, now);
            Slot &s = slots.at(i);
            if (s.start + windowOf(kind) < now) s.count = 0, s.start = now;
            ++s.count;
            slots.write(i);
        }
        return "";
    } catch (const GuardUnavailable &) {
        return "New users cannot be taken right now.";
    }
}

bool LoginGuard::logRefusal(const Address &address, long long &notLogged) {
    try {
        Slots slots(path_, true);
        const int64_t now = nowMs();
        const size_t i = slots.find('a', address.capKey(), now);
        Slot &s = slots.at(i);
        const bool log = s.logged + 60000 <= now;
        if (log) {
            notLogged = s.notLogged;
            s.notLogged = 0;
            s.logged = now;
        } else {
            ++s.notLogged;
        }
        slots.write(i);
        return log;
    } catch (const GuardUnavailable &) {
        notLogged = 0;
        return true;
    }
}

std::vector<LoginGuard::Locked> LoginGuard::locked() {
    std::vector<Locked> out;
    try {
        Slots slots(path_, false);
        const int64_t now = nowMs();
        int pending = 0;
        int64_t ends = 0;
        for (const Slot &s : slots.all())
            if (s.kind == 'a' && slots.refuses(s, now, pending, ends))
                out.push_back({s.key, s.failed, s.start, s.until > now ? s.until : ends, pending});
    } catch (const GuardUnavailable &) {
        throw;  // as it is: a refused file is told apart
    }
    return out;
}

int LoginGuard::unlock(const std::string &address, bool all) {
    // An address, or its /64 for IPv6, as the slots keep it.
    const std::string key = guardKeyOf(address).value_or(address);
    try {
        Slots slots(path_, true, all);
        if (!slots.exists()) return 0;
        mended_ = slots.mended();
        int lifted = 0;
        const int64_t now = nowMs();
        for (size_t i = 0; i < slots.all().size(); ++i) {
            Slot &s = slots.at(i);
            int pending = 0;
            int64_t ends = 0;
            if (s.kind == kTryUnderWay && (all || s.key.rfind(key + "|", 0) == 0)) {
                s = kFreeSlot;
                slots.write(i);
                continue;
            }
            if (s.kind != 'a' || (!all && s.key != key)) continue;
            if (slots.refuses(s, now, pending, ends)) ++lifted;
            s.until = 0;
            s.count = s.failed = 0;
            slots.write(i);
        }
        return lifted;
    } catch (const GuardUnavailable &) {
        throw;  // as it is: a refused file is told apart
    }
}

void widenToSlash48(BlockList &list, const Address &address, const std::function<bool(const Block &)> &byGuard) {
    Address base = address;
    std::memset(base.bytes.data() + 6, 0, 10);
    AddressRange wide{base, 48};
    int64_t until = 0;
    int within = 0;
    for (const Block &b : list.entries) {
        auto range = AddressRange::parse(b.what);
        if (byGuard(b) && range && range->bits == 64 && wide.contains(range->base)) {
            ++within;
            until = std::max(until, b.until);
        }
    }
    if (within < 4) return;
    std::erase_if(list.entries, [&](const Block &b) {
        auto range = AddressRange::parse(b.what);
        return byGuard(b) && range && range->bits >= 48 && wide.contains(range->base);
    });
    list.entries.push_back(
        {Block::Kind::Address, base.text() + "/48", until, std::string(kGuardBlockWhy) + ": four /64s of it refused"});
}

}  // namespace board
