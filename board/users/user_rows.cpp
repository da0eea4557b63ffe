/*
 * Turns records into table cells, CSV lines or JSON objects, and reads CSV or JSON files back as
 * rows of names and values. For output, columnsFor picks the columns, withJsonLeads must fill in
 * their prefixes before jsonRow uses them, and the row writers ask OutputBuffer for room, write
 * through a bare pointer and hand its end back with done. For input, the ImportReader constructor
 * picks the format from the first bytes, and next then calls nextCsv or nextJson, which both take
 * their bytes through peek and get. They share the buffer position, line number, row byte count
 * and error text; after the end or a fault, next keeps returning false.
 */
#include "board/users/user_rows.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <charconv>
#include <cstring>
#include <sstream>
#include <unordered_set>

#include "board/users/user_values.h"

namespace board {

// The user number's column, which no field of the record holds; named
// without regard to case, as the fields are.
bool isUserNumber(const std::string &name) { return foldCase(name) == "user"; }

std::vector<Column> withJsonLeads(std::vector<Column> columns) {
    // The comma belongs to the lead, so that jsonRow needs no test for the first column: user and
    // level get `"user": ` and `, "level": `.
    for (size_t i = 0; i < columns.size(); ++i) columns[i].jsonLead = (i ? ", \"" : "\"") + columns[i].name + "\": ";
    return columns;
}

std::vector<Column> columnsFor(const std::string &list, bool secrets, bool everything, std::string &error) {
    // The user number comes first whatever the list says, which is why the loop below skips a
    // "user" named in it.
    std::vector<Column> columns{{nullptr, "user", ""}};
    auto add = [&](const RecordField *f) {
        // Without `secrets` an export leaves the password out silently; a list that names it is
        // refused further down instead.
        if (!secrets && std::strcmp(f->name, "password") == 0) return;
        columns.push_back({f, f->name, ""});
    };
    if (everything) {
        for (const RecordField *f : userFields()) add(f);
        return columns;
    }
    columns.push_back({nullptr, "deleted", "", true});
    std::string wanted = list.empty() ? "name,alias,level,city,lastLoginDate" : list;
    std::stringstream in(wanted);
    for (std::string name; std::getline(in, name, ',');) {
        if (isUserNumber(name)) continue;
        const RecordField *f = userFieldNamed(name);
        if (!f) {
            error = "there is no field \"" + name + "\" (board users --help lists them)";
            return {};
        }
        if (std::strcmp(f->name, "password") == 0 && !secrets) {
            error = "the password column needs --with-secrets";
            return {};
        }
        // The heading is the field table's spelling, not the one typed: lastDate in the list gives
        // a column headed lastLoginDate. A name given twice gives two columns.
        columns.push_back({f, f->name, ""});
    }
    return columns;
}

// A cell's text as the table shows it, written at `at` (room for
// kMostValueBytes); returns the end.
bool isDeleted(const unsigned char *record) {
    return (loadLe32(record + field::settings.offset) & settingsBit::deleted) != 0;
}

char *writeCell(char *at, const Column &c, const unsigned char *record, int index) {
    if (c.field) return writeValue(at, *c.field, record, Quoting::None);
    if (c.deleted) {
        if (isDeleted(record)) *at++ = 'D';
        return at;
    }
    // Records count from 0 and users from 1. An int takes at most 11 characters, so 16 is room
    // enough.
    return std::to_chars(at, at + 16, index + 1).ptr;
}

// One record as a CSV line or a JSON object.
// Room is asked for a value at a time: a row seldom needs a thousandth of
// what its values could take at most.
void csvRow(OutputBuffer &out, const std::vector<Column> &columns, const unsigned char *record, int index) {
    // The 3 spare bytes are the comma before a value and the \r\n after the last one, which is
    // written without asking for room again.
    char *p = out.room(kMostValueBytes + 3);
    for (size_t i = 0; i < columns.size(); ++i) {
        if (i) {
            // What is written so far must be handed over before more room is asked for, and p
            // taken anew from the answer.
            out.done(p);
            p = out.room(kMostValueBytes + 3);
            *p++ = ',';
        }
        if (columns[i].field)
            p = writeValue(p, *columns[i].field, record, Quoting::Csv);
        else if (columns[i].deleted)
            p = isDeleted(record) ? std::copy_n("yes", 3, p) : p;
        else
            p = std::to_chars(p, p + 16, index + 1).ptr;
    }
    *p++ = '\r';
    *p++ = '\n';
    out.done(p);
}
void csvHeader(OutputBuffer &out, const std::vector<Column> &columns) {
    std::string header;
    for (size_t i = 0; i < columns.size(); ++i) header += (i ? "," : "") + columns[i].name;
    out.put(header + "\r\n");
}
// Written as if another row came before it, its comma first: whoever writes
// the first row of the file drops that comma.
void jsonRow(OutputBuffer &out, const std::vector<Column> &columns, const unsigned char *record, int index) {
    // Holds the five bytes of the opening, and the closing brace too should there be no columns.
    char *p = out.room(16);
    auto put = [&](std::string_view text) {
        std::memcpy(p, text.data(), text.size());
        p += text.size();
    };
    put(",\n  {");
    for (size_t i = 0; i < columns.size(); ++i) {
        out.done(p);
        // Room for the lead, the longest value and the closing brace that follows the last column;
        // put itself checks nothing.
        p = out.room(columns[i].jsonLead.size() + kMostValueBytes + 2);
        put(columns[i].jsonLead);
        if (columns[i].field)
            p = writeValue(p, *columns[i].field, record, Quoting::Json);
        else if (columns[i].deleted)
            p = isDeleted(record) ? std::copy_n("true", 4, p) : std::copy_n("false", 5, p);
        else
            p = std::to_chars(p, p + 16, index + 1).ptr;
    }
    *p++ = '}';
    out.done(p);
}

// Reads from the file at once, so a read error or a broken byte-order mark is already in error()
// before the first next().
ImportReader::ImportReader(int fd) : fd_(fd), buffer_(65536) {
    // Spreadsheets save UTF-8 with a byte-order mark in front.
    if (peek() == 0xEF) {
        get();
        if (get() != 0xBB || get() != 0xBF) {
            fail("the file starts with a byte that is no text");
            done_ = true;
        }
    }
    while (peek() >= 0 && std::strchr(" \t\r\n", peek())) get();
    // A lone { counts as JSON although nextJson wants a list, so such a file is told that a [ is
    // expected and is not taken for a CSV header.
    json_ = peek() == '[' || peek() == '{';
}

// The next byte as 0 to 255 without consuming it, or -1 at the end. The buffer is refilled only
// once it is used up, and eof_ keeps later calls from reading again after an end or an error.
int ImportReader::peek() {
    if (at_ == end_) {
        if (eof_) return -1;
        ssize_t n;
        // A signal can interrupt the read before any byte has come; that is no fault, so it is
        // tried again.
        do n = ::read(fd_, buffer_.data(), buffer_.size());
        while (n < 0 && errno == EINTR);
        if (n <= 0) {
            // Callers see only -1, as at a normal end. The text kept here tells the two apart, and
            // fail() does not overwrite it.
            if (n < 0) error_ = std::string("cannot read the file: ") + std::strerror(errno);
            eof_ = true;
            return -1;
        }
        at_ = 0;
        end_ = static_cast<size_t>(n);
    }
    // Without the cast a byte 0xFF could come out as -1 and pass for the end of the file.
    return static_cast<unsigned char>(buffer_[at_]);
}

// Bytes are consumed only here, which keeps line_ and rowBytes_ right. Lines are counted by \n
// alone, so \r\n counts once.
int ImportReader::get() {
    int c = peek();
    if (c < 0) return c;
    ++at_;
    ++rowBytes_;
    if (c == '\n') ++line_;
    return c;
}

namespace {

// What a column or key names, so that two that name one field are told:
// "City" and "city", "lastDate" and "lastLoginDate".
std::string columnOf(const std::string &name) {
    if (isUserNumber(name)) return "user";
    if (const RecordField *f = userFieldNamed(name)) return f->name;
    // Names that are no field are compared too, so "Foo" and "foo" are one column named twice.
    return foldCase(name);
}

// The first of `names` that names what one before it does, or null.
const std::string *namedTwice(const std::vector<std::string> &names) {
    std::unordered_set<std::string> seen;
    for (const std::string &n : names)
        if (!seen.insert(columnOf(n)).second) return &n;
    return nullptr;
}

}  // namespace

bool ImportReader::fail(const std::string &what) {
    // The first fault is kept, since later ones may only follow from it. The result is false so
    // that callers can return fail(...) directly.
    if (error_.empty()) error_ = "line " + std::to_string(line_) + ": " + what;
    done_ = true;
    return false;
}

bool ImportReader::next(ImportRow &row) {
    if (done_ || !error_.empty()) return false;
    // The byte limit is per call: the first CSV call counts the header and the first row together.
    rowBytes_ = 0;
    row.values.clear();
    bool got = json_ ? nextJson(row) : nextCsv(row);
    if (!got) done_ = true;
    // A read error in the middle of a last CSV line looks like its end, and csvRecord then returns
    // the part it has. The check of error_ keeps that cut row from being imported.
    return got && error_.empty();
}

// One CSV record; false at the end of the file (or a fault).
bool ImportReader::csvRecord(std::vector<std::string> &fields, int &line) {
    fields.clear();
    std::string field;
    bool quoted = false, any = false;
    for (;;) {
        // Taken again after each blank line, so it ends as the line where the record starts, even
        // when quoted values run over several lines.
        line = line_;
        int c = peek();
        if (c < 0) return false;
        if (c == '\n' || c == '\r') {
            get();
            continue;  // blank lines between records
        }
        break;
    }
    for (;;) {
        if (rowBytes_ > kMostRowBytes)
            return fail("a row longer than " + std::to_string(kMostRowBytes) + " bytes: no user's row is so long");
        int c = get();
        // Inside quotes commas and line ends are plain text and "" is one quote: `"a ""b"", c",d`
        // gives the values `a "b", c` and `d`.
        if (quoted) {
            if (c < 0) {
                error_ = "line " + std::to_string(line) + ": a quoted value has no closing quote";
                return false;
            }
            if (c == '"' && peek() == '"') {
                get();
                field += '"';
            } else if (c == '"') {
                quoted = false;
            } else {
                field += static_cast<char>(c);
            }
            continue;
        }
        // A \r outside quotes is dropped below, so \r\n ends a row just as \n does. The last row
        // needs no line end.
        if (c < 0 || c == '\n') {
            // `any` lets an empty last value count: `a,` gives two values, the second empty.
            if (any || !field.empty()) fields.push_back(field);
            return !fields.empty() || c >= 0;
        }
        if (c == '"') {
            quoted = true;
            any = true;
        } else if (c == ',') {
            fields.push_back(field);
            field.clear();
            any = true;
        } else if (c != '\r') {
            field += static_cast<char>(c);
            any = true;
        }
    }
}

bool ImportReader::nextCsv(ImportRow &row) {
    std::vector<std::string> fields;
    int line = 0;
    if (!started_) {
        started_ = true;
        // An empty file ends here without an error: no rows, no fault.
        if (!csvRecord(header_, line)) return false;
        if (const std::string *twice = namedTwice(header_)) {
            error_ = "line " + std::to_string(line) + ": the header names " + *twice + " twice";
            return false;
        }
    }
    if (!csvRecord(fields, line)) return false;
    // Must come before the pairing below, which indexes the header by the value's place.
    if (fields.size() != header_.size()) {
        error_ = "line " + std::to_string(line) + ": " + std::to_string(fields.size()) + " values, the header names " +
            std::to_string(header_.size());
        return false;
    }
    row.line = line;
    // The header's names are copied since every row needs them; the values are moved.
    for (size_t k = 0; k < fields.size(); ++k) row.values.emplace_back(header_[k], std::move(fields[k]));
    return true;
}

void ImportReader::jsonSpace() {
    while (peek() >= 0 && std::isspace(peek())) get();
}

// Expects the opening quote next. It returns a bare false on a missing quote, the end of the file
// or too long a row; the caller words the message.
bool ImportReader::jsonString(std::string &out) {
    if (get() != '"') return false;
    out.clear();
    for (;;) {
        if (rowBytes_ > kMostRowBytes) return false;
        int c = get();
        if (c < 0) return false;
        if (c == '"') return true;
        if (c != '\\') {
            out += static_cast<char>(c);
            continue;
        }
        int e = get();
        if (e == 'u') {
            // The fifth byte stays zero and ends the text for strtoul.
            char hex[5] = {};
            for (int k = 0; k < 4; ++k) {
                int h = get();
                if (h < 0) return false;
                hex[k] = static_cast<char>(h);
            }
            unsigned v = static_cast<unsigned>(std::strtoul(hex, nullptr, 16));
            if (v < 0x80)
                out += static_cast<char>(v);
            else if (v < 0x800)
                out += static_cast<char>(0xC0 | v >> 6), out += static_cast<char>(0x80 | (v & 0x3F));
            else
                out += static_cast<char>(0xE0 | v >> 12), out += static_cast<char>(0x80 | ((v >> 6) & 0x3F)),
                    out += static_cast<char>(0x80 | (v & 0x3F));
        } else if (e < 0) {
            return false;
        } else {
            out += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e == 'b' ? '\b' : e == 'f' ? '\f' : char(e);
        }
    }
}

// started_ tells the first call, which must find the opening [, from later ones, which must find a
// comma or the closing ].
bool ImportReader::nextJson(ImportRow &row) {
    if (!started_) {
        started_ = true;
        jsonSpace();
        if (get() != '[') return fail("expected [ to start a list of users");
        jsonSpace();
        if (peek() == ']') {
            get();
            return jsonEnd();
        }
    } else {
        jsonSpace();
        int c = get();
        if (c == ']') return jsonEnd();
        if (c != ',') return fail("expected , or ] after a user");
    }
    jsonSpace();
    if (peek() != '{') return fail("expected { to start a user");
    get();
    row.line = line_;
    jsonSpace();
    // The end of the file also leaves this loop; the check for } after it then reports the user as
    // unclosed.
    while (peek() >= 0 && peek() != '}') {
        if (rowBytes_ > kMostRowBytes)
            return fail("a row longer than " + std::to_string(kMostRowBytes) + " bytes: no user's row is so long");
        std::string key, value;
        if (peek() != '"' || !jsonString(key)) return fail("expected a field name in quotes");
        jsonSpace();
        if (get() != ':') return fail("expected : after \"" + key + "\"");
        jsonSpace();
        if (peek() == '"') {
            if (!jsonString(value)) return fail("a text has no closing quote");
        } else {
            // A number, true, false or null: all of it up to what ends a
            // value, so that 12.5 is told as a bad number, not cut at the point.
            while (peek() >= 0 && std::strchr(",}] \t\r\n", peek()) == nullptr) {
                value += static_cast<char>(get());
                if (value.size() > kMostRowBytes) return fail("a value longer than any field");
            }
            if (value.empty()) return fail("expected a value for \"" + key + "\"");
            // Only a bare null becomes empty; "null" in quotes stays a text.
            if (value == "null") value.clear();
        }
        // Checked for each user, since each object brings its own names, where a CSV file has one
        // header to check.
        for (const auto &[name, given] : row.values)
            if (columnOf(name) == columnOf(key)) return fail("a user names " + key + " twice");
        row.values.emplace_back(std::move(key), std::move(value));
        jsonSpace();
        if (peek() == ',') {
            get();
            jsonSpace();
        }
    }
    if (get() != '}') return fail("a user has no closing }");
    return true;
}

// After the list's closing ]: nothing but blanks.
bool ImportReader::jsonEnd() {
    // False with no error is how next() learns that the list ended well.
    jsonSpace();
    if (peek() >= 0) return fail("text after the list of users");
    return false;
}

}  // namespace board
