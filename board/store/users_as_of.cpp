#include "board/store/users_as_of.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <ctime>
#include <future>
#include <memory>
#include <new>
#include <string_view>
#include <thread>

#include "board/base/at_once.h"
#include "board/base/big_memory.h"
#include "board/journal/journal_lines.h"

namespace board {
namespace {

// Entries are stamped by the clocks of the boards that wrote them, in the
// order they took the journal's lock: a little out of order at most. The
// reading starts this far before the moment.
constexpr int64_t kClockSkew = 300;

// The words of a line read without its checksum: enough to tell whether
// the entry can teach anything, most cannot (their bytes are known already).
struct Glance {
    int64_t time = 0;
    std::string_view kind, changes;
    int32_t index = -1;
};

// The spaces among a line's first 64 bytes, a bit each, found eight bytes
// at a time.
uint64_t spacesOf64(const char *p) {
    constexpr uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fULL, kSpaces = 0x2020202020202020ULL;
    uint64_t mask = 0;
    for (int k = 0; k < 8; ++k) {
        uint64_t x;
        std::memcpy(&x, p + 8 * k, 8);
        x ^= kSpaces;  // a space becomes a zero byte
        const uint64_t zeros = ~(((x & kLow7) + kLow7) | x | kLow7);  // its top bit, exactly
        mask |= ((zeros >> 7) * 0x0102040810204080ULL >> 56) << (8 * k);
    }
    return mask;
}

// ID TIME PID NODE KIND INDEX WHO CHANGES CRC: the first seven words are
// short, nearly always within the first 64 bytes; the changes run to the
// checksum, the last word. Every line is glanced at.
bool glance(std::string_view line, Glance &g) {
    const char *p = line.data(), *end = p + line.size();
    const char *space[7];  // where each of the seven words ends
    uint64_t spaces = line.size() >= 64 ? spacesOf64(p) : 0;
    if (__builtin_popcountll(spaces) >= 7) {
        for (const char *&at : space) {
            at = p + __builtin_ctzll(spaces);
            spaces &= spaces - 1;
        }
    } else {
        const char *at = p;
        for (const char *&s : space) {
            while (at < end && *at != ' ') ++at;
            if (at == end) return false;
            s = at++;
        }
    }
    const char *changes = space[6] + 1;
    if (end - changes < 10) return false;  // a change, a space, the checksum
    const char *crc = end - 8;
    if (crc[-1] != ' ' || std::memchr(crc, ' ', 8)) return false;
    g.changes = {changes, static_cast<size_t>(crc - 1 - changes)};
    if (std::memchr(g.changes.data(), ' ', g.changes.size())) return false;
    auto number = [](const char *from, const char *to, auto &out) {
        auto [last, error] = std::from_chars(from, to, out);
        return error == std::errc() && last == to;
    };
    g.kind = {space[3] + 1, static_cast<size_t>(space[4] - space[3] - 1)};
    return number(space[0] + 1, space[1], g.time) && number(space[4] + 1, space[5], g.index);
}

// Each change of a glanced line as (offset, before, after) in hex, empty
// for none; false when they do not read: OFFSET:BEFORE:AFTER,... with "-"
// for no bytes.
template <typename Each>
bool eachRegion(std::string_view changes, Each each) {
    if (changes == "-") return true;
    const char *p = changes.data(), *end = p + changes.size();
    while (p < end) {
        uint32_t offset = 0;
        auto [colon, error] = std::from_chars(p, end, offset);
        if (error != std::errc() || colon == p || colon == end || *colon != ':') return false;
        const char *before = colon + 1;
        const auto *second = static_cast<const char *>(std::memchr(before, ':', static_cast<size_t>(end - before)));
        if (!second) return false;
        const char *after = second + 1;
        const auto *comma = static_cast<const char *>(std::memchr(after, ',', static_cast<size_t>(end - after)));
        const char *stop = comma ? comma : end;
        if (std::memchr(after, ':', static_cast<size_t>(stop - after))) return false;
        auto hex = [](const char *from, const char *to) {
            return to - from == 1 && *from == '-' ? std::string_view()
                                                  : std::string_view(from, static_cast<size_t>(to - from));
        };
        if (!each(offset, hex(before, second), hex(after, stop))) return false;
        if (!comma) break;
        p = comma + 1;
    }
    return true;
}

int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isCut(std::string_view kind) { return kind == "cut" || kind.substr(0, 4) == "cut:"; }

// Bits a byte each, a record's in words of its own.
class ByteBits {
  public:
    explicit ByteBits(size_t words) : words_(words) {}
    void reserve(size_t records) {
        if (records <= records_) return;
        BigMemory more(records * words_ * sizeof(uint64_t));
        if (records_) std::memcpy(more.data(), bits_.data(), records_ * words_ * sizeof(uint64_t));
        bits_ = std::move(more);
        records_ = records;
    }
    bool all(int32_t index, size_t from, size_t n) const {
        const uint64_t *w = words() + static_cast<size_t>(index) * words_;
        for (size_t at = from, end = from + n; at < end;) {
            const size_t bit = at % 64, take = std::min<size_t>(64 - bit, end - at);
            const uint64_t mask = (take == 64 ? ~uint64_t{0} : (uint64_t{1} << take) - 1) << bit;
            if ((w[at / 64] & mask) != mask) return false;
            at += take;
        }
        return true;
    }
    void set(int32_t index, size_t from, size_t n) {
        uint64_t *w = words() + static_cast<size_t>(index) * words_;
        for (size_t at = from, end = from + n; at < end;) {
            const size_t bit = at % 64, take = std::min<size_t>(64 - bit, end - at);
            w[at / 64] |= (take == 64 ? ~uint64_t{0} : (uint64_t{1} << take) - 1) << bit;
            at += take;
        }
    }
    bool test(int32_t index, size_t at) const {
        return words()[static_cast<size_t>(index) * words_ + at / 64] >> (at % 64) & 1;
    }

