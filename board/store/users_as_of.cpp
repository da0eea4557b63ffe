#include "board/store/users_as_of.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>
#include <thread>
#include <memory>
#include <unistd.h>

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

bool glance(std::string_view line, Glance &g) {
    std::string_view words[9];
    size_t n = 0;
    for (size_t at = 0; at <= line.size() && n < 9;) {
        size_t end = line.find(' ', at);
        if (end == std::string_view::npos) end = line.size();
        words[n++] = line.substr(at, end - at);
        at = end + 1;
    }
    if (n != 9) return false;
    auto number = [](std::string_view w, auto &out) {
        auto [end, error] = std::from_chars(w.data(), w.data() + w.size(), out);
        return error == std::errc() && end == w.data() + w.size();
    };
    g.kind = words[4];
    g.changes = words[7];
    return number(words[1], g.time) && number(words[5], g.index);
}

// Each change of a glanced line as (offset, bytes); false when they do not read.
template <typename Each>
bool eachRegion(std::string_view changes, Each each) {
    if (changes == "-") return true;
    for (size_t at = 0; at < changes.size();) {
        size_t end = changes.find(',', at);
        if (end == std::string_view::npos) end = changes.size();
        const std::string_view part = changes.substr(at, end - at);
        const size_t a = part.find(':'), z = part.rfind(':');
        if (a == std::string_view::npos || a == z) return false;
        uint32_t offset = 0;
        if (std::from_chars(part.data(), part.data() + a, offset).ec != std::errc()) return false;
        const std::string_view before = part.substr(a + 1, z - a - 1), after = part.substr(z + 1);
        if (!each(offset, before == "-" ? 0 : before.size() / 2, after == "-" ? 0 : after.size() / 2)) return false;
        at = end + 1;
    }
    return true;
}

bool isCut(std::string_view kind) { return kind == "cut" || kind.substr(0, 4) == "cut:"; }

// A line after the moment as the first reading saw it, without its checksum:
// its record, what kind of change, and the bytes its befores cover.
struct Glimpse {
    int64_t at;
    int64_t length;
    int32_t index;
    enum : uint8_t { Store, Grows, Cut, Damaged } kind;
    uint32_t firstRegion, regions;
};
struct Region {
    uint32_t offset, before;
};
struct Stretch {
    // Each share's lines in the file's order (a share: the records whose
    // number leaves that remainder), and the few that are the whole
    // stretch's business: damaged ones, and those that change the length.
    std::vector<std::vector<Glimpse>> shares;
    std::vector<Glimpse> told;
    std::vector<Region> regions;
    size_t since = 0;
    int32_t most = -1;
};

// The lines after `moment` that start in [from, to), glimpsed.
void glimpse(const JournalLines &lines, int64_t from, int64_t to, int64_t moment, size_t size, unsigned shares,
             Stretch &out) {
    out.shares.resize(shares);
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
        bool grows = false;
        const bool read = g.index < UserFile::kMostRecords &&
            eachRegion(g.changes, [&](uint32_t offset, size_t before, size_t after) {
                              grows = grows || (before == 0 && after > 0 && offset == 0 && !cut);
                              if (offset + std::max(before, after) > size) return false;
                              if (before) out.regions.push_back({offset, static_cast<uint32_t>(before)});
                              return true;
                          });
        if (!read) {
            out.regions.resize(seen.firstRegion);
            out.told.push_back(seen);
            return true;
        }
        seen.kind = cut ? Glimpse::Cut : grows ? Glimpse::Grows : Glimpse::Store;
        seen.regions = static_cast<uint32_t>(out.regions.size()) - seen.firstRegion;
        out.most = std::max(out.most, seen.index);
        if (seen.kind != Glimpse::Store) out.told.push_back(seen);
        if (seen.kind != Glimpse::Grows) out.shares[static_cast<unsigned>(seen.index) % shares].push_back(seen);
        return true;
    });
}

std::string lineAt(int fd, const Glimpse &g) {
    std::string text(static_cast<size_t>(g.length), '\0');
    if (::pread(fd, text.data(), text.size(), g.at) != static_cast<ssize_t>(text.size())) text.clear();
    return text;
}

// The file at the moment, from what the entries after it held before them:
// the first entry after the moment to touch a byte had it as it was then
// (an entry's before is what the record held when it was written, whether
// or not its own write then reached the file), and a byte no entry touched
// since is as the file holds it now. The first entry after the moment that
// changed the file's length tells its length then. The lines are glimpsed
// in stretches at once, then the records taken in shares at once: each
// share's records go through every stretch in order.
class Rebuild {
  public:
    Rebuild(std::string &bytes, size_t size) : bytes_(bytes), size_(size), words_((size + 63) / 64) {}

