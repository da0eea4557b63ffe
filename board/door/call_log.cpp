/*
 * Keeps a table of fixed size on disk: a head of counters, then 1,000 slots for calls and 200 for
 * refused connections. Changes go through withFile, which holds the exclusive lock while it parses
 * the head, lets a lambda alter it and write rows, and puts the head back last. An id taken from
 * the head picks its slot by remainder, so a new row replaces the oldest of its kind. read takes
 * it all in under a shared lock and sorts by id, since slots are not in order of age.
 */
#include "board/door/call_log.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "board/base/file_io.h"
#include "board/base/range_lock.h"
#include "board/door/escaped_word.h"

namespace board {

namespace {

// Part of the file's format: a change here shifts the rows of files already written, while their
// head would still read as version 1.
constexpr size_t kHeadBytes = 64, kRowBytes = 256;
constexpr int kSlots = CallLog::kMostCalls + CallLog::kMostRefused;

struct Head {
    uint64_t nextCall = 1, nextRefused = 1;
    long day = 0;  // YYYYMMDD, local
    int failed = 0;
};

long dayOf(int64_t t) {
    const time_t at = static_cast<time_t>(t);
    tm local{};
    localtime_r(&at, &local);
    return (local.tm_year + 1900L) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
}

// A word of a row: no blank or control in it, "-" for none.
// Empty as "-", so a lone "-" of its own is escaped.
std::string escaped(const std::string &text) {
    if (text.empty()) return "-";
    return text == "-" ? "%2D" : percentEscaped(text);
}

// A word a damaged line mangled is kept as it is.
std::string unescaped(const std::string &word) {
    if (word == "-") return "";
    return percentUnescaped(word).value_or(word);
}

// Cut or filled to width - 1 bytes, so the newline is always the last byte and the next slot is
// never touched.
std::string padded(std::string line, size_t width) {
    if (line.size() > width - 1) line.resize(width - 1);
    line.resize(width - 1, ' ');
    return line + "\n";
}

std::string headLine(const Head &h) {
    return padded("calls 1 " + std::to_string(h.nextCall) + " " + std::to_string(h.nextRefused) + " " +
                      std::to_string(h.day) + " " + std::to_string(h.failed),
                  kHeadBytes);
}

Head parseHead(const std::string &bytes) {
    Head h;
    std::istringstream in(bytes.substr(0, kHeadBytes));
    std::string word, version;
    if (in >> word >> version && word == "calls" && version == "1")
        in >> h.nextCall >> h.nextRefused >> h.day >> h.failed;
    // A stream stores 0 for a number it cannot parse; lifted to 1, because parseRow takes id 0 for
    // no row.
    h.nextCall = std::max<uint64_t>(h.nextCall, 1);
    h.nextRefused = std::max<uint64_t>(h.nextRefused, 1);
    return h;
}

std::string rowLine(const CallRow &r) {
    // The name last, cut first when a row is too long.
    std::string line = std::to_string(r.id) + " " + std::to_string(r.began) + " " + std::to_string(r.ended) + " " +
        std::to_string(r.node) + " " + std::to_string(r.pid) + " " + escaped(r.line) + " " + escaped(r.how) + " " +
        escaped(r.address) + " ";
    std::string name = escaped(r.name);
    if (line.size() + name.size() > kRowBytes - 1) {
        name.resize(kRowBytes - 1 > line.size() ? kRowBytes - 1 - line.size() : 0);
        // Never half an escape at the cut.
        const size_t percent = name.rfind('%');
        // A name cut to "ab%2" has its % at 2, and 2 + 3 > 4 drops it to "ab".
        if (percent != std::string::npos && percent + 3 > name.size()) name.resize(percent);
    }
    return padded(line + name, kRowBytes);
}

// The row's words, split at blanks: read 1,200 times a listing, so
// without a stream.
bool parseRow(std::string_view text, CallRow &r) {
    std::string_view words[9];
    size_t n = 0;
    for (size_t at = 0; n < 9;) {
        at = text.find_first_not_of(" \n", at);
        if (at == std::string_view::npos) break;
        const size_t end = std::min(text.find_first_of(" \n", at), text.size());
        words[n++] = text.substr(at, end - at);
        at = end;
    }
    // Eight words will do, as rowLine may have cut the name to nothing. A slot never written, a
    // gap of zero bytes, is one long word and fails here.
    if (n < 8) return false;
    auto number = [](std::string_view w, auto &into) {
        return std::from_chars(w.data(), w.data() + w.size(), into).ec == std::errc();
    };
    if (!number(words[0], r.id) || !number(words[1], r.began) || !number(words[2], r.ended) ||
        !number(words[3], r.node) || !number(words[4], r.pid) || r.id == 0)
        return false;
    r.line = unescaped(std::string(words[5]));
    r.how = unescaped(std::string(words[6]));
    r.address = unescaped(std::string(words[7]));
    r.name = n > 8 ? unescaped(std::string(words[8])) : "";
    return true;
}

// Slot 0 starts at byte 64; slot 1000, the first for refused connections, at 64 + 1000 * 256 =
// 256064.
off_t slotAt(int slot) { return static_cast<off_t>(kHeadBytes + static_cast<size_t>(slot) * kRowBytes); }

// Ids start at 1: id 1 goes to slot 0, 1000 to slot 999, and 1001 to slot 0 again.
int callSlot(uint64_t id) { return static_cast<int>((id - 1) % CallLog::kMostCalls); }
int refusedSlot(uint64_t id) { return CallLog::kMostCalls + static_cast<int>((id - 1) % CallLog::kMostRefused); }

// Changes the file under its lock: `change` gets the head and may write rows.
template <typename Change>
auto withFile(const SidePath &path, Change change) {
    SideFile file = SideFile::open(path, "call log", O_RDWR, true);
    RangeLock lock(file.fd(), F_WRLCK, 0, 0, "the call log");
    std::string head(kHeadBytes, '\0');
    const ssize_t n = ::pread(file.fd(), head.data(), head.size(), 0);
    Head h = parseHead(n > 0 ? head.substr(0, static_cast<size_t>(n)) : "");
    auto write = [&](off_t at, const std::string &bytes) {
        if (!writeAllAt(file.fd(), bytes.data(), bytes.size(), at))
            throw std::runtime_error(path.path + ": cannot write: " + std::strerror(errno));
    };
    // `auto` cannot hold void, so each change returns something, if only 0. When it throws, the
    // head on disk stays as it was and the id it took is given out again.
    auto result = change(h, write, file.fd());
    write(0, headLine(h));
    return result;
}

}  // namespace

CallLog::CallLog(const std::string &users) : path_(afterUsersName(users, ".calls")) {}

uint64_t CallLog::begin(CallRow row) {
    return withFile(path_, [&](Head &h, auto &write, int) {
        row.id = h.nextCall++;
        row.refused = false;
        write(slotAt(callSlot(row.id)), rowLine(row));
        return row.id;
    });
}

void CallLog::end(uint64_t id, const std::string &how, int64_t at) {
    withFile(path_, [&](Head &, auto &write, int fd) {
        // Call 5 sits in slot 4; once call 1005 has begun, the row there no longer carries id 5
        // and is left alone.
        std::string text(kRowBytes, '\0');
        CallRow row;
        if (::pread(fd, text.data(), text.size(), slotAt(callSlot(id))) != static_cast<ssize_t>(text.size()) ||
            !parseRow(text, row) || row.id != id)
            return 0;  // written over by a newer call meanwhile
        row.ended = at;
        row.how = how;
        // The row is built anew from its parsed words, so a longer `how` may cost the name its
        // last bytes.
        write(slotAt(callSlot(id)), rowLine(row));
        return 0;
    });
}

void CallLog::refused(CallRow row) {
    withFile(path_, [&](Head &h, auto &write, int) {
        row.id = h.nextRefused++;
        row.refused = true;
        write(slotAt(refusedSlot(row.id)), rowLine(row));
        return 0;
    });
}

void CallLog::countFailure(int64_t now) {
    withFile(path_, [&](Head &h, auto &, int) {
        const long today = dayOf(now);
        // Nothing resets the count at midnight: the first failure of a new day does, and read
        // ignores a count from another day.
        if (h.day != today) h.day = today, h.failed = 0;
        ++h.failed;
        return 0;
    });
}

CallLog::Reading CallLog::read(int64_t now) const {
    Reading r;
    SideFile file = SideFile::open(path_, "call log", O_RDONLY, false);
    if (!file) return r;
    r.served = true;
    RangeLock lock(file.fd(), F_RDLCK, 0, 0, "the call log");
    std::string bytes(kHeadBytes + kSlots * kRowBytes, '\0');
    const ssize_t n = ::pread(file.fd(), bytes.data(), bytes.size(), 0);
    if (n < 0) throw std::runtime_error(path_.path + ": cannot read: " + std::strerror(errno));
    bytes.resize(static_cast<size_t>(n));
    const Head h = parseHead(bytes);
    if (h.day == dayOf(now)) r.failedToday = h.failed;
    for (int slot = 0; slot < kSlots; ++slot) {
        const size_t at = kHeadBytes + static_cast<size_t>(slot) * kRowBytes;
        CallRow row;
        // The file ends after the highest slot written so far, so later slots may lie beyond what
        // was read.
        if (at + kRowBytes > bytes.size() || !parseRow(std::string_view(bytes).substr(at, kRowBytes), row)) continue;
        row.refused = slot >= kMostCalls;
        (row.refused ? r.refused : r.calls).push_back(std::move(row));
    }
    for (auto *rows : {&r.calls, &r.refused})
        std::sort(rows->begin(), rows->end(), [](const CallRow &a, const CallRow &b) { return a.id > b.id; });
    return r;
}

std::string CallLog::endWords(const CallRow &row) {
    if (row.ended == 0) {
        // Signal 0 is not delivered, it only asks whether the process exists; EPERM means it does,
        // under another user. A pid of 0 or less would address process groups.
        const bool alive = row.pid > 0 && (::kill(row.pid, 0) == 0 || errno == EPERM);
        return alive ? "on now" : "ended unknown";
    }
    std::string words = row.how;
    std::replace(words.begin(), words.end(), '-', ' ');
    return words;
}

}  // namespace board