  private:
    uint64_t *words() const { return reinterpret_cast<uint64_t *>(bits_.data()); }
    size_t words_, records_ = 0;
    BigMemory bits_;
};

// The stretches of each record a stretch of lines has covered, a few
// each: a line is left out only when one of them holds all of its bytes,
// so forgetting one (when a record has more) only leaves more lines in.
// Small, so that the glimpses do not crowd the kernel's page tables while
// the file is read.
class Covered {
  public:
    void reserve(size_t records) {
        if (spans_.size() < records) spans_.resize(records);
    }
    bool all(int32_t index, uint32_t from, uint32_t n) const {
        for (const Span &s : spans_[static_cast<size_t>(index)].spans)
            if (s.from <= from && from + n <= s.to) return true;
        return false;
    }
    void add(int32_t index, uint32_t from, uint32_t n) {
        Span got{static_cast<uint16_t>(from), static_cast<uint16_t>(from + n)};
        auto &spans = spans_[static_cast<size_t>(index)].spans;
        // Joined with those it meets; then in the place of an empty one, or
        // of the narrowest when none is.
        for (Span &s : spans)
            if (s.to != 0 && s.from <= got.to && got.from <= s.to) {
                got = {std::min(s.from, got.from), std::max(s.to, got.to)};
                s = {};
            }
        Span *place = &spans[0];
        for (Span &s : spans)
            if (s.to - s.from < place->to - place->from) place = &s;
        *place = got;
    }

