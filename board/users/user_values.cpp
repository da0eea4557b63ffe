/*
 * Converts between the raw bytes of a user record and the text people read and type. Reading goes
 * through writeValue, which valueText and appendValue wrap; writing goes through setValue, which
 * picks a setter by the field's kind. An edit word is first read by parseFieldEdit, which checks
 * what it can without a record, and then carried out by applyFieldEdit. A date is three bytes
 * (day, month, year byte) and is counted in days from 1900-01-01. A setter returns nothing on
 * success, or a phrase saying why not, and then leaves the record as it was.
 */
#include "board/users/user_values.h"

#include <cctype>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "board/base/cp437.h"
#include "board/users/moment_words.h"

namespace board {

std::string userCell(int index) { return std::to_string(index + 1); }
std::string usersCount(int n) { return std::to_string(n) + (n == 1 ? " user" : " users"); }
namespace {

// Days from 1970-01-01 of a civil date (Howard Hinnant's algorithm).
long daysFromCivil(long y, long m, long d) {
    // Years are counted from March, so that a leap day falls at the end of one: January and
    // February belong to the year before. 1900-01-01 becomes year 1899, era 4, year of era 299,
    // day of year 306, and so -25567.
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The year byte has three ranges: 0-49 is 2000-2049, 50-99 is 1950-1999, and 100-255 is 2050-2205.
// yearByte() is the inverse and must change along with it.
int fullYear(unsigned char y) { return y < 50 ? 2000 + y : y < 100 ? 1900 + y : 1950 + y; }

// Day `n` (days since 1900-01-01) as YYYY-MM-DD (Howard Hinnant's civil_from_days).
std::string isoDay(long n) {
    // Undoes daysFromCivil() after moving the start from 1900 to the algorithm's own. Day 0 gives
    // z = 693901, era 4, day of era 109513, year of era 299 and day of year 306, which is
    // 1900-01-01 again.
    long z = n + daysFromCivil(1900, 1, 1) + 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const long doe = z - era * 146097;
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    const long d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9;
    char text[64];
    std::snprintf(text, sizeof text, "%04ld-%02ld-%02ld", yoe + era * 400 + (m <= 2), m, d);
    return text;
}

// `month` must be 1 to 12, since it indexes the table; callers check it first.
int daysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// Leaves `y` alone and returns false for a year no byte can stand for. 1999 gives 99, 2049 gives
// 49 and 2050 gives 100, each of which fullYear() turns back.
bool yearByte(long year, unsigned char &y) {
    if (year >= 1950 && year <= 1999)
        y = static_cast<unsigned char>(year - 1900);
    else if (year >= 2000 && year <= 2049)
        y = static_cast<unsigned char>(year - 2000);
    else if (year >= 2050 && year <= 2205)
        y = static_cast<unsigned char>(year - 1950);
    else
        return false;
    return true;
}

std::optional<long long> wholeNumber(const std::string &text) {
    if (text.empty()) return std::nullopt;
    // strtoll sets errno on overflow but does not clear it, so an older error would make a good
    // number look bad.
    errno = 0;
    char *end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 10);
    // The whole text must be used up: "12x" stops at the x and is refused, and so is a text
    // without digits, where `end` stays at the start.
    if (errno != 0 || *end != 0) return std::nullopt;
    return v;
}

// Stops at the first zero byte or at the field's size, as a text may fill its field without an
// ending zero.
std::string currentText(const RecordField &f, const unsigned char *record) {
    const unsigned char *p = record + f.offset;
    size_t n = 0;
    while (n < f.size && p[n] != 0) ++n;
    return std::string(reinterpret_cast<const char *>(p), n);
}

}  // namespace

const std::vector<const RecordField *> &userFields() {
    // Built once, on the first call, in the table's order. Unnamed fields and recNo are left out,
    // so userFieldNamed() cannot find them and no edit word can reach them.
    static const std::vector<const RecordField *> fields = [] {
        std::vector<const RecordField *> v;
        for (const RecordField &f : kRecordFields)
            if (f.named && std::strcmp(f.name, "recNo") != 0) v.push_back(&f);
        return v;
    }();
    return fields;
}

const RecordField *userFieldNamed(const std::string &name) {
    std::string n = foldCase(name);
    // The short names are compared after folding, so they must be written here in lower case, as
    // must the names they stand for.
    if (n == "lastdate") n = "lastlogindate";
    if (n == "firstdate") n = "firstlogindate";
    if (n == "flags") n = "accessflags";
    for (const RecordField *f : userFields())
        if (foldCase(f->name) == n) return f;
    return nullptr;
}

bool inCalendar(const unsigned char *d) {
    if (d[0] == 0 && d[1] == 0 && d[2] == 0) return true;  // no date
    // The month is tested before daysInMonth() uses it as an index. The full year is needed for
    // the leap day: 29 February passes with year byte 0 (2000) but not with 150 (2100).
    return d[1] >= 1 && d[1] <= 12 && d[0] >= 1 && d[0] <= daysInMonth(fullYear(d[2]), d[1]);
}

// Days since 1900-01-01, or -1 for no date; no real date gives -1, as the year byte starts at
// 1950. A month outside 1-12 is moved to the nearest end, while a day too large runs on into the
// next month: 31 February 1999 counts as 3 March.
long dayNumber(const unsigned char *d) {
    if (d[0] == 0 && d[1] == 0 && d[2] == 0) return -1;
    long month = d[1] < 1 ? 1 : d[1] > 12 ? 12 : d[1];
    return daysFromCivil(fullYear(d[2]), month, d[0]) - daysFromCivil(1900, 1, 1);
}

long today() {
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    // The local calendar day, not the UTC one, on the same count as dayNumber(), so the two can be
    // subtracted.
    return daysFromCivil(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday) - daysFromCivil(1900, 1, 1);
}

// The words the editor shows for its coded fields; a value without one is
// written as its number, and both are read back.
struct CodedWords {
    // A coded field is known by its place in the record; a word's index in `words` is the number
    // stored for it, so the order of the lists is part of the file's format.
    uint16_t offset;
    const char *const *words;
    unsigned count;
};
const char *const kGenderWords[] = {"Unknown!", "Male", "Female"};
const char *const kLogLevelWords[] = {"Friend", "Normal", "Suspicious", "Dangerous"};
const CodedWords kCoded[] = {{field::gender.offset, kGenderWords, 3}, {field::logLevel.offset, kLogLevelWords, 4}};

const CodedWords *codedWords(const RecordField &f) {
    for (const CodedWords &c : kCoded)
        if (c.offset == f.offset) return &c;
    return nullptr;
}

// The coded field's number for `text` (a word, any case; "Unknown" for
// "Unknown!"), or -1 when it is none of them.
long codedNumber(const CodedWords &c, const std::string &text) {
    const std::string wanted = foldCase(text);
    for (unsigned i = 0; i < c.count; ++i) {
        std::string word = foldCase(c.words[i]);
        // Taking the last character off only when it is '!' lets "unknown" fit "Unknown!" and so
        // store 0.
        if (wanted == word || (word.back() == '!' && wanted == word.substr(0, word.size() - 1)))
            return static_cast<long>(i);
    }
    return -1;
}

std::string valueText(const RecordField &f, const unsigned char *record) {
    std::string s;
    appendValue(s, f, record, Quoting::None);
    return s;
}

// For each byte: does it need more than a copy (not printable ASCII), or
// quotes or escapes in a CSV or JSON text.
struct ByteKinds {
    // Two separate bits, so that or-ing the kinds of a text's bytes tells both things about it in
    // one pass.
    static constexpr unsigned char kNotPlain = 1, kSpecial = 2;
    unsigned char of[256];
    constexpr ByteKinds() : of() {
        for (int b = 0; b < 256; ++b)
            of[b] = static_cast<unsigned char>((b < 0x20 || b >= 0x7F ? kNotPlain : 0) |
                                               (b == '"' || b == ',' || b == '\\' ? kSpecial : 0));
    }
};
constexpr ByteKinds kByteKind;

// A number as digits; most of a record's are one digit, written directly.
inline char *writeNumber(char *p, long long n) {
    // The upper bound keeps '0' + n a single digit; anything else, negative numbers included, goes
    // to to_chars.
    if (n >= 0 && n < 10) {
        *p = static_cast<char>('0' + n);
        return p + 1;
    }
    return std::to_chars(p, p + 24, n).ptr;
}

// A text with bytes that need more than a copy: control and high bytes as
// their glyphs (never raw in a file), quotes doubled for CSV, escapes for
// JSON. Kept out of writeValue, which is left with the common cases.
[[gnu::noinline]] char *writeUncommonText(char *p, const unsigned char *v, size_t n, bool special, Quoting quoting) {
    // CSV gets quotes only when the text holds a quote, comma or backslash. Line breaks need none,
    // since control bytes are written as glyphs and no raw break reaches the row.
    const bool csvQuotes = quoting == Quoting::Csv && special;
    if (quoting == Quoting::Json || csvQuotes) *p++ = '"';
    for (size_t i = 0; i < n; ++i) {
        unsigned char b = v[i];
        if (b >= 0x20 && b < 0x7F) {
            // A quote inside the text becomes "" in CSV and \" in JSON; for a table it stays as it
            // is.
            if (b == '"' && quoting != Quoting::None) *p++ = quoting == Quoting::Csv ? '"' : '\\';
            if (b == '\\' && quoting == Quoting::Json) *p++ = '\\';
            *p++ = static_cast<char>(b);
        } else {
            for (const char *glyph = cp437ToUtf8(b); *glyph;) *p++ = *glyph++;
        }
    }
    if (quoting == Quoting::Json || csvQuotes) *p++ = '"';
    return p;
}

// Settings as their names joined by '+', highest bit last; bits without a
// name as bitN.
[[gnu::noinline]] char *writeSettings(char *p, uint32_t bits) {
    bool first = true;
    // bits & (bits - 1) clears the lowest set bit, the one just written, so the loop runs once for
    // each set bit.
    for (; bits != 0; bits &= bits - 1) {
        int bit = __builtin_ctz(bits);
        if (!first) *p++ = '+';
        first = false;
        // Bits below 21 index kSettingsBits directly, so its entries must stand in bit order. With
        // bits 0 and 21 set the result is the name of bit 0, then "+bit21".
        const char *name = bit < 21 ? kSettingsBits[bit].name : "bit";
        while (*name) *p++ = *name++;
        if (bit >= 21) p = writeNumber(p, bit);
    }
    return p;
}

// Writes the value at `p` (room for kMostValueBytes) and returns its end:
// plain pointer writes, since an export formats a whole file of them.
char *writeValue(char *p, const RecordField &f, const unsigned char *record, Quoting quoting) {
    const unsigned char *v = record + f.offset;
    const char quote = quoting == Quoting::Json ? '"' : 0;  // around texts, dates, flags and settings
    switch (f.kind) {
    case FieldKind::Text: {
        size_t n = 0;
        unsigned seen = 0;  // what kinds of byte the text holds: one table look-up each
        while (n < f.size && v[n] != 0) seen |= kByteKind.of[v[n++]];
        const bool special = seen & ByteKinds::kSpecial;
        // Quotes, commas and backslashes alone do not matter in a table, so such a text still
        // takes the plain copy when quoting is None.
        if ((seen & ByteKinds::kNotPlain) || (special && quoting != Quoting::None))
            return writeUncommonText(p, v, n, special, quoting);
        if (quote) *p++ = quote;
        std::memcpy(p, v, n);  // the common case: one copy
        p += n;
        if (quote) *p++ = quote;
        return p;
    }
    case FieldKind::U8:
    case FieldKind::U16: {
        const unsigned n = f.kind == FieldKind::U8 ? v[0] : loadLe16(v);
        // A number past the end of the word list falls through and is written as digits, without
        // quotes even in JSON: gender 2 gives "Female", gender 7 gives 7.
        if (const CodedWords *c = codedWords(f); c && n < c->count) {
            if (quote) *p++ = quote;
            const size_t length = std::strlen(c->words[n]);
            std::memcpy(p, c->words[n], length);
            p += length;
            if (quote) *p++ = quote;
            return p;
        }
        return writeNumber(p, n);
    }
    // The bytes load as unsigned, and the cast brings the sign back: 0xFFFF is written as -1, not
    // 65535.
    case FieldKind::I16: return writeNumber(p, static_cast<int16_t>(loadLe16(v)));
    case FieldKind::U32: return writeNumber(p, loadLe32(v));
    case FieldKind::I32: return writeNumber(p, static_cast<int32_t>(loadLe32(v)));
    case FieldKind::Date:
        if (quote) *p++ = quote;
        // No date is an empty text: nothing in CSV or a table, "" in JSON. setDate() reads the
        // empty text back as three zero bytes.
        if (v[0] || v[1] || v[2]) {
            int y = fullYear(v[2]);
            p[0] = static_cast<char>('0' + y / 1000);
            p[1] = static_cast<char>('0' + y / 100 % 10);
            p[2] = static_cast<char>('0' + y / 10 % 10);
            p[3] = static_cast<char>('0' + y % 10);
            p[4] = '-';
            // The second % 10 holds day and month to two digits whatever the byte, so the date
            // takes ten characters. The bytes 5, 3, 99 give 1999-03-05.
            p[5] = static_cast<char>('0' + v[1] / 10 % 10);
            p[6] = static_cast<char>('0' + v[1] % 10);
            p[7] = '-';
            p[8] = static_cast<char>('0' + v[0] / 10 % 10);
            p[9] = static_cast<char>('0' + v[0] % 10);
            p += 10;
        }
        if (quote) *p++ = quote;
        return p;
    case FieldKind::Flags:
        // Only the set bits, highest (A) first.
        if (quote) *p++ = quote;
        for (uint32_t bits = loadLe32(v); bits != 0;) {
            // Counts from the top, so bit 31 is index 0, the first letter. __builtin_clz is
            // undefined for 0, which the loop's condition keeps out.
            int i = __builtin_clz(bits);
            *p++ = flagAlphabet[i];
            bits &= ~(0x80000000u >> i);
        }
        if (quote) *p++ = quote;
        return p;
    case FieldKind::Settings:
        if (quote) *p++ = quote;
        p = writeSettings(p, loadLe32(v));
        if (quote) *p++ = quote;
        return p;
    // Raw bytes have no text form: nothing is written, and setValue() refuses to set them.
    case FieldKind::Bytes: return p;
    }
    return p;
}

void appendValue(std::string &out, const RecordField &f, const unsigned char *record, Quoting quoting) {
    // The buffer has the room writeValue() demands of its callers; it does not check for itself.
    char value[kMostValueBytes];
    out.append(value, writeValue(value, f, record, quoting));
}

namespace {

std::optional<std::string> setText(const RecordField &f, const std::string &text, unsigned char *record) {
    std::string bytes;
    if (!fromUtf8(text, bytes)) return "has a character the user file cannot hold";
    // One byte is kept for the ending zero. The length is that of the converted bytes, not of the
    // UTF-8 text, so an accented letter counts as one.
    if (bytes.size() + 1 > f.size)
        return "takes at most " + std::to_string(f.size - 1) + " characters, not " + std::to_string(bytes.size());
    if (bytes == currentText(f, record)) return std::nullopt;
    std::memcpy(record + f.offset, bytes.data(), bytes.size());
    // Readers stop at this zero; bytes of a longer old text after it are left as they were.
    record[f.offset + bytes.size()] = 0;
    return std::nullopt;
}

// Within the range numberRange() gives the field's kind.
std::optional<std::string> setNumber(const RecordField &f, const std::string &text, unsigned char *record) {
    // Taken without a test: setValue() must send only the number kinds here, for which
    // numberRange() has a value.
    const NumberRange range = *numberRange(f);
    auto v = wholeNumber(text);
    if (!v || *v < range.low || *v > range.high)
        return "takes a whole number from " + std::to_string(range.low) + " to " + std::to_string(range.high) +
            ", not \"" + text + "\"";
    // After the range test the casts lose nothing. A negative number is stored as its two's
    // complement: -1 in an I16 becomes 0xFFFF, which numberOf() reads as -1 again.
    unsigned char *p = record + f.offset;
    if (f.kind == FieldKind::U8)
        p[0] = static_cast<unsigned char>(*v);
    else if (f.kind == FieldKind::U16 || f.kind == FieldKind::I16)
        storeLe16(p, static_cast<uint16_t>(*v));
    else
        storeLe32(p, static_cast<uint32_t>(*v));
    return std::nullopt;
}

std::optional<std::string> setDate(const RecordField &f, const std::string &text, unsigned char *record) {
    unsigned char *p = record + f.offset;
    if (text.empty()) {
        p[0] = p[1] = p[2] = 0;
        return std::nullopt;
    }
    // today, today+90d, today-7d: a date counted from the day it is set.
    if (isTodayWord(text)) {
        const auto days = todayOffset(text);
        if (!days) return "takes today, today+Nd or today-Nd, not \"" + text + "\"";
        // The day goes round again as a written date, so the limits on the year hold for it too.
        return setDate(f, isoDay(today() + *days), record);
    }
    int y = 0, m = 0, d = 0;
    unsigned char yb = 0;
    if (!isoDateWord(text, y, m, d) || !yearByte(y, yb))
        return "takes a date as YYYY-MM-DD (1950-2205), or nothing, not \"" + text + "\"";
    const unsigned char date[3] = {static_cast<unsigned char>(d), static_cast<unsigned char>(m), yb};
    // A date outside the calendar is refused unless it is the one the
    // record holds already (an export read back in changes nothing).
    if (std::memcmp(date, p, 3) == 0) return std::nullopt;
    if (!inCalendar(date)) return "takes a date in the calendar, not \"" + text + "\"";
    std::memcpy(p, date, 3);
    return std::nullopt;
}

std::optional<std::string> setFlags(const RecordField &f, const std::string &text, unsigned char *record) {
    // The flags are gathered first and stored at the end, so a wrong character changes nothing.
    // The new set replaces the old one whole, and an empty text clears every flag.
    uint32_t bits = 0;
    for (char c : text) {
        if (c == '-' || c == ' ') continue;
        int position = flagPosition(std::toupper(static_cast<unsigned char>(c)));
        // Positions count from 1; 0 means the character is no flag.
        if (position == 0) return std::string("takes flag letters A-Z and 1-6, not '") + c + "'";
        bits |= flagMask(position);
    }
    storeLe32(record + f.offset, bits);
    return std::nullopt;
}

// Names joined by '+' (or ',' or blanks); bitN for a bit without one.
std::optional<std::string> setSettings(const RecordField &f, const std::string &text, unsigned char *record) {
    uint32_t bits = 0;
    // `at` may equal the size, which gives one last empty word; empty words are skipped, so
    // doubled or trailing separators do no harm and an empty text clears all settings.
    for (size_t at = 0; at <= text.size();) {
        size_t end = text.find_first_of("+, ", at);
        if (end == std::string::npos) end = text.size();
        std::string word = foldCase(text.substr(at, end - at));
        at = end + 1;
        if (word.empty()) continue;
        bool known = false;
        // The typed word is folded but the table's name is not, so a name in the table is found
        // only if it is in folded form itself.
        for (const SettingsBitName &b : kSettingsBits)
            if (word == b.name) bits |= b.mask, known = true;
        if (!known && word.rfind("bit", 0) == 0) {
            auto n = wholeNumber(word.substr(3));
            // The limit keeps the shift within 32 bits, and the unsigned 1 makes bit 31 valid too.
            // "bit21" sets 0x200000, the form writeSettings() gives an unnamed bit.
            if (n && *n >= 0 && *n < 32) bits |= uint32_t{1} << *n, known = true;
        }
        if (!known) return "has no setting \"" + word + "\"";
    }
    storeLe32(record + f.offset, bits);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> setValue(const RecordField &f, const std::string &text, unsigned char *record) {
    if (const CodedWords *c = codedWords(f)) {
        // A text that is none of the words goes on to the number setter, so for gender both "male"
        // and "1" store 1, and a value without a word can still be set.
        if (long n = codedNumber(*c, text); n >= 0) {
            if (f.kind == FieldKind::U8)
                record[f.offset] = static_cast<unsigned char>(n);
            else
                storeLe16(record + f.offset, static_cast<uint16_t>(n));
            return std::nullopt;
        }
    }
    switch (f.kind) {
    case FieldKind::Text: return setText(f, text, record);
    case FieldKind::U8:
    case FieldKind::U16:
    case FieldKind::I16:
    case FieldKind::U32:
    case FieldKind::I32: return setNumber(f, text, record);
    case FieldKind::Date: return setDate(f, text, record);
    case FieldKind::Flags: return setFlags(f, text, record);
    case FieldKind::Settings: return setSettings(f, text, record);
    case FieldKind::Bytes: break;
    }
    return "is not one the commands change";
}

std::string csvField(const std::string &text) {
    // Quotes are added only when a comma, quote or line break calls for them; inner quotes are
    // doubled, so a,"b" becomes "a,""b""".
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

std::string jsonString(const std::string &text) {
    std::string out = "\"";
    char buffer[8];
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
            out += buffer;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// No value means the kind is not a number, and parseFieldEdit() refuses += and -= on that ground.
std::optional<NumberRange> numberRange(const RecordField &f) {
    switch (f.kind) {
    case FieldKind::U8: return NumberRange{0, 255};
    case FieldKind::U16: return NumberRange{0, 65535};
    case FieldKind::I16: return NumberRange{-32768, 32767};
    case FieldKind::U32: return NumberRange{0, 4294967295LL};
    case FieldKind::I32: return NumberRange{-2147483648LL, 2147483647LL};
    default: return std::nullopt;
    }
}

// Gives 0 for a kind that is not a number, which looks the same as a stored 0; ask numberRange()
// first where the kind is not known.
long long numberOf(const RecordField &f, const unsigned char *record) {
    const unsigned char *v = record + f.offset;
    switch (f.kind) {
    case FieldKind::U8: return v[0];
    case FieldKind::U16: return loadLe16(v);
    case FieldKind::I16: return static_cast<int16_t>(loadLe16(v));
    case FieldKind::U32: return loadLe32(v);
    case FieldKind::I32: return static_cast<int32_t>(loadLe32(v));
    default: return 0;
    }
}

std::variant<FieldEdit, std::string> parseFieldEdit(const std::string &word) {
    // The first '=' divides the word, so a value may hold more of them. In "level+=5" the part
    // before it is "level+", whose last character picks Add and is then removed.
    const size_t eq = word.find('=');
    if (eq == std::string::npos || eq == 0) return std::string("is not FIELD=VALUE");
    FieldEdit e;
    std::string name = word.substr(0, eq);
    if (name.back() == '+' || name.back() == '-') {
        e.op = name.back() == '+' ? FieldEdit::Op::Add : FieldEdit::Op::Take;
        name.pop_back();
    }
    e.field = userFieldNamed(name);
    if (!e.field) return std::string("is not FIELD=VALUE with a field board users --help lists");
    e.value = word.substr(eq + 1);
    const bool bits = e.field->kind == FieldKind::Flags || e.field->kind == FieldKind::Settings;
    if (e.op == FieldEdit::Op::Set) {
        // "settings=+dontkill" would wipe every other setting: said, not done.
        if (bits && !e.value.empty() && (e.value[0] == '+' || e.value[0] == '-'))
            return std::string(e.field->name) + " takes " + e.value[0] + "= to " +
                (e.value[0] == '+' ? "add to it" : "take from it") + " (" + e.field->name + e.value[0] + "=" +
                e.value.substr(1) + "); = sets it whole";
        // The value is tried on a blank record, so a mistyped one is refused before any user is
        // touched.
        unsigned char probe[kMaxRecordSize] = {};
        if (auto why = setValue(*e.field, e.value, probe)) return std::string(e.field->name) + " " + *why;
        return e;
    }
    if (bits) {
        // The setter turns the letters or names into bits on a blank record; what it stored there
        // is the mask to add or take.
        unsigned char probe[kMaxRecordSize] = {};
        if (auto why = setValue(*e.field, e.value, probe)) return std::string(e.field->name) + " " + *why;
        e.bits = loadLe32(probe + e.field->offset);
        return e;
    }
    auto range = numberRange(*e.field);
    auto amount = range ? wholeNumber(e.value) : std::nullopt;
    if (!range) return std::string(e.field->name) + " takes no += or -= (flag sets, the settings and numbers do)";
    // A minus sign is refused because the operator already gives the direction. The upper limit is
    // the widest field's largest value, which keeps the sum in applyFieldEdit() far from overflow.
    if (!amount || *amount < 0 || *amount > 4294967295LL)
        return std::string(e.field->name) + " takes a whole number after += or -=, not \"" + e.value + "\"";
    e.amount = *amount;
    return e;
}

// Expects an edit parseFieldEdit() made, whose field is never null. On a failure the record keeps
// its old value.
std::optional<std::string> applyFieldEdit(const FieldEdit &e, unsigned char *record) {
    const RecordField &f = *e.field;
    if (e.op == FieldEdit::Op::Set) return setValue(f, e.value, record);
    unsigned char *p = record + f.offset;
    if (f.kind == FieldKind::Flags || f.kind == FieldKind::Settings) {
        const uint32_t now = loadLe32(p);
        // Add leaves bits already set alone, and Take clears only those in the mask, so running
        // the same edit twice changes nothing more.
        storeLe32(p, e.op == FieldEdit::Op::Add ? now | e.bits : now & ~e.bits);
        return std::nullopt;
    }
    const NumberRange range = *numberRange(f);
    // Worked out in long long, so a result outside the field is seen before it is stored: a U8 of
    // 250 with += 10 gives 260 and is refused, where the byte would have wrapped to 4.
    const long long now = numberOf(f, record), result = e.op == FieldEdit::Op::Add ? now + e.amount : now - e.amount;
    if (result < range.low || result > range.high)
        return std::string(f.name) + (e.op == FieldEdit::Op::Add ? "+=" : "-=") + e.value + " gives " +
            std::to_string(result) + "; " + f.name + " takes " + std::to_string(range.low) + " to " +
            std::to_string(range.high);
    return setValue(f, std::to_string(result), record);
}

// The words in the order of their stored numbers, or an empty list for a field that has none.
std::vector<std::string> codedFieldWords(const RecordField &field) {
    const CodedWords *c = codedWords(field);
    return c ? std::vector<std::string>(c->words, c->words + c->count) : std::vector<std::string>();
}

}  // namespace board