    // The lines of one of the journal's files from `from`, oldest file first.
    void read(const JournalFile &file, int64_t from, int64_t moment, std::vector<std::string> &problems,
              size_t &since) {
        fd_ = file.fd();
        path_ = file.path();
        const JournalLines lines(fd_, file.size());
        const unsigned cores = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
        const int64_t span = lines.size() - from;
        const unsigned parts = span >= (int64_t{8} << 20) ? cores : 1;
        std::vector<Stretch> stretches(parts);
        {
            std::vector<std::thread> threads;
            for (unsigned k = 0; k < parts; ++k)
                threads.emplace_back(glimpse, std::cref(lines), from + span * k / parts, from + span * (k + 1) / parts,
                                     moment, size_, cores, std::ref(stretches[k]));
            for (std::thread &t : threads) t.join();
        }
        int32_t most = -1;
        for (const Stretch &st : stretches) {
            since += st.since;
            most = std::max(most, st.most);
            for (const Glimpse &g : st.told) {
                if (g.kind == Glimpse::Damaged) damaged(g, problems);
                if (length_ < 0 && (g.kind == Glimpse::Grows || g.kind == Glimpse::Cut)) tellsLength(g, st, problems);
            }
        }
        // Records cut since were there then: room for their bytes.
        if (most >= 0 && bytes_.size() < static_cast<size_t>(most + 1) * size_)
            bytes_.resize(static_cast<size_t>(most + 1) * size_, '\0');
        if (known_.size() < bytes_.size() / size_ * words_) known_.resize(bytes_.size() / size_ * words_, 0);
        std::vector<std::vector<std::string>> said(cores);
        std::vector<std::thread> threads;
        for (unsigned share = 0; share < cores; ++share)
            threads.emplace_back([&, share] {
                for (const Stretch &st : stretches)
                    for (const Glimpse &g : st.shares[share])
                        if (needed(g, st)) learn(g, said[share]);
            });
        for (std::thread &t : threads) t.join();
        for (auto &s : said) problems.insert(problems.end(), s.begin(), s.end());
    }

    void finish() {
        if (length_ >= 0) bytes_.resize(static_cast<size_t>(length_), '\0');
        bytes_.resize(bytes_.size() / size_ * size_);
    }

  private:
    void damaged(const Glimpse &g, std::vector<std::string> &problems) const {
        problems.push_back("journal " + path_ + ": a line at byte " + std::to_string(g.at) + " is damaged and ignored");
    }
    // A record that came at the end (an add, a record put back): the file
    // was no longer then; a tail cut off: it was there then.
    void tellsLength(const Glimpse &g, const Stretch &st, std::vector<std::string> &problems) {
        if (!checkedLineId(lineAt(fd_, g))) return damaged(g, problems);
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
    bool known(int32_t index, size_t offset) const {
        return known_[static_cast<size_t>(index) * words_ + offset / 64] >> (offset % 64) & 1;
    }
    bool needed(const Glimpse &g, const Stretch &st) const {
        for (uint32_t r = 0; r < g.regions; ++r) {
            const Region &region = st.regions[g.firstRegion + r];
            for (uint32_t k = 0; k < region.before; ++k)
                if (!known(g.index, region.offset + k)) return true;
        }
        return false;
    }
    void learn(const Glimpse &g, std::vector<std::string> &problems) {
        JournalEntry e;
        if (!parseJournalLine(lineAt(fd_, g), e)) {
            problems.push_back("journal " + path_ + ": a line at byte " + std::to_string(g.at) +
                               " is damaged and ignored");
            return;
        }
        const size_t at = static_cast<size_t>(g.index) * size_;
        uint64_t *bits = known_.data() + static_cast<size_t>(g.index) * words_;
        for (const JournalChange &c : e.changes)
            for (size_t k = 0; k < c.before.size() && c.offset + k < size_; ++k) {
                const size_t offset = c.offset + k;
                if (bits[offset / 64] >> (offset % 64) & 1) continue;
                bytes_[at + offset] = c.before[k];
                bits[offset / 64] |= uint64_t{1} << (offset % 64);
            }
    }

    std::string &bytes_;
    size_t size_, words_;
    int fd_ = -1;
    std::string path_;
    std::vector<uint64_t> known_;  // a record's bits in words of its own: shares never share a word
    int64_t length_ = -1;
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

std::string userFileBytes(const UserFile &file) {
    const size_t size = static_cast<size_t>(file.recordSize());
    const int count = file.count();
    std::string bytes(static_cast<size_t>(count) * size, '\0');
    for (int first = 0; first < count; first += UserFile::kBlockRecords) {
        const int n = std::min(UserFile::kBlockRecords, count - first);
        auto lock = file.lockRecords(first, n, false);
        const int got = file.readRecords(
            first, n, reinterpret_cast<unsigned char *>(bytes.data()) + static_cast<size_t>(first) * size);
        if (got < n) {
            bytes.resize((static_cast<size_t>(first) + static_cast<size_t>(got)) * size);
            break;
        }
    }
    return bytes;
}

UsersAsOf usersAsOf(const UserFile &file, const Journal &journal, int64_t moment) {
    UsersAsOf then;
    // The records first, the journal after: an entry appended in between
    // tells what the record held before it, which is what was read.
    then.bytes = userFileBytes(file);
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
    Rebuild rebuild(then.bytes, static_cast<size_t>(file.recordSize()));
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
        rebuild.read(f, from, moment, then.problems, then.since);
    }
    rebuild.finish();
    return then;
}

}  // namespace board
