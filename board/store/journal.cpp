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

#include "board/base/file_io.h"

namespace board {
namespace {

uint32_t crc32(std::string_view s) {
    static uint32_t table[256];
    static bool ready = false;
    if (!ready) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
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
    if (bytes.empty()) return "-";
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (unsigned char b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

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
    if (s.empty()) return "%";
    std::string out;
    char buffer[4];
    for (unsigned char c : s) {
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
        if (i + 2 >= s.size()) return false;
        if (!unhex(s.substr(i + 1, 2), two) || two.size() != 1) return false;
        out += two;
        i += 2;
    }
    return true;
}

std::string body(const JournalEntry &e) {
    std::string changes;
    for (const JournalChange &c : e.changes) {
        if (!changes.empty()) changes += ',';
        changes += std::to_string(c.offset) + ":" + hex(c.before) + ":" + hex(c.after);
    }
    if (changes.empty()) changes = "-";
    return std::to_string(e.id) + " " + std::to_string(e.time) + " " + std::to_string(e.pid) + " " +
        std::to_string(e.node) + " " + e.kind + " " + std::to_string(e.index) + " " + encodeWord(e.who) + " " + changes;
}

// The id of a line whose checksum holds, without reading the rest of it:
// the append looks at every line of the tail.
bool lineId(std::string_view line, uint64_t &id) {
    size_t cut = line.rfind(' ');
    if (cut == std::string_view::npos || line.size() - cut != 9) return false;
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x", crc32(line.substr(0, cut)));
    if (line.compare(cut + 1, 8, crc) != 0) return false;
    auto [end, error] = std::from_chars(line.data(), line.data() + cut, id);
    return error == std::errc() && end != line.data() && *end == ' ' && id > 0;
}

}  // namespace

std::string journalWord(const std::string &text) { return encodeWord(text); }
bool fromJournalWord(const std::string &word, std::string &text) { return decodeWord(word, text); }

std::optional<std::vector<IdRange>> parseIdRanges(const std::string &text) {
    std::vector<IdRange> ranges;
    auto number = [](const std::string &t, uint64_t &out) {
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

std::string idRangesText(const std::vector<uint64_t> &ids) {
    std::string text;
    for (size_t i = 0; i < ids.size();) {
        size_t j = i;
        while (j + 1 < ids.size() && ids[j + 1] == ids[j] + 1) ++j;
        text += (text.empty() ? "" : ",") + std::to_string(ids[i]);
        if (j > i) text += "-" + std::to_string(ids[j]);
        i = j + 1;
    }
    return text;
}

std::string journalLine(const JournalEntry &e) {
    std::string b = body(e);
    char crc[16];
    std::snprintf(crc, sizeof crc, " %08x\n", crc32(b));
    return b + crc;
}

bool parseJournalLine(const std::string &line, JournalEntry &e) {
    size_t cut = line.rfind(' ');
    if (cut == std::string::npos || line.size() - cut != 9) return false;
    std::string b = line.substr(0, cut);
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x", crc32(b));
    if (line.compare(cut + 1, 8, crc) != 0) return false;
    std::istringstream in(b);
    std::string who, changes;
    long long id = 0, time = 0;
    if (!(in >> id >> time >> e.pid >> e.node >> e.kind >> e.index >> who >> changes) || id <= 0) return false;
    std::string rest;
    if (in >> rest) return false;
    e.id = static_cast<uint64_t>(id);
    e.time = time;
    if (!decodeWord(who, e.who)) return false;
    e.changes.clear();
    if (changes != "-") {
        std::istringstream parts(changes);
        std::string part;
        while (std::getline(parts, part, ',')) {
            size_t a = part.find(':'), z = part.rfind(':');
            if (a == std::string::npos || a == z) return false;
            JournalChange c;
            char *end = nullptr;
            unsigned long offset = std::strtoul(part.c_str(), &end, 10);
            if (end != part.c_str() + a || offset > 0xFFFF) return false;
            c.offset = static_cast<uint32_t>(offset);
            if (!unhex(part.substr(a + 1, z - a - 1), c.before) || !unhex(part.substr(z + 1), c.after)) return false;
            e.changes.push_back(std::move(c));
        }
    }
    return true;
}

Journal::Journal(SidePath path, LockPolicy policy) : where_(std::move(path)), path_(where_.path), policy_(policy) {}

Journal::~Journal() = default;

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

std::unique_ptr<Journal::Append> Journal::begin(LockWaiter *waiter) {
    open();
    return std::unique_ptr<Append>(new Append(*this, waiter));
}

Journal::Append::Append(Journal &journal, LockWaiter *waiter) : journal_(journal) {
    int fd = journal_.file_.fd();
    const std::string &path = journal_.path_;
    lock_ = std::make_unique<RangeLock>(fd, F_WRLCK, 0, 0, "the journal", journal_.policy_, waiter);
    struct stat st {};
    if (fstat(fd, &st) != 0) throw JournalError(path + ": " + std::strerror(errno));
    int64_t size = st.st_size;
    auto readRange = [&](int64_t from, int64_t to) {
        std::string bytes(static_cast<size_t>(to - from), '\0');
        if (pread(fd, bytes.data(), bytes.size(), from) != static_cast<ssize_t>(bytes.size()))
            throw JournalError(path + ": cannot read the journal: " + std::strerror(errno));
        return bytes;
    };
    // A tail without a line end was torn by a crash (ours or another
    // board's); it goes before anything follows it.
    if (size > 0 && readRange(size - 1, size)[0] != '\n') {
        int64_t whole = 0;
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
        size = whole;
    }
    // The next id exceeds every id in the tail read (a line edited by hand
    // may hold a smaller one than the lines before it), so no id is given twice.
    for (int64_t chunk = 65536;; chunk *= 4) {
        int64_t from = size > chunk ? size - chunk : 0;
        std::string tail = readRange(from, size);
        size_t first = 0;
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
    sizeBefore_ = end_ = size;
}

uint64_t Journal::Append::write(JournalEntry &entry) {
    entry.id = nextId_;
    if (entry.time == 0) entry.time = static_cast<int64_t>(std::time(nullptr));
    std::string line = journalLine(entry);
    int fd = journal_.file_.fd();
    if (::lseek(fd, static_cast<off_t>(end_), SEEK_SET) != static_cast<off_t>(end_) ||
        !writeAll(fd, line.data(), line.size()) || fileIo().fdatasync(fd) != 0) {
        int error = errno;
        if (::ftruncate(fd, sizeBefore_) == 0) ::fsync(fd);
        throw JournalError(journal_.path_ + ": cannot write the journal: " + std::strerror(error));
    }
    ++nextId_;
    end_ += static_cast<int64_t>(line.size());
    return entry.id;
}

void Journal::Append::drop() {
    int fd = journal_.file_.fd();
    if (::ftruncate(fd, sizeBefore_) == 0) ::fsync(fd);
}

Journal::Append::~Append() = default;

JournalReading Journal::read() const {
    JournalReading r;
    SideFile file = SideFile::open(where_, "journal", O_RDONLY, false);
    if (!file) return r;
    std::string all;
    char buffer[65536];
    for (ssize_t n; (n = ::read(file.fd(), buffer, sizeof buffer)) > 0;) all.append(buffer, static_cast<size_t>(n));
    file.close();
    size_t at = 0;
    int lineNo = 0;
    while (at < all.size()) {
        size_t end = all.find('\n', at);
        ++lineNo;
        if (end == std::string::npos) {
            r.problems.push_back("journal " + path_ + ": a torn entry at its end (" + std::to_string(all.size() - at) +
                                 " bytes, left by a crash) is ignored");
            break;
        }
        JournalEntry e;
        if (parseJournalLine(all.substr(at, end - at), e))
            r.entries.push_back(std::move(e));
        else
            r.problems.push_back("journal " + path_ + ": line " + std::to_string(lineNo) + " is damaged and ignored");
        at = end + 1;
    }
    return r;
}

}  // namespace board

#include "board/store/record_merge.h"

namespace board {

std::vector<std::string> describeEntry(const JournalEntry &e) {
    std::vector<std::string> out;
    for (const JournalChange &c : e.changes) {
        if (e.kind == "add") {
            const RecordField *name = fieldNamed("name");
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
            if (e.kind.size() > 4 && fromJournalWord(e.kind.substr(4), kept)) kept = " (kept in " + kept + ")";
            if (c.before.size() >= kMinRecordSize && c.after.empty())
                out.push_back("removed again, " + std::to_string(c.before.size()) + " bytes");
            else
                out.push_back("a partial record of " + std::to_string(c.before.size()) + " bytes removed" + kept);
            continue;
        }
        if (c.before.size() != c.after.size()) {
            out.push_back(regionName(nullptr, c.offset) + ": " + std::to_string(c.before.size()) + " -> " +
                          std::to_string(c.after.size()) + " bytes");
            continue;
        }
        const RecordField *f = c.offset < kInterpretedRecordSize ? fieldAt(c.offset) : nullptr;
        if (f && (f->offset != c.offset || f->size != c.before.size())) f = nullptr;
        out.push_back(describeChange(f, c.offset, reinterpret_cast<const unsigned char *>(c.before.data()),
                                     reinterpret_cast<const unsigned char *>(c.after.data()), c.before.size()));
    }
    return out;
}

}  // namespace board