  private:
    struct Span {
        uint16_t from = 0, to = 0;  // bytes [from, to); empty when equal
    };
    struct Spans {
        Span spans[4];
    };
    std::vector<Spans> spans_;
};

// A line after the moment that is the whole stretch's business: a damaged
// one, or one that changed the file's length (and, for a cut, the bytes
// its befores cover).
struct Glimpse {
    int64_t at;
    int64_t length;
    int32_t index;
    enum : uint8_t { Grows, Cut, Damaged } kind;
    uint32_t firstRegion, regions;
};
struct Region {
    uint32_t offset, before;
};
// A before that may be the first after the moment for some of its bytes:
// where its line is, and its hex in the line.
struct Candidate {
    int64_t line;
    uint32_t length, hex;
    int32_t index;
    uint16_t offset, size;
};
// Each on lines of its own: the threads count into theirs at every line.
struct alignas(64) Stretch {
    // Each share's candidates in the file's order (a share: the records
    // whose number leaves that remainder), and the lines of the stretch's
    // business.
    std::vector<std::vector<Candidate>> shares;
    std::vector<Glimpse> told;
    std::vector<Region> regions;
    size_t since = 0;
    int32_t most = -1;
};

// The lines after `moment` that start in [from, to), glimpsed. A line
// whose befores cover only bytes an earlier line of the stretch covered
// can teach nothing (by its turn those bytes are known) and is passed over:
// most lines are. The others have their befores kept; their checksums are
// checked here when `checkHere`, else only for those that teach.
void glimpse(const JournalLines &lines, int64_t from, int64_t to, int64_t moment, size_t size, size_t records,
             unsigned shares, bool checkHere, Stretch &out) {
    out.shares.resize(shares);
    Covered covered;
    covered.reserve(records);
    std::vector<std::pair<uint32_t, std::string_view>> befores;
    lines.forward(lines.lineStartFrom(from), to, [&](const JournalLine &line) {
        Glance g;
        Glimpse seen{line.at, line.length, -1, Glimpse::Damaged, static_cast<uint32_t>(out.regions.size()), 0};
        if (line.kind != JournalLine::Kind::Whole || !glance(line.text, g)) {
            out.told.push_back(seen);
            return true;
        }
        if (g.time <= moment || g.index < 0) return true;
        ++out.since;
        seen.index = g.index;
        const bool cut = isCut(g.kind);
        bool grows = false, news = false;
        befores.clear();
        const bool read = g.index < UserFile::kMostRecords &&
            eachRegion(g.changes, [&](uint32_t offset, std::string_view before, std::string_view after) {
                              grows = grows || (before.empty() && !after.empty() && offset == 0 && !cut);
                              if (offset + std::max(before.size(), after.size()) / 2 > size) return false;
                              if (before.empty()) return true;
                              if (static_cast<size_t>(g.index) >= records) {
                                  records = std::min(std::max(static_cast<size_t>(g.index) + 1, 2 * records),
                                                     static_cast<size_t>(UserFile::kMostRecords));
                                  covered.reserve(records);
                              }
                              befores.emplace_back(offset, before);
                              news = news || !covered.all(g.index, offset, static_cast<uint32_t>(before.size() / 2));
                              return true;
                          });
        // A line that stands for the ones after it must be whole: its
        // checksum and its hex (an add's runs have no before).
        auto whole = [&] {
            if (checkHere && !checkedLineId(line.text)) return false;
            for (const auto &[offset, before] : befores) {
                if (before.size() % 2 || g.kind == "add") return false;
                for (char c : before)
                    if (nibble(c) < 0) return false;
            }
            return true;
        };
        if (!read || (news && !whole())) {
            out.told.push_back(seen);
            return true;
        }
        out.most = std::max(out.most, seen.index);
        if (grows) {
            seen.kind = Glimpse::Grows;
            out.told.push_back(seen);
            return true;
        }
        if (cut) {
            seen.kind = Glimpse::Cut;
            for (const auto &[offset, before] : befores)
                out.regions.push_back({offset, static_cast<uint32_t>(before.size() / 2)});
            seen.regions = static_cast<uint32_t>(befores.size());
            out.told.push_back(seen);
        }
        if (!news) return true;
        auto &share = out.shares[static_cast<unsigned>(seen.index) % shares];
        for (const auto &[offset, before] : befores) {
            const auto n = static_cast<uint16_t>(before.size() / 2);
            covered.add(g.index, offset, n);
            share.push_back({line.at, static_cast<uint32_t>(line.length),
                             static_cast<uint32_t>(before.data() - line.text.data()), g.index,
                             static_cast<uint16_t>(offset), n});
        }
        return true;
    });
}

// A share's lines read a window at a time: those it needs lie close
// together, and threads reading one file at once a line each wait on each
// other in the kernel.
class Window {
  public:
    explicit Window(int fd) : fd_(fd) {}
    // The line's bytes; empty when they cannot be read.
    std::string_view line(int64_t at, size_t length) {
        if (at < start_ || at + static_cast<int64_t>(length) > start_ + static_cast<int64_t>(got_)) {
            bytes_.resize(std::max(kWindow, length));
            const ssize_t n = ::pread(fd_, bytes_.data(), bytes_.size(), at);
            start_ = at;
            got_ = n > 0 ? static_cast<size_t>(n) : 0;
            if (got_ < length) return {};
        }
        return {bytes_.data() + (at - start_), length};
    }

