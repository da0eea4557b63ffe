/*
 * Reads one journal file's entries in either direction, finds one by its id, and tells in words
 * which lines are damaged. The length is taken once, at opening, and the readings go through
 * JournalLines over that descriptor and length, so the const methods share no changing state and
 * need no order among themselves. JournalLines cuts the bytes into lines, and parseJournalLine or
 * checkedLineId refuses a line whose checksum fails. In forward and backward, what parses reaches
 * the caller's `each`, the rest becomes a text for `problem`, and an `each` that returns false
 * ends the reading.
 */
#include "board/journal/journal_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "board/base/file_io.h"
#include "board/journal/journal_lines.h"

namespace board {
namespace {

std::string damaged(const std::string &path, const JournalLine &line, int lineNo, int64_t from) {
    if (line.kind == JournalLine::Kind::Overlong)
        return "journal " + path + ": a line of over 16 MB at byte " + std::to_string(line.at) +
            " is damaged and ignored";
    if (line.kind == JournalLine::Kind::Torn)
        return "journal " + path + ": a torn entry at its end (" + std::to_string(line.length) +
            " bytes, left by a crash) is ignored";
    if (lineNo <= 0)
        return "journal " + path + ": a line at byte " + std::to_string(line.at) + " is damaged and ignored";
    return "journal " + path + ": line " + std::to_string(lineNo) +
        (from ? " after byte " + std::to_string(from) : std::string()) + " is damaged and ignored";
}

// One user's entries from a long journal, read by several threads, each a
// stretch of the file (a line belongs to the stretch it starts in); what
// they find is handed on in the file's order. The lines of other users are
// only passed over, so the threads share what is most of the work.
struct Found {
    JournalLine::Kind kind;
    int64_t at, length;
    int line;  // within the stretch
    // False for a line to be reported as damaged; `entry` is then not to be used.
    bool parsed;
    JournalEntry entry;
};

struct Stretch {
    std::vector<Found> found;
    // Counts the lines passed over too, since the numbers of the next stretch build on it.
    int lines = 0;
};

// A start inside a line moves on to the next line, and a line that starts before `to` is read to
// its end even past `to`. So neighbouring stretches neither share a line nor lose one.
void readStretch(const JournalLines &lines, int64_t from, int64_t to, int32_t onlyIndex, Stretch &out) {
    lines.forward(lines.lineStartFrom(from), to, [&](const JournalLine &line) {
        ++out.lines;
        if (line.kind != JournalLine::Kind::Whole) {
            out.found.push_back({line.kind, line.at, line.length, out.lines, false, {}});
        } else if (lineIndexIs(line.text, onlyIndex)) {
            Found f{line.kind, line.at, line.length, out.lines, false, {}};
            f.parsed = parseJournalLine(line.text, f.entry);
            out.found.push_back(std::move(f));
        }
        return true;
    });
}

// A failed fstat gives 0, and the file then reads as empty.
int64_t sizeOf(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

}  // namespace

// size_ is asked of file_, not of the parameter, which is already moved from; this holds because
// file_ is declared before size_.
JournalFile::JournalFile(SideFile file, std::string path)
    : file_(std::move(file)), path_(std::move(path)), size_(sizeOf(file_.fd())) {}

void JournalFile::forward(const EachEntry &each, const EachProblem &problem, int64_t from, int32_t onlyIndex) const {
    const JournalLines lines(file_.fd(), size_);
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency may give 0 for "unknown", which falls to the single reading below. At
    // 32 MB and 8 parts a stretch is about 4 MB.
    if (onlyIndex >= 0 && from == 0 && size_ >= (int64_t{32} << 20) && cores > 1) {
        const int parts = static_cast<int>(std::min(8u, cores));
        std::vector<Stretch> stretches(static_cast<size_t>(parts));
        std::vector<std::thread> threads;
        // Each part's end is computed just as the next part's start, so they meet exactly.
        // JournalLines reads with pread, so the threads have no common file position to disturb.
        for (int k = 0; k < parts; ++k)
            threads.emplace_back(readStretch, std::cref(lines), size_ * k / parts, size_ * (k + 1) / parts, onlyIndex,
                                 std::ref(stretches[static_cast<size_t>(k)]));
        for (std::thread &t : threads) t.join();
        int before = 0;
        for (const Stretch &part : stretches) {
            for (const Found &f : part.found) {
                if (f.parsed) {
                    if (!each(f.entry, f.at)) return;
                } else if (problem) {
                    JournalLine line;
                    line.kind = f.kind;
                    line.at = f.at;
                    line.length = f.length;
                    problem(damaged(path_, line, before + f.line, 0));
                }
            }
            before += part.lines;
        }
        return;
    }
    int lineNo = 0;
    // One entry serves all lines and is overwritten by the next, so `each` must copy what it wants
    // to keep, as read() does.
    JournalEntry e;
    lines.forward(from, [&](const JournalLine &line) {
        ++lineNo;
        // The index is compared before the checksum, so a damaged whole line that does not show
        // the wanted index is passed over without a report, as in readStretch.
        if (line.kind == JournalLine::Kind::Whole) {
            if (onlyIndex >= 0 && !lineIndexIs(line.text, onlyIndex)) return true;  // another user's: not read
            if (parseJournalLine(line.text, e)) return each(e, line.at);
        }
        if (problem) problem(damaged(path_, line, lineNo, from));
        return true;
    });
}

void JournalFile::backward(const EachEntry &each, const EachProblem &problem) const {
    JournalEntry e;
    JournalLines(file_.fd(), size_).backward([&](const JournalLine &line) {
        if (line.kind == JournalLine::Kind::Whole) {
            // A blank line has no checksum and would be told as damaged; here it is passed over.
            if (line.length == 0) return true;
            if (parseJournalLine(line.text, e)) return each(e, line.at);
        }
        if (problem) problem(damaged(path_, line, 0, 0));
        return true;
    });
}

uint64_t JournalFile::lastId() const {
    uint64_t id = 0;
    JournalLines(file_.fd(), size_).backward([&](const JournalLine &line) {
        // A damaged line gives 0 and a torn one is not asked, so the walk goes on back to the
        // first id whose checksum holds.
        if (line.kind == JournalLine::Kind::Whole) id = checkedLineId(line.text);
        return id == 0;
    });
    return id;
}

JournalReading JournalFile::read() const {
    JournalReading r;
    forward(
        [&](const JournalEntry &e, int64_t) {
            r.entries.push_back(e);
            return true;
        },
        [&](const std::string &p) { r.problems.push_back(p); });
    return r;
}

std::optional<int64_t> JournalFile::find(uint64_t id) const {
    const JournalLines lines(file_.fd(), size_);
    // The first good line that starts at or after `at`: its id and start.
    auto lineAfter = [&](int64_t at, uint64_t &foundId, int64_t &start) {
        bool found = false;
        lines.forward(lines.lineStartFrom(at), [&](const JournalLine &line) {
            if (line.kind != JournalLine::Kind::Whole) return true;
            if (uint64_t lineId = checkedLineId(line.text)) {
                foundId = lineId;
                start = line.at;
                found = true;
            }
            return !found;
        });
        return found;
    };
    int64_t low = 0, high = size_;
    // Halve until the span is small, then scan it.
    while (high - low > 65536) {
        const int64_t mid = low + (high - low) / 2;
        uint64_t midId = 0;
        int64_t start = 0;
        // With no good line from `mid` on, or one of a higher id, the wanted line can only start
        // before `mid`. A lower id moves `low` to that line's start, at or after `mid`. So each
        // step at least halves the span, and 1 MB is down to 64 KB in at most four.
        if (!lineAfter(mid, midId, start) || midId > id)
            high = mid;
        else if (midId == id)
            return start;
        else
            low = start;
    }
    std::optional<int64_t> found;
    lines.forward(lines.lineStartFrom(low), [&](const JournalLine &line) {
        if (line.kind == JournalLine::Kind::Whole && checkedLineId(line.text) == id) found = line.at;
        // Without this bound, an id that is not there would be looked for to the file's end.
        return !found && line.at <= high + 65536;
    });
    return found;
}

std::string journalBase(const SidePath &where) {
    if (!where.named) return where.path;
    char target[PATH_MAX];
    struct stat st {};
    // When realpath fails, as for a link to nothing, the link's own path is given.
    if (lstat(where.path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && realpath(where.path.c_str(), target))
        return target;
    return where.path;
}

}  // namespace board
