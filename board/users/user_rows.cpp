#include "board/users/user_rows.h"

#include <nlohmann/json.hpp>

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
    rowBytes_ = 0;
    bool got = json_ ? nextJson(row) : nextCsv(row);
    if (!got) done_ = true;
    return got && error_.empty();
}

// One CSV record; false at the end of the file (or a fault).
bool ImportReader::csvRecord(std::vector<std::string> &fields, int &line) {
    // Each value into a string of the last row's: no allocation a row.
    size_t count = 0;
    auto next = [&]() -> std::string & {
        if (count == fields.size()) fields.emplace_back();
        fields[count].clear();
        return fields[count++];
    };
    std::string *field = &next();
    bool quoted = false, any = false;
    for (;;) {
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
        if (quoted) {
            if (c < 0) {
                error_ = "line " + std::to_string(line) + ": a quoted value has no closing quote";
                return false;
            }
            if (c == '"' && peek() == '"') {
                get();
                *field += '"';
            } else if (c == '"') {
                quoted = false;
            } else {
                *field += static_cast<char>(c);
            }
            continue;
        }
        if (c < 0 || c == '\n') {
            if (!any && field->empty()) --count;
            fields.resize(count);
            return !fields.empty() || c >= 0;
        }
        if (c == '"') {
            quoted = true;
            any = true;
        } else if (c == ',') {
            field = &next();
            any = true;
        } else if (c != '\r') {
            *field += static_cast<char>(c);
            any = true;
        }
    }
}

bool ImportReader::nextCsv(ImportRow &row) {
    std::vector<std::string> &fields = rowValues_;
    int line = 0;
    if (!started_) {
        started_ = true;
        if (!csvRecord(header_, line)) return false;
        if (const std::string *twice = namedTwice(header_)) {
            error_ = "line " + std::to_string(line) + ": the header names " + *twice + " twice";
            return false;
        }
    }
    if (!csvRecord(fields, line)) return false;
    if (fields.size() != header_.size()) {
        error_ = "line " + std::to_string(line) + ": " + std::to_string(fields.size()) + " values, the header names " +
            std::to_string(header_.size());
        return false;
    }
    row.line = line;
    row.values.resize(fields.size());
    for (size_t k = 0; k < fields.size(); ++k) {
        row.values[k].first = header_[k];
        row.values[k].second.swap(fields[k]);
    }
    return true;
}

void ImportReader::jsonSpace() {
    while (peek() >= 0 && std::isspace(peek())) get();
}

namespace {

// One user's object, read by nlohmann's SAX parser: each key and its value
// as the CSV would give it (a number's own text, true or false, null as
// empty), in their order and every one of them, so a key given twice is
// seen; a value that is a list or an object is no field's.
struct RowOfJson : nlohmann::json_sax<nlohmann::json> {
    std::vector<std::pair<std::string, std::string>> values;
    std::string named, why;  // the key the next value is of
    size_t errorAt = 0;
    int depth = 0;

    bool value(std::string text) {
        if (depth != 1) return refuse("a user's value is a list or an object");
        for (const auto &[name, given] : values)
            if (columnOf(name) == columnOf(named)) return refuse("a user names " + named + " twice");
        values.emplace_back(named, std::move(text));
        return true;
    }
    bool refuse(const std::string &what) {
        why = what;
        return false;
    }
    bool null() override { return value(""); }
    bool boolean(bool b) override { return value(b ? "true" : "false"); }
    bool number_integer(number_integer_t n) override { return value(std::to_string(n)); }
    bool number_unsigned(number_unsigned_t n) override { return value(std::to_string(n)); }
    bool number_float(number_float_t, const string_t &text) override { return value(text); }
    bool string(string_t &text) override { return value(text); }
    bool binary(binary_t &) override { return refuse("a user's value is not text"); }
    bool start_object(std::size_t) override { return ++depth == 1 || value(""); }
    bool key(string_t &name) override {
        named = name;
        return true;
    }
    bool end_object() override {
        --depth;
        return true;
    }
    bool start_array(std::size_t) override { return refuse("a user's value is a list or an object"); }
    bool end_array() override { return true; }
    bool parse_error(std::size_t position, const std::string &, const nlohmann::detail::exception &e) override {
        errorAt = position;
        std::string what = e.what();
        if (const size_t colon = what.find(": "); colon != std::string::npos) what.erase(0, colon + 2);
        return refuse("not JSON: " + what);
    }
};

}  // namespace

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
    row.line = line_;
    // The object's own bytes, up to its closing brace (outside its texts),
    // for the parser; the list around the objects is read here, so that a
    // file of any size is read a user at a time.
    std::string text;
    int depth = 0;
    bool quoted = false, escaped = false;
    do {
        if (rowBytes_ > kMostRowBytes)
            return fail("a row longer than " + std::to_string(kMostRowBytes) + " bytes: no user's row is so long");
        const int c = get();
        if (c < 0) return fail(quoted ? "a text has no closing quote" : "a user has no closing }");
        text += static_cast<char>(c);
        if (escaped)
            escaped = false;
        else if (quoted)
            quoted = c != '"', escaped = c == '\\';
        else if (c == '"')
            quoted = true;
        else if (c == '{')
            ++depth;
        else if (c == '}')
            --depth;
    } while (depth > 0);
    RowOfJson parsed;
    if (!nlohmann::json::sax_parse(text, &parsed)) {
        // Said at the line of the object the fault is on.
        const int startedAt = line_;
        line_ = row.line +
            static_cast<int>(std::count(
                text.begin(), text.begin() + static_cast<std::ptrdiff_t>(std::min(parsed.errorAt, text.size())), '\n'));
        if (parsed.errorAt == 0) line_ = row.line;
        fail(parsed.why.empty() ? "a user that is not JSON" : parsed.why);
        line_ = startedAt;
        return false;
    }
    row.values = std::move(parsed.values);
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