  private:
    static constexpr size_t kWindow = 1 << 16;
    int fd_;
    std::string bytes_;
    int64_t start_ = -1;
    size_t got_ = 0;
};

std::string lineAt(int fd, const Glimpse &g) {
    std::string text(static_cast<size_t>(g.length), '\0');
    if (::pread(fd, text.data(), text.size(), g.at) != static_cast<ssize_t>(text.size())) text.clear();
    return text;
}

// What the entries after the moment held before them: the first entry
// after the moment to touch a byte had it as it was then (an entry's before
// is what the record held when it was written, whether or not its own write
// then reached the file), and a byte no entry touched since is as the file
// holds it now. The first entry after the moment that changed the file's
// length tells its length then. The lines are glimpsed in stretches at
// once, then the records taken in shares at once: each share's records go
// through every stretch in order.
class Rebuild {
  public:
    // `records`: about how many the file holds. `checkFirst`: every line
    // that stands for others checked as it is glimpsed.
    Rebuild(UsersAsOf &then, size_t size, size_t records, bool checkFirst)
        : then_(then), size_(size), known_((size + 63) / 64), records_(records), checkFirst_(checkFirst) {}
    // A line checked only when it taught proved damaged: the lines it stood
    // for were passed over, so the reading must be done again.
    bool misled() const { return misled_; }

    // The lines of one of the journal's files from `from`, oldest file first.
    void read(const JournalFile &file, int64_t from, int64_t moment) {
        if (misled_) return;
        fd_ = file.fd();
        path_ = file.path();
        const JournalLines lines(fd_, file.size());
        const unsigned cores = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
        const int64_t span = lines.size() - from;
        const unsigned parts = span >= (int64_t{8} << 20) ? cores : 1;
        std::vector<Stretch> stretches(parts);
        atOnce(static_cast<int>(parts), [&](int k) {
            glimpse(lines, from + span * k / parts, from + span * (k + 1) / parts, moment, size_, records_, cores,
                    checkFirst_, stretches[static_cast<size_t>(k)]);
        });
        int32_t most = -1;
        for (const Stretch &st : stretches) {
            then_.since += st.since;
            most = std::max(most, st.most);
            for (const Glimpse &g : st.told) {
                if (g.kind == Glimpse::Damaged) damaged(g);
                if (length_ < 0 && (g.kind == Glimpse::Grows || g.kind == Glimpse::Cut)) tellsLength(g, st);
            }
        }
        // Records cut since were there then: room for their bytes.
        records_ = std::max(records_, static_cast<size_t>(most + 1));
        known_.reserve(records_);
        std::vector<Learnt> learnt(cores);
        atOnce(static_cast<int>(cores), [&](int share) {
            Lines lines(fd_, checkFirst_);
            for (const Stretch &st : stretches)
                for (const Candidate &c : st.shares[static_cast<size_t>(share)])
                    if (!learn(c, lines, learnt[static_cast<size_t>(share)])) return;
        });
        if (misled_) return;
        for (Learnt &l : learnt) {
            for (UsersAsOf::Told t : l.told) {
                t.at += then_.toldBytes.size();
                then_.told.push_back(t);
            }
            then_.toldBytes += l.bytes;
        }
    }

    // `records`: how many the file held when it was read.
    void finish(size_t records) {
        records_ = std::max(records_, records);
        std::sort(then_.told.begin(), then_.told.end(), [](const UsersAsOf::Told &a, const UsersAsOf::Told &b) {
            return a.index != b.index ? a.index < b.index : a.offset < b.offset;
        });
        then_.thenSize = length_ >= 0 ? static_cast<size_t>(length_) : records_ * size_;
        then_.thenSize -= then_.thenSize % size_;
    }

  private:
    struct Learnt {
        std::vector<UsersAsOf::Told> told;
        std::string bytes;
    };
    // A candidate's line, read again, and whether it is whole (unless it
    // was checked when glimpsed) and still the one glimpsed (a write that
    // failed is cut off the journal, and the next one takes its place):
    // each line checked once.
    struct Lines {
        Lines(int fd, bool checked) : window(fd), checked(checked) {}
        std::string_view whole(const Candidate &c) {
            const std::string_view text = window.line(c.line, c.length);
            if (c.line != at) {
                at = c.line;
                good = text.size() == c.length && lineIndexIs(text, c.index) && (checked || checkedLineId(text) != 0);
            }
            return good ? text : std::string_view();
        }
        Window window;
        bool checked;
        int64_t at = -1;
        bool good = false;
    };

