/*
 * Keeps a journal of record changes as text, one entry to a line, each line closed by a CRC-32 of
 * what stands before it. Writing goes through an Append, which holds the journal's lock, removes a
 * torn tail, works out the next id and then adds lines at the end it found. The readers go the
 * other way, from the file's bytes to checked lines to parsed entries handed to a callback, oldest
 * first, newest first, or by id through halving. The rest puts entries into words for people and
 * moves old entries out to numbered archive files, swapping a shorter journal in by rename.
 */
#include "board/store/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <charconv>
#include <string_view>
#include <cstring>
#include <ctime>
#include <sstream>
#include <thread>
#include <vector>

#include "board/base/file_io.h"

namespace board {
namespace {

// The common reflected CRC-32, as zlib computes it: start with all bits set, one table step a
// byte, invert at the end. The text "123456789" gives cbf43926. Changing any of this makes every
// line already written fail its check.
uint32_t crc32(std::string_view s) {
    static uint32_t table[256];
    static bool ready = false;
    if (!ready) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            // Eight single-bit steps worked out beforehand for each byte value, so that the loop
            // over the text needs one lookup a byte.
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        ready = true;
    }
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : s) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

std::string hex(const std::string &bytes) {
    // An empty string becomes "-", which no pair of hex digits can be, so an inserted or removed
    // run of bytes still leaves something between the colons. The bytes 0A FF become "0aff".
    if (bytes.empty()) return "-";
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (unsigned char b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// The reverse of hex, taking digits of either case. On false, `out` may already hold the bytes
// before the bad digit, so callers must not use it then.
bool unhex(const std::string &text, std::string &out) {
    out.clear();
    if (text == "-") return true;
    if (text.size() % 2) return false;
    auto nibble = [](char c) {
        return c >= '0' && c <= '9' ? c - '0'
            : c >= 'a' && c <= 'f'  ? c - 'a' + 10
            : c >= 'A' && c <= 'F'  ? c - 'A' + 10
                                    : -1;
    };
    for (size_t i = 0; i < text.size(); i += 2) {
        int high = nibble(text[i]), low = nibble(text[i + 1]);
        if (high < 0 || low < 0) return false;
        out += static_cast<char>(high << 4 | low);
    }
    return true;
}

// Names may hold anything; in the line they are one word.
std::string encodeWord(const std::string &s) {
    // A lone "%" stands for the empty string. It cannot be mistaken for a real percent sign, since
    // that one is written as %25.
    if (s.empty()) return "%";
    std::string out;
    char buffer[4];
    for (unsigned char c : s) {
        // Spaces and control bytes would split the line into more words, commas and colons
        // separate things within an entry, and "%" starts an escape; bytes from 0x7F up are
        // escaped too, so the result is plain ASCII. "Al B" becomes "Al%20B".
        if (c <= 0x20 || c >= 0x7F || c == '%' || c == ',' || c == ':') {
            std::snprintf(buffer, sizeof buffer, "%%%02X", c);
            out += buffer;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool decodeWord(const std::string &s, std::string &out) {
    out.clear();
    if (s == "%") return true;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        std::string two;
        // An escape needs two characters after its "%". In "%4" the size is 2, so 0 + 2 >= 2
        // refuses it; "%41" has size 3 and passes as "A".
        if (i + 2 >= s.size()) return false;
        if (!unhex(s.substr(i + 1, 2), two) || two.size() != 1) return false;
        out += two;
        i += 2;
    }
    return true;
}

// The eight words of a line in the order parseJournalLine and indexIs count on: id, time, pid,
// node, kind, index, who, changes. An example is "7 1000 42 1 edit 3 Al 16:41:42", where the byte
// at offset 16 went from "A" to "B". The kind goes in unescaped, so it must be a single word
// without spaces.
std::string body(const JournalEntry &e) {
    std::string changes;
    for (const JournalChange &c : e.changes) {
        if (!changes.empty()) changes += ',';
        changes += std::to_string(c.offset) + ":" + hex(c.before) + ":" + hex(c.after);
    }
    // Without a placeholder the eighth word would be missing and the line would not parse.
    if (changes.empty()) changes = "-";
    return std::to_string(e.id) + " " + std::to_string(e.time) + " " + std::to_string(e.pid) + " " +
        std::to_string(e.node) + " " + e.kind + " " + std::to_string(e.index) + " " + encodeWord(e.who) + " " + changes;
}

// The id of a line whose checksum holds, without reading the rest of it:
// the append looks at every line of the tail.
// A line's body, the part its checksum covers, when the checksum holds.
std::optional<std::string_view> checkedBody(std::string_view line) {
    size_t cut = line.rfind(' ');
    // The checksum is the last word and exactly eight digits, so nine characters remain from the
    // last space on. A line cut short almost anywhere fails here or at the comparison below.
    if (cut == std::string_view::npos || line.size() - cut != 9) return std::nullopt;
    char crc[16];
    // Written as journalLine writes it, in lower case with leading zeros, because the comparison
    // is of text and not of numbers.
    std::snprintf(crc, sizeof crc, "%08x", crc32(line.substr(0, cut)));
    if (line.compare(cut + 1, 8, crc) != 0) return std::nullopt;
    return line.substr(0, cut);
}

bool lineId(std::string_view line, uint64_t &id) {
    auto body = checkedBody(line);
    if (!body) return false;
    auto [end, error] = std::from_chars(body->data(), body->data() + body->size(), id);
    // The number must be a whole word. Reading *end stays inside the line even if the id is all
    // there is, since the body is followed by the space before the checksum. Id 0 is refused, as
    // in parseJournalLine.
    return error == std::errc() && end != line.data() && *end == ' ' && id > 0;
}

}  // namespace

std::string journalWord(const std::string &text) { return encodeWord(text); }
bool fromJournalWord(const std::string &word, std::string &text) { return decodeWord(word, text); }

// Reads a list such as "3,5-9" into {3,3} and {5,9}. One bad piece refuses the whole text, and so
// does a text with no pieces. Order and overlap are not checked, so callers get the ranges just as
// they were typed.
std::optional<std::vector<IdRange>> parseIdRanges(const std::string &text) {
    std::vector<IdRange> ranges;
    auto number = [](const std::string &t, uint64_t &out) {
        // At most 18 digits, so that stoull cannot overflow and throw; checking for digits first
        // keeps out signs and spaces it would accept.
        if (t.empty() || t.size() > 18 || t.find_first_not_of("0123456789") != std::string::npos) return false;
        out = std::stoull(t);
        return out > 0;
    };
    std::stringstream in(text);
    for (std::string piece; std::getline(in, piece, ',');) {
        size_t dash = piece.find('-');
        IdRange r{};
        if (dash == std::string::npos ? !number(piece, r.first)
                                      : !number(piece.substr(0, dash), r.first) ||
                    !number(piece.substr(dash + 1), r.last) || r.last < r.first)
            return std::nullopt;
        if (dash == std::string::npos) r.last = r.first;
        ranges.push_back(r);
    }
    if (ranges.empty()) return std::nullopt;
    return ranges;
}

// Joins runs of consecutive ids: 1, 2, 3, 7 becomes "1-3,7". Only neighbours in the vector are
// compared, so ids must come in ascending order for runs to be found. No ids give an empty text.
std::string idRangesText(const std::vector<uint64_t> &ids) {
    std::string text;
    for (size_t i = 0; i < ids.size();) {
        size_t j = i;
        while (j + 1 < ids.size() && ids[j + 1] == ids[j] + 1) ++j;
        text += (text.empty() ? "" : ",") + std::to_string(ids[i]);
        if (j > i) text += "-" + std::to_string(ids[j]);
        // Goes on after the run's last id, so each id is written once.
        i = j + 1;
    }
    return text;
}

std::string journalLine(const JournalEntry &e) {
    std::string b = body(e);
    char crc[16];
    // The space and line end are part of the line's form: checkedBody finds the checksum by the
    // last space, and the readers take a last line without a line end as torn.
    std::snprintf(crc, sizeof crc, " %08x\n", crc32(b));
    return b + crc;
}

// The reverse of journalLine, for a line without its line end. On false, `e` may be partly filled,
// so it must be thrown away.
bool parseJournalLine(const std::string &line, JournalEntry &e) {
    auto body = checkedBody(line);
    if (!body) return false;
    std::istringstream in{std::string(*body)};
    std::string who, changes;
    // Read as signed numbers, so that a negative id is seen as such and refused below, before the
    // conversion to unsigned.
    long long id = 0, time = 0;
    if (!(in >> id >> time >> e.pid >> e.node >> e.kind >> e.index >> who >> changes) || id <= 0) return false;
    std::string rest;
    // A ninth word means this is not a line body() writes, even if its checksum holds.
    if (in >> rest) return false;
    e.id = static_cast<uint64_t>(id);
    e.time = time;
    if (!decodeWord(who, e.who)) return false;
    e.changes.clear();
    if (changes != "-") {
        std::istringstream parts(changes);
        std::string part;
        while (std::getline(parts, part, ',')) {
            // The first and last colon cut "16:41:42" into offset, before and after. If both are
            // the same colon, a part is missing. A further colon in between lands in the middle
            // part, where unhex refuses it.
            size_t a = part.find(':'), z = part.rfind(':');
            if (a == std::string::npos || a == z) return false;
            JournalChange c;
            char *end = nullptr;
            unsigned long offset = std::strtoul(part.c_str(), &end, 10);
            // The number must run right up to the first colon, and offsets end at 65535.
            if (end != part.c_str() + a || offset > 0xFFFF) return false;
            c.offset = static_cast<uint32_t>(offset);
            if (!unhex(part.substr(a + 1, z - a - 1), c.before) || !unhex(part.substr(z + 1), c.after)) return false;
            e.changes.push_back(std::move(c));
        }
    }
    return true;
}

// Only notes where the journal is; begin opens it for writing. path_ is set from where_, because
// `path` has been moved from by then, so where_ must stay declared before path_.
Journal::Journal(SidePath path, LockPolicy policy) : where_(std::move(path)), path_(where_.path), policy_(policy) {}

Journal::~Journal() = default;

// Does nothing when the file is already open, so begin can call it each time. To get at a new file
// under the same name, file_ has to be closed first, as the Append does.
void Journal::open() {
    if (file_) return;
    // It holds the before and after bytes of every change, passwords too:
    // no more readable than the user file itself.
    try {
        // Not O_APPEND: over NFS an append is no atomic move to the end across
        // machines; every append holds the journal's lock and writes at the
        // end it sees under it.
        file_ = SideFile::open(where_, "journal", O_RDWR, true);
    } catch (const SideFileError &e) {
        throw JournalError(e.what());
    }
}

// The Append keeps a reference to this journal and uses its descriptor, so the journal must
// outlive it.
std::unique_ptr<Journal::Append> Journal::begin(LockWaiter *waiter) {
    open();
    return std::unique_ptr<Append>(new Append(*this, waiter));
}

// Leaves the Append ready to write: the lock held, the file ending in a whole line, nextId_ and
// end_ set. Any failure throws, so no half-prepared Append gets out.
Journal::Append::Append(Journal &journal, LockWaiter *waiter) : journal_(journal) {
    const std::string &path = journal_.path_;
    struct stat st {};
    // An archiving may have put a new journal under the name while this one
    // waited for the lock: an entry goes to the file at the name, once it
    // is held.
    for (int tries = 0;; ++tries) {
        lock_ =
            std::make_unique<RangeLock>(journal_.file_.fd(), F_WRLCK, 0, 0, "the journal", journal_.policy_, waiter);
        struct stat named {};
        // The size is taken after the lock is held. Taken earlier, it could miss an entry another
        // store added during the wait, and that entry would be overwritten.
        if (fstat(journal_.file_.fd(), &st) != 0) throw JournalError(path + ": " + std::strerror(errno));
        // Same inode and device means the name still leads to the locked file. `tries` starts at
        // 0, so the tenth lock is kept whatever the name shows, which bounds the loop.
        if (tries > 8 || (::stat(path.c_str(), &named) == 0 && named.st_ino == st.st_ino && named.st_dev == st.st_dev))
            break;
        // The lock goes before the descriptor it was taken on, and the file is closed because
        // open() would otherwise return at once with the old one.
        lock_.reset();
        journal_.file_.close();
        journal_.open();
    }
    int fd = journal_.file_.fd();
    int64_t size = st.st_size;
    auto readRange = [&](int64_t from, int64_t to) {
        std::string bytes(static_cast<size_t>(to - from), '\0');
        // A short read counts as failure too: the range asked for lies within the size seen, so
        // fewer bytes mean the file is not what it was taken to be.
        if (pread(fd, bytes.data(), bytes.size(), from) != static_cast<ssize_t>(bytes.size()))
            throw JournalError(path + ": cannot read the journal: " + std::strerror(errno));
        return bytes;
    };
    // A tail without a line end was torn by a crash (ours or another
    // board's); it goes before anything follows it.
    if (size > 0 && readRange(size - 1, size)[0] != '\n') {
        // Stays 0 if no line end is found, in which case the file holds nothing but the torn piece
        // and is emptied.
        int64_t whole = 0;
        // Searches backwards 64 KB at a time for the last line end. With it at byte 99 of a
        // 120-byte file, `whole` is 100 and the last 20 bytes go.
        for (int64_t to = size; to > 0;) {
            int64_t from = to > 65536 ? to - 65536 : 0;
            size_t nl = readRange(from, to).rfind('\n');
            if (nl != std::string::npos) {
                whole = from + static_cast<int64_t>(nl) + 1;
                break;
            }
            to = from;
        }
        if (::ftruncate(fd, whole) != 0)
            throw JournalError(path + ": cannot remove a torn entry: " + std::strerror(errno));
        repaired_ = "journal " + path + ": removed a torn entry of " + std::to_string(size - whole) +
            " bytes at its end (left by a crash)";
        // All that follows must work with the shortened length, or the next entry would be written
        // beyond a gap.
        size = whole;
    }
    // The next id exceeds every id in the tail read (a line edited by hand
    // may hold a smaller one than the lines before it), so no id is given twice.
    for (int64_t chunk = 65536;; chunk *= 4) {
        // Starts with the last 64 KB and takes four times as much while no line in it passes its
        // check: 64 KB, 256 KB, 1 MB, up to the whole file. A long journal thus normally costs one
        // small read.
        int64_t from = size > chunk ? size - chunk : 0;
        std::string tail = readRange(from, size);
        size_t first = 0;
        // A tail that starts inside the file probably starts inside a line, so everything up to
        // the first line end is passed over. If there is none, nothing is scanned and the next,
        // larger tail is tried.
        if (from > 0) {
            first = tail.find('\n');
            first = first == std::string::npos ? tail.size() : first + 1;
        }
        bool any = false;
        for (size_t start = first; start < tail.size();) {
            size_t end = tail.find('\n', start);
            if (end == std::string::npos) break;
            uint64_t id = 0;
            if (lineId(std::string_view(tail).substr(start, end - start), id)) {
                nextId_ = std::max(nextId_, id + 1);
                any = true;
            }
            start = end + 1;
        }
        if (any || from == 0) break;
    }
    // end_ moves on with each entry written, while sizeBefore_ stays as the length to return to if
    // the entries must go again.
    sizeBefore_ = end_ = size;
}

// Fills in the entry's id, and its time if that is 0, then returns only once the line has been
// synced. nextId_ and end_ move after success alone. Several calls on one Append give consecutive
// ids.
uint64_t Journal::Append::write(JournalEntry &entry) {
    entry.id = nextId_;
    if (entry.time == 0) entry.time = static_cast<int64_t>(std::time(nullptr));
    std::string line = journalLine(entry);
    int fd = journal_.file_.fd();
    if (::lseek(fd, static_cast<off_t>(end_), SEEK_SET) != static_cast<off_t>(end_) ||
        !writeAll(fd, line.data(), line.size()) || fileIo().fdatasync(fd) != 0) {
        // errno is kept first, since the truncation and sync may change it. The cut goes back to
        // where the Append started, so entries it wrote earlier go as well as the failed one.
        int error = errno;
        if (::ftruncate(fd, sizeBefore_) == 0) ::fsync(fd);
        throw JournalError(journal_.path_ + ": cannot write the journal: " + std::strerror(error));
    }
    ++nextId_;
    end_ += static_cast<int64_t>(line.size());
    return entry.id;
}

// Takes back every entry this Append wrote, for a caller whose own store did not go through. It
// must come while the Append still holds the lock, or entries of others behind them could be cut
// off as well.
void Journal::Append::drop() {
    int fd = journal_.file_.fd();
    if (::ftruncate(fd, sizeBefore_) == 0) ::fsync(fd);
}

Journal::Append::~Append() = default;

// Holds the whole journal in memory; forward suits callers who need only some entries. Damaged
// lines end up in `problems` while the reading goes on.
JournalReading Journal::read() const {
    JournalReading r;
    forward(
        [&](const JournalEntry &e, int64_t) {
            r.entries.push_back(e);
            return true;
        },
        [&](const std::string &p) { r.problems.push_back(p); });
    return r;
}

namespace {

constexpr size_t kChunk = 1 << 16;

}  // namespace

namespace {

// The record index a line names (its sixth word), without checking the line.
bool indexIs(std::string_view line, int32_t index) {
    // One pass to the sixth word: ID TIME PID NODE KIND INDEX ...
    const char *p = line.data(), *end = p + line.size();
    // Stops just after the fifth space: in "7 1000 42 1 edit 3 Al -" that is at the "3".
    for (int spaces = 0; spaces < 5; ++p) {
        if (p == end) return false;
        spaces += *p == ' ';
    }
    int32_t v = 0;
    // No more than nine digits are taken, so the value stays within 999999999 and cannot overflow.
    // A tenth digit then stands where the space should be, and the line does not match.
    const char *digits = p;
    while (p < end && *p >= '0' && *p <= '9' && p - digits < 9) v = v * 10 + (*p++ - '0');
    return p != digits && p < end && *p == ' ' && v == index;
}

}  // namespace

namespace {

// One user's entries from a long journal, read by several threads, each a
// stretch of the file (a line belongs to the stretch it starts in); what
// they find is handed on in the file's order. The lines of other users are
// only passed over, so the threads share what is most of the work.
struct Found {
    // Byte offset of the line's start in the file, handed to the callback just as the one-thread
    // reading does.
    int64_t at;
    int line;  // within the stretch
    // False for a line that names the user but fails its check. It is kept so that the problem can
    // be told in its place among the entries.
    bool parsed;
    JournalEntry entry;
};

struct Stretch {
    std::vector<Found> found;
    // Lines that start in this stretch, other users' included, so that line numbers can be carried
    // on into the next stretch.
    int lines = 0;
    bool torn = false;  // the journal's last line has no end
    size_t tornBytes = 0;
    bool overlong = false;  // a line past 16 MB: left to the one-thread reading, which says so
};

// Reads the lines that start in [from, to), going past `to` where the last one ends later. pread
// takes its own position, so the threads can share one descriptor without moving each other's
// place.
void readStretch(int fd, int64_t from, int64_t to, int64_t size, int32_t onlyIndex, Stretch &out) {
    std::vector<char> buffer(kChunk);
    std::string pending;
    int64_t at = from, lineStart = from;
    // A line running into the stretch is the one before's.
    char before = '\n';
    // The byte before the stretch decides: after a line end a line starts right at `from` and
    // belongs here, otherwise everything up to the next line end is the previous stretch's.
    bool skipping = from > 0 && ::pread(fd, &before, 1, from - 1) == 1 && before != '\n';
    for (ssize_t n; lineStart < to && (n = ::pread(fd, buffer.data(), buffer.size(), at)) > 0;) {
        const int64_t chunkAt = at;
        at += n;
        const char *p = buffer.data(), *end = p + n;
        while (p < end && lineStart < to) {
            const char *nl = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
            if (!nl) {
                if (!skipping) pending.append(p, static_cast<size_t>(end - p));
                break;
            }
            const int64_t next = chunkAt + (nl - buffer.data()) + 1;
            // The end of the line that ran in: it is neither counted nor looked at, as the stretch
            // it started in does both.
            if (skipping) {
                skipping = false;
            } else {
                std::string_view text;
                // A line lying wholly in the buffer is looked at in place; only one that crosses
                // chunks is put together in `pending`. Most of the work is passing over lines, so
                // the spared copies count.
                if (pending.empty()) {
                    text = std::string_view(p, static_cast<size_t>(nl - p));
                } else {
                    pending.append(p, static_cast<size_t>(nl - p));
                    text = pending;
                }
                ++out.lines;
                if (indexIs(text, onlyIndex)) {
                    Found f{lineStart, out.lines, false, {}};
                    f.parsed = parseJournalLine(std::string(text), f.entry);
                    out.found.push_back(std::move(f));
                }
                pending.clear();
            }
            lineStart = next;
            p = nl + 1;
        }
        // While no line end has come, no line of this stretch has started. Moving lineStart along
        // lets the loop end at `to` if one long line covers the whole stretch.
        if (skipping) lineStart = at;
        if (pending.size() > (1u << 24)) {
            out.overlong = true;
            return;
        }
    }
    // Text left over at the journal's end is a line without its end. The test against `size` keeps
    // a read that failed midway from being told as a torn entry.
    if (!pending.empty() && at >= size) {
        out.torn = true;
        out.tornBytes = pending.size();
    }
}

}  // namespace

// Hands entries to `each` in file order until it returns false. `from` must be the start of a
// line, `problem` may be empty, and a negative `onlyIndex` means every user. Without a journal
// there is simply nothing to hand on.
void Journal::forward(const EachEntry &each, const EachProblem &problem, int64_t from, int32_t onlyIndex) const {
    SideFile file = SideFile::open(where_, "journal", O_RDONLY, false);
    if (!file) return;
    struct stat st {};
    const unsigned cores = std::thread::hardware_concurrency();
    // Threads are used only for one user's entries from the whole of a journal of 32 MB or more;
    // below that, or for every user's entries, one thread reads the file in order.
    if (onlyIndex >= 0 && from == 0 && fstat(file.fd(), &st) == 0 && st.st_size >= (int64_t{32} << 20) && cores > 1) {
        const int parts = static_cast<int>(std::min(8u, cores));
        std::vector<Stretch> stretches(static_cast<size_t>(parts));
        std::vector<std::thread> threads;
        for (int k = 0; k < parts; ++k)
            threads.emplace_back(readStretch, file.fd(), st.st_size * k / parts, st.st_size * (k + 1) / parts,
                                 st.st_size, onlyIndex, std::ref(stretches[static_cast<size_t>(k)]));
        // All threads finish before the first callback, so `each` and `problem` run on the
        // caller's thread alone. A callback that stops early therefore saves no reading here.
        for (std::thread &t : threads) t.join();
        bool overlong = false;
        for (const Stretch &part : stretches) overlong = overlong || part.overlong;
        // Nothing has been handed on yet at this point, so falling through to the reading below
        // from the start gives no entry twice.
        if (!overlong) {
            int before = 0;
            for (const Stretch &part : stretches) {
                for (const Found &f : part.found) {
                    if (f.parsed) {
                        if (!each(f.entry, f.at)) return;
                    } else if (problem) {
                        problem("journal " + path_ + ": line " + std::to_string(before + f.line) +
                                " is damaged and ignored");
                    }
                }
                before += part.lines;
                if (part.torn && problem)
                    problem("journal " + path_ + ": a torn entry at its end (" + std::to_string(part.tornBytes) +
                            " bytes, left by a crash) is ignored");
            }
            return;
        }
    }
    std::string pending;  // a line that runs over the end of a chunk
    std::vector<char> buffer(kChunk);
    int64_t at = from, lineStart = from;
    int lineNo = 0;
    // One line: false to stop.
    auto line = [&](std::string_view text) {
        ++lineNo;
        const int64_t start = lineStart;
        // The 1 is for the line end, which `text` does not include. This must happen before any
        // return, or the offsets of all later lines would be wrong.
        lineStart += static_cast<int64_t>(text.size()) + 1;
        // The line number has been counted by now, but the checksum is not looked at, so damage in
        // other users' lines is not told here.
        if (onlyIndex >= 0 && !indexIs(text, onlyIndex)) return true;  // another user's: not read
        JournalEntry e;
        if (parseJournalLine(std::string(text), e)) return each(e, start);
        if (problem)
            problem("journal " + path_ + ": line " + std::to_string(lineNo) +
                    (from ? " after byte " + std::to_string(from) : std::string()) + " is damaged and ignored");
        return true;
    };
    for (ssize_t n; (n = ::pread(file.fd(), buffer.data(), buffer.size(), at)) > 0;) {
        at += n;
        const char *p = buffer.data(), *end = p + n;
        while (p < end) {
            const char *nl = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
            if (!nl) {
                // The start of a line whose end is in a later chunk; the next round adds to it
                // before the line is looked at.
                pending.append(p, static_cast<size_t>(end - p));
                break;
            }
            bool going;
            if (pending.empty()) {
                going = line(std::string_view(p, static_cast<size_t>(nl - p)));
            } else {
                pending.append(p, static_cast<size_t>(nl - p));
                going = line(pending);
                pending.clear();
            }
            if (!going) return;
            p = nl + 1;
        }
        if (pending.size() > (1u << 24)) {  // no entry is this long: a damaged journal
            if (problem)
                problem("journal " + path_ + ": a line of over 16 MB at byte " + std::to_string(lineStart) +
                        " is ignored");
            return;
        }
    }
    if (!pending.empty() && problem)
        problem("journal " + path_ + ": a torn entry at its end (" + std::to_string(pending.size()) +
                " bytes, left by a crash) is ignored");
}

// Hands on the entries newest first, for callers who want the latest and then stop. Problems name
// a byte and not a line number, as the lines before are not yet counted.
void Journal::backward(const EachEntry &each, const EachProblem &problem) const {
    SideFile file = SideFile::open(where_, "journal", O_RDONLY, false);
    if (!file) return;
    struct stat st {};
    if (fstat(file.fd(), &st) != 0) return;
    int64_t end = st.st_size;
    std::string tail;  // the start of the line after the chunk read last
    std::vector<char> buffer(kChunk);
    // A tail without its line end was torn by a crash.
    bool first = true;
    while (end > 0) {
        const int64_t from = end > static_cast<int64_t>(kChunk) ? end - static_cast<int64_t>(kChunk) : 0;
        ssize_t n = ::pread(file.fd(), buffer.data(), static_cast<size_t>(end - from), from);
        if (n <= 0) return;
        std::string chunk(buffer.data(), static_cast<size_t>(n));
        // The chunk now begins at `from` and runs on into the line start left over from the round
        // before, so a position in it plus `from` is still the offset in the file.
        chunk += tail;
        size_t stop = chunk.size();
        if (first) {
            first = false;
            if (!chunk.empty() && chunk.back() != '\n') {
                size_t nl = chunk.rfind('\n');
                if (from == 0 || nl != std::string::npos) {
                    const size_t torn = nl == std::string::npos ? chunk.size() : chunk.size() - nl - 1;
                    if (problem)
                        problem("journal " + path_ + ": a torn entry at its end (" + std::to_string(torn) +
                                " bytes, left by a crash) is ignored");
                    // The whole lines end here; the torn bytes after it are left out of the loop
                    // below.
                    stop = chunk.size() - torn;
                }
            }
        }
        // Whole lines from the end of this chunk back; the first (partial
        // unless the chunk starts the file) waits for the chunk before.
        size_t lineEnd = stop;
        // lineEnd is one past a line's end mark. In "ab\ncd\n" it starts at 6, the mark before is
        // at 2, so the line is "cd" from 3; then lineEnd is 3 and "ab" follows.
        while (lineEnd > 0) {
            const size_t nl = chunk.rfind('\n', lineEnd - 1 == 0 ? 0 : lineEnd - 2);
            const bool whole = nl != std::string::npos && nl < lineEnd - 1;
            if (!whole && from > 0) break;
            const size_t start = whole ? nl + 1 : 0;
            if (lineEnd - 1 > start || (lineEnd - 1 == start && chunk[start] != '\n')) {
                JournalEntry e;
                const std::string line = chunk.substr(start, lineEnd - 1 - start);
                if (parseJournalLine(line, e)) {
                    if (!each(e, from + static_cast<int64_t>(start))) return;
                } else if (problem) {
                    problem("journal " + path_ + ": a line at byte " +
                            std::to_string(from + static_cast<int64_t>(start)) + " is damaged and ignored");
                }
            }
            if (!whole) {
                lineEnd = 0;
                break;
            }
            lineEnd = start;
        }
        // What is left is the end of a line that starts in an earlier chunk, or nothing if the
        // chunk began the file.
        tail = chunk.substr(0, lineEnd);
        end = from;
    }
}

// Gives the byte offset where the entry's line starts, or nothing if it is not there. The halving
// counts on ids rising through the file, as Append hands them out.
std::optional<int64_t> Journal::find(uint64_t id) const {
    SideFile file = SideFile::open(where_, "journal", O_RDONLY, false);
    if (!file) return std::nullopt;
    struct stat st {};
    if (fstat(file.fd(), &st) != 0) return std::nullopt;
    // The first whole line that reads at or after `at`: its id and start.
    auto lineAfter = [&](int64_t at, uint64_t &foundId, int64_t &start) {
        char buffer[4096];
        std::string line;
        int64_t pos = at;
        // Only offset 0 is known to start a line. Anywhere else the bytes up to the next line end
        // are dropped, so a line that happens to start right at `at` is passed over too.
        bool aligned = at == 0;
        while (pos < st.st_size) {
            ssize_t n = ::pread(file.fd(), buffer, sizeof buffer, pos);
            if (n <= 0) return false;
            for (ssize_t k = 0; k < n; ++k) {
                if (buffer[k] != '\n') {
                    if (aligned) line += buffer[k];
                    continue;
                }
                if (aligned) {
                    JournalEntry e;
                    if (parseJournalLine(line, e)) {
                        foundId = e.id;
                        // pos + k is where the line end stands; going back by the line's length
                        // gives its first byte.
                        start = pos + k - static_cast<int64_t>(line.size());
                        return true;
                    }
                }
                aligned = true;
                line.clear();
            }
            pos += n;
        }
        return false;
    };
    int64_t low = 0, high = st.st_size;
    // Halve until the span is small, then scan it.
    while (high - low > 65536) {
        const int64_t mid = low + (high - low) / 2;
        uint64_t midId = 0;
        int64_t start = 0;
        // If no readable line follows the middle, or its id is too high, the entry lies in the
        // lower half. Otherwise `low` moves to that line's start, which lies beyond `mid`, so the
        // span shrinks each time.
        if (!lineAfter(mid, midId, start) || midId > id)
            high = mid;
        else if (midId == id)
            return start;
        else
            low = start;
    }
    std::optional<int64_t> found;
    forward(
        [&](const JournalEntry &e, int64_t at) {
            if (e.id == id) found = at;
            // Stops at the match, or at the first entry more than 64 KB past `high`, so a missing
            // id does not cost a reading to the end.
            return !found && at <= high + 65536;
        },
        nullptr,
        [&] {
            uint64_t ignored = 0;
            int64_t start = 0;
            // forward needs the start of a line. The line at `low` has a smaller id than the one
            // sought, so starting with the next is early enough; without one, the scan starts at
            // the beginning.
            return low == 0 || !lineAfter(low, ignored, start) ? int64_t{0} : start;
        }());
    return found;
}

}  // namespace board

#include "board/store/record_merge.h"

namespace board {

// One text for each change, in their order. The entry's kind decides the wording: added records,
// removed bytes, and otherwise the field or region that changed.
std::vector<std::string> describeEntry(const JournalEntry &e) {
    std::vector<std::string> out;
    for (const JournalChange &c : e.changes) {
        if (e.kind == "add") {
            const RecordField *name = fieldNamed("name");
            // A record too short to hold the whole name field is told without a name, so that
            // nothing past its bytes is read.
            if (c.after.size() >= name->offset + name->size)
                out.push_back("added, name: " +
                              fieldValueText(name,
                                             reinterpret_cast<const unsigned char *>(c.after.data()) + name->offset,
                                             name->size));
            else
                out.push_back("added");
            continue;
        }
        if (e.kind == "cut" || e.kind.rfind("cut:", 0) == 0) {
            std::string kept;
            // A kind such as "cut:users.bak" carries, after its first four characters, an encoded
            // word telling where the removed bytes were kept.
            if (e.kind.size() > 4 && fromJournalWord(e.kind.substr(4), kept)) kept = " (kept in " + kept + ")";
            // At least a whole record's worth of bytes replaced by nothing is a record removed;
            // anything else is told as a partial one.
            if (c.before.size() >= kMinRecordSize && c.after.empty())
                out.push_back("removed again, " + std::to_string(c.before.size()) + " bytes");
            else
                out.push_back("a partial record of " + std::to_string(c.before.size()) + " bytes removed" + kept);
            continue;
        }
        // The comparison further down passes one size for both sides, so values of different
        // length are told by their sizes alone.
        if (c.before.size() != c.after.size()) {
            out.push_back(regionName(nullptr, c.offset) + ": " + std::to_string(c.before.size()) + " -> " +
                          std::to_string(c.after.size()) + " bytes");
            continue;
        }
        const RecordField *f = c.offset < kInterpretedRecordSize ? fieldAt(c.offset) : nullptr;
        // The field counts only if the change covers it exactly. For part of a field, or more than
        // one, its formatting would read the wrong bytes, so the change is described by offset
        // instead.
        if (f && (f->offset != c.offset || f->size != c.before.size())) f = nullptr;
        out.push_back(describeChange(f, c.offset, reinterpret_cast<const unsigned char *>(c.before.data()),
                                     reinterpret_cast<const unsigned char *>(c.after.data()), c.before.size()));
    }
    return out;
}

}  // namespace board

#include <dirent.h>

namespace board {

// Lists the archives beside the journal, lowest number first. A folder that cannot be opened gives
// an empty list.
std::vector<std::string> archivesOf(const std::string &journal) {
    std::vector<std::pair<int, std::string>> found;
    const size_t slash = journal.rfind('/');
    // "data/log" gives "data", "/log" gives "/", and a bare "log" gives "." for the current
    // folder.
    const std::string folder = slash == std::string::npos ? "." : journal.substr(0, slash == 0 ? 1 : slash);
    const std::string base = journal.substr(slash == std::string::npos ? 0 : slash + 1) + ".archive-";
    if (DIR *dir = opendir(folder.c_str())) {
        while (dirent *d = readdir(dir)) {
            const std::string name = d->d_name;
            if (name.rfind(base, 0) != 0) continue;
            const std::string number = name.substr(base.size());
            // Only digits may follow, so a copy such as "log.archive-3.bak" is passed over. Six at
            // most keep stoi, here and in archiveBefore, within range.
            if (number.empty() || number.size() > 6 || number.find_first_not_of("0123456789") != std::string::npos)
                continue;
            found.push_back({std::stoi(number), (folder == "/" ? "" : folder) + "/" + name});
        }
        closedir(dir);
    }
    // Sorts by the number and not the name, which would put archive-10 before archive-9.
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    for (auto &[n, path] : found) paths.push_back(path);
    return paths;
}

// Moves the entries with an id below `before` into a new archive and leaves the others in a
// shorter journal. Both are written as new files first, and the journal itself is touched only by
// the rename at the end.
ArchiveResult archiveBefore(const SidePath &where, uint64_t before) {
    ArchiveResult result;
    SideFile file;
    try {
        file = SideFile::open(where, "journal", O_RDWR, false);
    } catch (const SideFileError &e) {
        throw JournalError(e.what());
    }
    if (!file) throw JournalError(where.path + ": there is no journal");
    // The lock every store's append takes: none appends while the journal
    // is rewritten, and each finds the new file at the name after it.
    RangeLock lock(file.fd(), F_WRLCK, 0, 0, "the journal");
    const std::vector<std::string> archives = archivesOf(where.path);
    int next = 1;
    // One past the highest number in use, so with archives 1 and 3 the next is 4; gaps are not
    // filled.
    for (const std::string &a : archives) next = std::max(next, std::stoi(a.substr(a.rfind('-') + 1)) + 1);
    result.archive = where.path + ".archive-" + std::to_string(next);
    const std::string fresh = where.path + ".new";
    // A file left under the name by a run that broke off is removed before the new one is made, so
    // its old bytes cannot mix with the new.
    auto create = [&](const std::string &path, const char *role) {
        ::unlink(path.c_str());
        try {
            return SideFile::open(path, role, O_WRONLY, true);
        } catch (const SideFileError &e) {
            throw JournalError(e.what());
        }
    };
    SideFile archive = create(result.archive, "journal archive"), kept = create(fresh, "journal");
    std::string moved, stays;
    // Clears the buffer once written, so the same bytes are not written twice. A failure throws
    // while the journal still stands untouched under its name.
    auto flush = [&](SideFile &to, std::string &bytes, const std::string &path) {
        if (!writeAll(to.fd(), bytes.data(), bytes.size()))
            throw JournalError(path + ": cannot write: " + std::strerror(errno) + " (the journal is as it was)");
        bytes.clear();
    };
    Journal reader(where);
    reader.forward([&](const JournalEntry &e, int64_t) {
        // An entry whose id equals `before` stays. Each line is made anew from the parsed entry,
        // which keeps its id and time.
        std::string &to = e.id < before ? moved : stays;
        to += journalLine(e);
        (e.id < before ? result.moved : result.kept) += 1;
        // Writing out at about 1 MB keeps the memory used small however long the journal is.
        if (moved.size() > (1u << 20)) flush(archive, moved, result.archive);
        if (stays.size() > (1u << 20)) flush(kept, stays, fresh);
        return true;
    });
    flush(archive, moved, result.archive);
    flush(kept, stays, fresh);
    const std::string folder =
        where.path.substr(0, where.path.rfind('/') == std::string::npos ? 0 : where.path.rfind('/'));
    // Syncing a file does not by itself put its name on disk; for that the folder must be synced,
    // which needs a descriptor of its own.
    int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The archive on disk first: whatever happens after, no entry is lost.
    const bool synced = ::fsync(archive.fd()) == 0 && ::fsync(kept.fd()) == 0 && dir >= 0 && ::fsync(dir) == 0;
    // The rename replaces the journal in one step, so anyone opening it finds either the old file
    // or the whole new one. It is tried only after both files and their names are synced, and the
    // second folder sync makes the rename last.
    if (!synced || ::rename(fresh.c_str(), where.path.c_str()) != 0 || ::fsync(dir) != 0) {
        // Kept before close and unlink, which may set errno again.
        const std::string why = std::strerror(errno);
        if (dir >= 0) ::close(dir);
        ::unlink(fresh.c_str());
        throw JournalError(where.path + ": cannot put the shorter journal in place: " + why +
                           " (the journal is as it was)");
    }
    ::close(dir);
    return result;
}

}  // namespace board
