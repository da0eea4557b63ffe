/*
 * Turns journal entries into checksummed lines of text and back. To write, appendJournalLine has
 * appendBody set down the words and then adds their CRC-32 as eight hex digits. To read,
 * parseJournalLine first has checkedBody compare the checksum, then splits the body with Words and
 * decodes the changes, joining an add's runs into the whole record. Blanks, commas and colons
 * separate the fields, so both directions must agree on the escapes that keep them out of names.
 * Nothing is kept between calls but the constant CRC tables.
 */
#include "board/journal/journal_line.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <sstream>

namespace board {
namespace {

// CRC-32 (the zlib polynomial), eight bytes a step: a batch of entries and
// every reading of a long journal checksum megabytes.
struct CrcTables {
    // t[0] is the usual table for one byte; t[k][i] is the effect of byte i with k zero bytes
    // after it, which lets eight lookups be combined with xor.
    uint32_t t[8][256];
    CrcTables() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][i] = c;
        }
        // Needs t[0] complete, since it is looked up here at places other than i.
        for (uint32_t i = 0; i < 256; ++i)
            for (int k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
};

uint32_t crc32(std::string_view s) {
    // Built at the first call; the language makes that happen once even when several reading
    // threads arrive together.
    static const CrcTables tables;
    const auto &t = tables.t;
    uint32_t c = 0xFFFFFFFFu;
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    size_t n = s.size();
    for (; n >= 8; p += 8, n -= 8) {
        // The running value is mixed into the first four bytes, lowest byte first whatever the
        // machine's byte order. p[3] is cast because shifting it by 24 could reach the sign bit of
        // an int.
        const uint32_t a = c ^ (p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
        // The first byte has seven more after it in this step and so takes t[7], the last has none
        // and takes t[0].
        c = t[7][a & 0xFF] ^ t[6][a >> 8 & 0xFF] ^ t[5][a >> 16 & 0xFF] ^ t[4][a >> 24] ^ t[3][p[4]] ^ t[2][p[5]] ^
            t[1][p[6]] ^ t[0][p[7]];
    }
    // The up to seven bytes left over: nine bytes make one step above and one here.
    for (; n > 0; --n) c = t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

constexpr char kDigits[] = "0123456789abcdef";
constexpr char kCapitalDigits[] = "0123456789ABCDEF";

// No bytes are written as "-", so that a field is never empty; the bytes 0A FF become "0aff".
void appendHex(std::string &out, std::string_view bytes) {
    if (bytes.empty()) {
        out += '-';
        return;
    }
    const size_t at = out.size();
    out.resize(at + bytes.size() * 2);
    char *p = out.data() + at;
    for (unsigned char b : bytes) {
        *p++ = kDigits[b >> 4];
        *p++ = kDigits[b & 15];
    }
}

int nibble(char c) {
    return c >= '0' && c <= '9' ? c - '0'
        : c >= 'a' && c <= 'f'  ? c - 'a' + 10
        : c >= 'A' && c <= 'F'  ? c - 'A' + 10
                                : -1;
}

// Takes capital digits too, though appendHex writes small ones. An odd count or a foreign
// character fails, and `out` may then be partly filled.
bool unhex(std::string_view text, std::string &out) {
    out.clear();
    if (text == "-") return true;
    if (text.size() % 2) return false;
    out.resize(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = nibble(text[i]), low = nibble(text[i + 1]);
        if (high < 0 || low < 0) return false;
        out[i / 2] = static_cast<char>(high << 4 | low);
    }
    return true;
}

// Blanks would split the word, and colons would break a KIND that holds one, so these are escaped
// with "%" itself: "a b" becomes "a%20b". A lone "%" stands for the empty text and cannot be
// mistaken, as a real percent sign is written "%25".
void appendWord(std::string &out, const std::string &s) {
    if (s.empty()) {
        out += '%';
        return;
    }
    // Unsigned, so that bytes from 0x80 up are escaped and their upper half stays a valid place in
    // the digits.
    for (unsigned char c : s) {
        if (c <= 0x20 || c >= 0x7F || c == '%' || c == ',' || c == ':') {
            out += '%';
            out += kCapitalDigits[c >> 4];
            out += kCapitalDigits[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
}

bool decodeWord(std::string_view s, std::string &out) {
    out.clear();
    if (s == "%") return true;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        // Both digits must be there: in "a%2" the sign is at 1 and 1 + 2 reaches the size 3, so it
        // fails.
        if (i + 2 >= s.size()) return false;
        const int high = nibble(s[i + 1]), low = nibble(s[i + 2]);
        if (high < 0 || low < 0) return false;
        out += static_cast<char>(high << 4 | low);
        i += 2;
    }
    return true;
}

template <typename T>
void appendNumber(std::string &out, T n) {
    // Room for any 64-bit number, which takes at most 20 characters with its sign.
    char buffer[24];
    out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, n).ptr);
}

// A new record is mostly zeros, so an add is written as the runs of it that
// are not, in the form every board already reads (OFFSET:-:AFTER,...), and
// read back as the whole record. So that a board of before this form names
// the user and shows nothing else as a name, the first run holds the name
// whole and no later run is as long as the name's end; the last run ends
// where the record does, which tells its size.
constexpr size_t kNamedPart = 40;  // the record number and the name
constexpr size_t kLongestLaterRun = kNamedPart - 1;
constexpr size_t kZerosKeptInRun = 4;  // cheaper than starting a new run

// A record of up to kNamedPart bytes is written as an ordinary change; a longer one leaves at
// least one byte after the first run's least length.
bool isWholeAdd(const JournalEntry &e) {
    return e.kind == "add" && e.changes.size() == 1 && e.changes[0].offset == 0 && e.changes[0].before.empty() &&
        e.changes[0].after.size() > kNamedPart;
}

void appendRun(std::string &out, const std::string &record, size_t from, size_t to) {
    if (from != 0) out += ',';
    appendNumber(out, from);
    out += ":-:";
    appendHex(out, std::string_view(record).substr(from, to - from));
}

void appendAddedRuns(std::string &out, const std::string &record) {
    const size_t n = record.size();
    auto nonZeroFrom = [&](size_t i) {
        while (i < n && record[i] == 0) ++i;
        return i;
    };
    // The end of the run from `i`: up to a longer stretch of zeros than is
    // worth writing, or `limit`.
    auto runEnd = [&](size_t i, size_t limit) {
        // `end` moves only past bytes that are not zero, so zeros at the end of a run are left
        // out. A gap of 4 zeros is kept when more follows before `limit`; a gap of 5 ends the run.
        size_t end = i;
        while (i < limit) {
            if (record[i] != 0) {
                end = ++i;
                continue;
            }
            size_t zeros = i;
            while (zeros < limit && record[zeros] == 0) ++zeros;
            if (zeros - i > kZerosKeptInRun || zeros == limit) break;
            i = zeros;
        }
        return end;
    };
    // The first run takes at least 40 bytes, zeros included. For a record of 100 bytes with zeros
    // at 50-59 and from 62 on, and no others, the runs are 0-49, 60-61 and then byte 99 alone.
    size_t end = std::max(kNamedPart, runEnd(kNamedPart, n));
    appendRun(out, record, 0, end);
    for (size_t at = nonZeroFrom(end); at < n; at = nonZeroFrom(end)) {
        end = runEnd(at, std::min(n, at + kLongestLaterRun));
        appendRun(out, record, at, end);
    }
    // Only zeros are left here, so one zero byte at the last place is enough to keep the record's
    // size.
    if (end < n) appendRun(out, record, n - 1, n);
}

// Back from runs to the whole record: ascending, apart, none with a before.
bool joinAddedRuns(std::vector<JournalChange> &changes) {
    if (changes.size() == 1 && changes[0].offset == 0) return true;  // written whole
    std::string record;
    for (const JournalChange &c : changes) {
        if (!c.before.empty() || c.after.empty() || c.offset < record.size() || (record.empty() && c.offset != 0))
            return false;
        // Fills the gap between runs with zeros: after runs at 0 (50 bytes) and 60 (2 bytes), a
        // run at 99 first grows the record from 62 to 99.
        record.resize(c.offset);
        record += c.after;
    }
    changes.assign(1, JournalChange{0, std::string(), std::move(record)});
    return true;
}

void appendBody(std::string &out, const JournalEntry &e) {
    appendNumber(out, e.id);
    out += ' ';
    appendNumber(out, e.time);
    out += ' ';
    appendNumber(out, e.pid);
    out += ' ';
    appendNumber(out, e.node);
    out += ' ';
    // Written without escaping, so the kind must already be one word; beginKind sees to that for a
    // verb.
    out += e.kind;
    out += ' ';
    appendNumber(out, e.index);
    out += ' ';
    appendWord(out, e.who);
    out += ' ';
    if (e.changes.empty()) out += '-';
    if (isWholeAdd(e)) {
        appendAddedRuns(out, e.changes[0].after);
        return;
    }
    bool first = true;
    for (const JournalChange &c : e.changes) {
        if (!first) out += ',';
        first = false;
        appendNumber(out, c.offset);
        out += ':';
        appendHex(out, c.before);
        out += ':';
        appendHex(out, c.after);
    }
}

// A line's body, the part its checksum covers, when the checksum holds.
std::optional<std::string_view> checkedBody(std::string_view line) {
    const size_t cut = line.rfind(' ');
    // A blank and eight digits make 9. The checksum covers the body without that blank, as
    // appendJournalLine computes it.
    if (cut == std::string_view::npos || line.size() - cut != 9) return std::nullopt;
    const uint32_t crc = crc32(line.substr(0, cut));
    // Compares digit by digit from the highest, so only small letters and all eight places match.
    for (int k = 0; k < 8; ++k)
        if (line[cut + 1 + static_cast<size_t>(k)] != kDigits[crc >> (28 - 4 * k) & 15]) return std::nullopt;
    return line.substr(0, cut);
}

// The words of a body, split at blanks (runs of them, as a stream reads).
class Words {
  public:
    explicit Words(std::string_view s) : s_(s) {}
    bool next(std::string_view &word) {
        while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t')) ++at_;
        if (at_ >= s_.size()) return false;
        const size_t start = at_;
        while (at_ < s_.size() && s_[at_] != ' ' && s_[at_] != '\t') ++at_;
        word = s_.substr(start, at_ - start);
        return true;
    }

  private:
    std::string_view s_;
    size_t at_ = 0;
};

template <typename T>
bool numberWord(Words &words, T &out) {
    std::string_view w;
    if (!words.next(w)) return false;
    // from_chars refuses a leading "+", which a stream would take.
    if (!w.empty() && w[0] == '+') w.remove_prefix(1);
    auto [end, error] = std::from_chars(w.data(), w.data() + w.size(), out);
    // The whole word must be the number: "12x" fails, and so does one too large for T.
    return error == std::errc() && end == w.data() + w.size();
}

}  // namespace

std::string journalWord(const std::string &text) {
    std::string out;
    appendWord(out, text);
    return out;
}

bool fromJournalWord(const std::string &word, std::string &text) { return decodeWord(word, text); }

void appendJournalLine(std::string &out, const JournalEntry &e) {
    // `out` may already hold other lines; the checksum must cover this one alone.
    const size_t start = out.size();
    appendBody(out, e);
    const uint32_t crc = crc32(std::string_view(out).substr(start));
    out += ' ';
    for (int k = 0; k < 8; ++k) out += kDigits[crc >> (28 - 4 * k) & 15];
    out += '\n';
}

std::string journalLine(const JournalEntry &e) {
    std::string line;
    appendJournalLine(line, e);
    return line;
}

// On false `e` may be half filled with this line's values, so a caller must not use it.
bool parseJournalLine(std::string_view line, JournalEntry &e) {
    auto body = checkedBody(line);
    if (!body) return false;
    Words words(*body);
    long long id = 0, time = 0;
    std::string_view kind, who, changes, rest;
    // The body must have exactly eight words. A ninth, or an id of 0 or less, makes the line
    // damaged even when its checksum holds.
    if (!numberWord(words, id) || !numberWord(words, time) || !numberWord(words, e.pid) || !numberWord(words, e.node) ||
        !words.next(kind) || !numberWord(words, e.index) || !words.next(who) || !words.next(changes) ||
        words.next(rest) || id <= 0)
        return false;
    e.id = static_cast<uint64_t>(id);
    e.time = time;
    e.kind = kind;
    if (!decodeWord(who, e.who)) return false;
    // The caller may pass the same entry for line after line, so the last one's changes must go.
    e.changes.clear();
    if (changes == "-") return true;
    // `<=` lets a comma at the very end give one more, empty part, which has no colon and fails.
    for (size_t at = 0; at <= changes.size();) {
        size_t comma = changes.find(',', at);
        if (comma == std::string_view::npos) comma = changes.size();
        const std::string_view part = changes.substr(at, comma - at);
        at = comma + 1;
        // In "12:00ff:-" the colons are at 2 and 7: offset 12, before the four digits between
        // them, after no bytes. A third colon would land in the middle part and fail in unhex.
        const size_t a = part.find(':'), z = part.rfind(':');
        if (a == std::string_view::npos || a == z) return false;
        JournalChange c;
        unsigned long offset = 0;
        auto [end, error] = std::from_chars(part.data(), part.data() + a, offset);
        // The bound also limits how far joinAddedRuns can be made to stretch a record with zeros.
        if (error != std::errc() || end != part.data() + a || a == 0 || offset > 0xFFFF) return false;
        c.offset = static_cast<uint32_t>(offset);
        if (!unhex(part.substr(a + 1, z - a - 1), c.before) || !unhex(part.substr(z + 1), c.after)) return false;
        e.changes.push_back(std::move(c));
        if (comma == changes.size()) break;
    }
    // Only an add is joined; for other kinds the changes stay as separate pieces.
    return e.kind != "add" || e.changes.empty() || joinAddedRuns(e.changes);
}

uint64_t checkedLineId(std::string_view line) {
    auto body = checkedBody(line);
    if (!body) return 0;
    // Its first word read as the whole reading reads it, so that the next id
    // is past every entry any reader sees.
    Words words(*body);
    long long id = 0;
    std::string_view second;
    // A second word is asked for, so a body that is a number and nothing more gives no id.
    if (!numberWord(words, id) || !words.next(second) || id <= 0) return 0;
    return static_cast<uint64_t>(id);
}

bool lineIndexIs(std::string_view line, int32_t index) {
    // One pass to the sixth word: ID TIME PID NODE KIND INDEX ...
    const char *p = line.data(), *end = p + line.size();
    // Counts single blanks, as appendBody writes them, and leaves `p` just after the fifth.
    for (int spaces = 0; spaces < 5; ++p) {
        if (p == end) return false;
        spaces += *p == ' ';
    }
    const bool negative = p < end && *p == '-';
    if (negative) ++p;
    int32_t v = 0;
    const char *digits = p;
    while (p < end && *p >= '0' && *p <= '9' && p - digits < 9) v = v * 10 + (*p++ - '0');
    return p != digits && p < end && *p == ' ' && (negative ? -v : v) == index;
}

std::string beginKind(const std::string &verb, int planned) {
    return "begin:" + journalWord(verb) + ":" + std::to_string(planned);
}

std::string endKind(uint64_t begin) { return "end:" + std::to_string(begin); }

// `planned` may already be overwritten when this gives false.
bool parseBeginKind(const std::string &kind, std::string &verb, int &planned) {
    if (kind.rfind("begin:", 0) != 0) return false;
    const size_t colon = kind.rfind(':');
    // The colon of "begin:" is at 5, so a last colon there means the count is missing. In
    // "begin:cut:12" it is at 9, and the verb is the three characters from 6.
    if (colon <= 5) return false;
    auto [end, error] = std::from_chars(kind.data() + colon + 1, kind.data() + kind.size(), planned);
    return error == std::errc() && end == kind.data() + kind.size() && planned >= 0 &&
        fromJournalWord(kind.substr(6, colon - 6), verb);
}

bool parseEndKind(const std::string &kind, uint64_t &begin) {
    if (kind.rfind("end:", 0) != 0) return false;
    auto [end, error] = std::from_chars(kind.data() + 4, kind.data() + kind.size(), begin);
    // An id of 0 is refused, as operationOf uses 0 for no operation.
    return error == std::errc() && end == kind.data() + kind.size() && begin > 0;
}

std::optional<std::vector<IdRange>> parseIdRanges(const std::string &text) {
    std::vector<IdRange> ranges;
    auto number = [](const std::string &t, uint64_t &out) {
        // Eighteen digits always fit in 64 bits, so stoull cannot throw. A second dash, as in
        // "1-2-3", fails here as a character that is no digit.
        if (t.empty() || t.size() > 18 || t.find_first_not_of("0123456789") != std::string::npos) return false;
        out = std::stoull(t);
        return out > 0;
    };
    std::stringstream in(text);
    // An empty piece, as in "12,,13", makes the whole text fail, but getline gives no piece after
    // a last comma, so "12," reads as "12". The ranges keep the order typed and may overlap.
    for (std::string piece; std::getline(in, piece, ',');) {
        const size_t dash = piece.find('-');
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
        // `j` ends on the last id of the run: 3001, 3002, 3004 give "3001-3002,3004". An id given
        // twice does not continue a run and is written twice.
        size_t j = i;
        while (j + 1 < ids.size() && ids[j + 1] == ids[j] + 1) ++j;
        text += (text.empty() ? "" : ",") + std::to_string(ids[i]);
        if (j > i) text += "-" + std::to_string(ids[j]);
        i = j + 1;
    }
    return text;
}

}  // namespace board