    void damaged(const Glimpse &g) {
        then_.problems.push_back("journal " + path_ + ": a line at byte " + std::to_string(g.at) +
                                 " is damaged and ignored");
    }
    // A record that came at the end (an add, a record put back): the file
    // was no longer then; a tail cut off: it was there then.
    void tellsLength(const Glimpse &g, const Stretch &st) {
        if (!checkedLineId(lineAt(fd_, g))) return damaged(g);
        const size_t at = static_cast<size_t>(g.index) * size_;
        if (g.kind == Glimpse::Grows) {
            length_ = static_cast<int64_t>(at);
            return;
        }
        for (uint32_t r = 0; r < g.regions; ++r) {
            const Region &region = st.regions[g.firstRegion + r];
            length_ = std::max(length_, static_cast<int64_t>(at + region.offset + region.before));
        }
    }
    // The bytes of a candidate not known yet, each run of them kept as
    // told; false when its line is damaged after all.
    bool learn(const Candidate &c, Lines &lines, Learnt &into) {
        const size_t end = std::min<size_t>(c.offset + c.size, size_);
        if (known_.all(c.index, c.offset, end - c.offset)) return true;
        const std::string_view line = lines.whole(c);
        bool hexes = !line.empty() && c.hex + 2 * size_t{c.size} <= line.size();
        const char *hex = hexes ? line.data() + c.hex : nullptr;
        for (size_t h = 0; hexes && h < 2 * size_t{c.size}; ++h) hexes = nibble(hex[h]) >= 0;
        if (!hexes) {
            // Checked when glimpsed: it has gone since, and is as good as
            // damaged.
            if (checkFirst_) return true;
            misled_ = true;
            return false;
        }
        for (size_t k = c.offset; k < end;) {
            if (known_.test(c.index, k)) {
                ++k;
                continue;
            }
            size_t run = k;
            while (run < end && !known_.test(c.index, run)) ++run;
            into.told.push_back({c.index, static_cast<uint32_t>(k), static_cast<uint32_t>(run - k), into.bytes.size()});
            for (size_t j = k; j < run; ++j)
                into.bytes +=
                    static_cast<char>(nibble(hex[2 * (j - c.offset)]) << 4 | nibble(hex[2 * (j - c.offset) + 1]));
            known_.set(c.index, k, run - k);
            k = run;
        }
        return true;
    }

    UsersAsOf &then_;
    size_t size_;
    int fd_ = -1;
    std::string path_;
    ByteBits known_;  // shares never share a word: each record's are its own
    size_t records_;
    int64_t length_ = -1;
    bool checkFirst_;
    std::atomic<bool> misled_{false};
};

// The time of the first whole, good line at or after `at`; false for none.
bool timeAfter(const JournalLines &lines, int64_t at, int64_t &time, int64_t &start) {
    bool found = false;
    lines.forward(lines.lineStartFrom(at), [&](const JournalLine &line) {
        Glance g;
        if (line.kind == JournalLine::Kind::Whole && checkedLineId(line.text) && glance(line.text, g)) {
            time = g.time;
            start = line.at;
            found = true;
        }
        return !found;
    });
    return found;
}

// Where to start reading for entries after `time`: halved down to a short
// stretch by the lines' times (which rise along the file, near enough).
int64_t startBefore(const JournalLines &lines, int64_t time) {
    int64_t low = 0, high = lines.size();
    while (high - low > 65536) {
        const int64_t mid = low + (high - low) / 2;
        int64_t t = 0, start = 0;
        if (!timeAfter(lines, mid, t, start) || t >= time)
            high = mid;
        else
            low = start;
    }
    return lines.lineStartFrom(low);
}

}  // namespace

namespace {

bool sameFile(const JournalFile &a, const JournalFile &b) {
    struct stat x {
    }, y{};
    return ::fstat(a.fd(), &x) == 0 && ::fstat(b.fd(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// The lines of the journal's files from the first to hold one after the
// moment (less the clocks' disagreement).
void readFrom(Rebuild &rebuild, const Journal::WithArchives &all, int64_t moment) {
    bool started = false;
    for (const JournalFile &f : all.files) {
        const JournalLines lines(f.fd(), f.size());
        int64_t from = 0;
        if (!started) {
            // A file whose newest line is older than the moment holds nothing after it.
            int64_t last = 0;
            lines.backward([&](const JournalLine &line) {
                Glance g;
                if (line.kind != JournalLine::Kind::Whole || !checkedLineId(line.text) || !glance(line.text, g))
                    return true;
                last = g.time;
                return false;
            });
            if (last < moment - kClockSkew && &f != &all.files.back()) continue;
            from = startBefore(lines, moment - kClockSkew);
            started = true;
        }
        rebuild.read(f, from, moment);
    }
}

}  // namespace

namespace {

// One reading; false when it was misled and must be done again with
// `checkFirst`.
bool readAsOf(UsersAsOf &then, const UserFile &file, const Journal &journal, const Journal::WithArchives &all,
              int64_t moment, bool checkFirst) {
    // The records are read while the journal as it was before is: then
    // what was appended meanwhile is read too, so that every record written
    // before the reading saw it has its entry read (an entry is appended
    // before its record is written, and tells what the record held before).
    const std::vector<std::string> problems = then.problems;
    Rebuild rebuild(then, then.recordSize, static_cast<size_t>(std::max(0, file.count())), checkFirst);
    auto earlier = std::async(std::launch::async, [&] { readFrom(rebuild, all, moment); });
    // Unlocked, unless entries of stores going on now might be stamped at
    // or before the moment by a board whose clock is behind: a record read
    // half written is told whole by the entry of the store writing it.
    then.now = userFileBytes(file, moment >= static_cast<int64_t>(std::time(nullptr)) - kClockSkew);
    earlier.get();
    if (rebuild.misled()) return false;
    const Journal::WithArchives after = journal.readingWithArchives();
    const JournalFile &was = all.files.back();
    auto same =
        std::find_if(after.files.begin(), after.files.end(), [&](const JournalFile &f) { return sameFile(f, was); });
    if (same == after.files.end()) {
        // Archived and let go meanwhile: read again, in turn.
        then.problems = problems;
        for (const std::string &why : after.unreadable) then.problems.push_back("an archive cannot be read: " + why);
        then.told.clear();
        then.toldBytes.clear();
        then.since = 0;
        Rebuild anew(then, then.recordSize, then.now.size() / then.recordSize, checkFirst);
        readFrom(anew, after, moment);
        if (anew.misled()) return false;
        anew.finish(then.now.size() / then.recordSize);
        return true;
    }
    if (same->size() > was.size()) rebuild.read(*same, was.size(), moment);
    for (auto f = same + 1; f != after.files.end() && !rebuild.misled(); ++f) rebuild.read(*f, 0, moment);
    if (rebuild.misled()) return false;
    rebuild.finish(then.now.size() / then.recordSize);
    return true;
}

}  // namespace

UsersAsOf usersAsOf(const UserFile &file, const Journal &journal, int64_t moment) {
    UsersAsOf then;
    then.recordSize = static_cast<size_t>(file.recordSize());
    const Journal::WithArchives all = journal.readingWithArchives();
    for (const std::string &why : all.unreadable) then.problems.push_back("an archive cannot be read: " + why);
    bool any = false;
    for (const JournalFile &f : all.files) {
        f.forward([&](const JournalEntry &e, int64_t) {
            then.reachesBack = e.time;
            any = true;
            return false;
        });
        if (any) break;
    }
    then.known = any && moment >= then.reachesBack;
    if (!then.known) return then;
    const std::vector<std::string> problems = then.problems;
    if (readAsOf(then, file, journal, all, moment, false)) return then;
    // Most lines are checked only when they teach: a damaged one among
    // them, and the lines are read again, each checked as it is glimpsed.
    then.now = FileBytes();
    then.told.clear();
    then.toldBytes.clear();
    then.since = 0;
    then.problems = problems;
    readAsOf(then, file, journal, all, moment, true);
    return then;
}

bool UsersAsOf::toldOf(int32_t k) const {
    auto it = std::lower_bound(told.begin(), told.end(), k, [](const Told &t, int32_t i) { return t.index < i; });
    return it != told.end() && it->index == k;
}

void UsersAsOf::recordThen(int32_t k, unsigned char *out) const {
    const size_t at = static_cast<size_t>(k) * recordSize;
    if (at + recordSize <= now.size())
        std::memcpy(out, now.data() + at, recordSize);
    else
        std::memset(out, 0, recordSize);
    auto it = std::lower_bound(told.begin(), told.end(), k, [](const Told &t, int32_t i) { return t.index < i; });
    for (; it != told.end() && it->index == k; ++it) std::memcpy(out + it->offset, toldBytes.data() + it->at, it->size);
}

void UsersAsOf::rewind() {
    for (const Told &t : told) {
        const size_t at = static_cast<size_t>(t.index) * recordSize;
        if (at + recordSize <= now.size()) std::memcpy(now.data() + at + t.offset, toldBytes.data() + t.at, t.size);
    }
}

}  // namespace board
