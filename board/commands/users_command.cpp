// board users: the sysop's tools for many users at once, on the same file
// and under the same locks as the boards: list, export, import, set, purge
// and dupes. Every change goes through the store path (merge, journal) with
// "command line" as who made it, so board journal lists it and board undo
// takes it back. Results go to stdout, progress to stderr.
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <numeric>
#include <sstream>
#include <thread>
#include <unordered_map>
#include <utility>

#include "board/commands/command_args.h"
#include "board/commands/commands.h"
#include "board/users/export_pipeline.h"
#include "board/base/file_io.h"
#include "board/commands/file_output.h"
#include "board/commands/progress.h"
#include "board/users/user_rows.h"
#include "board/users/output_buffer.h"
#include "board/base/printable.h"
#include "board/base/similarity.h"
#include "board/users/user_filter.h"
#include "board/store/user_store.h"
#include "board/users/user_values.h"

namespace board {
namespace {

const char kUsersUsage[] =
    "usage: board users list   --users FILE [--where F] [--sort FIELD[,FIELD]]\n"
    "                          [--fields a,b,c] [--format table|csv|json]\n"
    "                          [--with-secrets]\n"
    "       board users export --users FILE --format csv|json [--where F]\n"
    "                          [--with-secrets] > OUT\n"
    "       board users import --users FILE IN [--dry-run]\n"
    "       board users set    --users FILE --where F FIELD=VALUE ... [--dry-run]\n"
    "       board users purge  --users FILE --where F [--dry-run]\n"
    "       board users dupes  --users FILE\n"
    "  (each also takes --record-size N and --journal FILE)\n"
    "\n"
    "Acts on many users at once, safely while boards run. Users are numbered\n"
    "from 1, as the editor shows them. Every change is journaled: board journal\n"
    "lists it, board undo takes it back.\n"
    "\n"
    "  list     one row per user; the table fits 80 columns\n"
    "  export   every field in the record layout's order; dates as YYYY-MM-DD,\n"
    "           flags as their letters, settings as their names (a+b+c)\n"
    "  import   CSV or JSON as export writes it: a row with a user number\n"
    "           changes that user (only the fields it gives), one without adds\n"
    "           a user; every value is checked first, and one bad row writes\n"
    "           nothing at all\n"
    "  set      changes the fields of every user the filter matches, listing\n"
    "           each change first\n"
    "  purge    marks the matching users deleted; a user whose Don't Kill\n"
    "           setting is on is never purged\n"
    "  dupes    groups of users that look like one person: the same name or\n"
    "           alias (case and punctuation aside), the same phone, or names\n"
    "           within the search's similarity\n"
    "\n"
    "Passwords show only with --with-secrets.\n"
    "\n"
    "The filter (--where): comparisons joined with and, or, not and ( ):\n"
    "  level>=10   city=Lyon   name~smith (a part, any case)   lastDate>90d\n"
    "  birthDate<1970-01-01   flags:A   !flags:Z   deleted   !dontkill   user>=100\n"
    "  operators: = != < <= > >= ~     \"quotes\" around a value with blanks\n"
    "  Nd: the days since a date (a user who never called is the longest ago)\n"
    "  settings: deleted ansi pause clearscreen hotkeys noibmgraphics\n"
    "    fullscreeneditor dontkill ignoredownloads attention hidefromtops\n"
    "    hidefromlists quiet avatar avatarplus guest pagepriority localonly\n"
    "    multiplelogins freechat disablerip\n"
    "  fields: user (the number) and\n";

std::string fieldList() {
    std::string s = "   ";
    size_t width = 3;
    for (const RecordField *f : userFields()) {
        std::string name = std::string(" ") + f->name;
        if (width + name.size() > 76) {
            s += "\n   ";
            width = 3;
        }
        s += name;
        width += name.size();
    }
    return s +
        "\n  (lastDate and firstDate are short for lastLoginDate and firstLoginDate,\n"
        "  flags for accessFlags)\n";
}

// Records of the file: all of them, or those a filter matched, with their
// places (0-based) in the file.
struct Snapshot {
    int recordSize = 0;
    std::vector<int> index;
    std::vector<unsigned char> bytes;
    int count() const { return static_cast<int>(index.size()); }
    const unsigned char *at(int k) const { return bytes.data() + static_cast<size_t>(k) * recordSize; }
};

// Calls fn(index, record) for every record in file order, with a bar.
template <typename F>
void scan(UserFile &file, F fn) {
    Progress progress("reading", file.count());
    file.scan(
        [&](int index, const unsigned char *record) {
            fn(index, record);
            return true;
        },
        [&](int done) { progress.at(done); });
}

Snapshot readMatching(UserFile &file, const UserFilter &filter) {
    Snapshot s;
    s.recordSize = file.recordSize();
    // Room for every record at once: untouched pages cost nothing, and
    // growing would copy what is read so far again and again.
    s.bytes.reserve(static_cast<size_t>(file.count()) * static_cast<size_t>(s.recordSize));
    scan(file, [&](int index, const unsigned char *record) {
        if (!filter.matches(record, index)) return;
        s.index.push_back(index);
        s.bytes.insert(s.bytes.end(), record, record + s.recordSize);
    });
    return s;
}

struct Context {
    CommandArgs args;
    std::unique_ptr<UserFile> file;
    std::unique_ptr<Journal> journal;
    std::unique_ptr<EventLog> log;
    std::unique_ptr<UserStore> store;
    UserFilter filter{""};
};

std::string userCell(int index) { return std::to_string(index + 1); }

// --- list and export -------------------------------------------------------

// Characters of a UTF-8 text, and its first n of them.
size_t characters(std::string_view s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}
std::string_view firstCharacters(std::string_view s, size_t n) {
    size_t at = 0, seen = 0;
    while (at < s.size() && (seen < n || (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80)) {
        seen += (static_cast<unsigned char>(s[at]) & 0xC0) != 0x80;
        ++at;
    }
    return s.substr(0, at);
}

// The table of a listing, from its cells (`ends`: where each cell's text
// ends in `cells`, row by row), rows in the order given: each column as wide
// as its widest value, the widest texts cut until the row fits 80 columns.
void writeTable(std::ostream &out, const std::vector<Column> &columns, std::string_view cells,
                const std::vector<size_t> &ends, const std::vector<int> &rows) {
    auto cellAt = [&](size_t k) {
        size_t from = k ? ends[k - 1] : 0;
        return cells.substr(from, ends[k] - from);
    };
    std::vector<size_t> width(columns.size());
    for (size_t i = 0; i < columns.size(); ++i) width[i] = columns[i].name.size();
    for (size_t k = 0; k < ends.size(); ++k)
        width[k % columns.size()] = std::max(width[k % columns.size()], characters(cellAt(k)));
    auto total = [&] { return std::accumulate(width.begin(), width.end(), size_t{0}) + width.size() - 1; };
    while (total() > 80) {
        size_t widest = 0;
        for (size_t i = 1; i < width.size(); ++i)
            if (width[i] > width[widest]) widest = i;
        if (width[widest] <= 4) break;
        --width[widest];
    }
    OutputBuffer text(&out);
    auto put = [&](size_t i, std::string_view value) {
        std::string_view v = firstCharacters(value, width[i]);
        bool right = columns[i].field == nullptr ||
            (columns[i].field->kind != FieldKind::Text && columns[i].field->kind != FieldKind::Flags &&
             columns[i].field->kind != FieldKind::Settings);
        size_t pad = width[i] - characters(v);
        // The last column is not padded on the right.
        if (!right && i + 1 == columns.size()) pad = 0;
        char *p = text.room(width[i] + v.size() + 2);
        if (i) *p++ = ' ';
        if (right) p = std::fill_n(p, pad, ' ');
        p = std::copy(v.begin(), v.end(), p);
        if (!right) p = std::fill_n(p, pad, ' ');
        if (i + 1 == columns.size()) *p++ = '\n';
        text.done(p);
    };
    for (size_t i = 0; i < columns.size(); ++i) put(i, columns[i].name);
    for (int r : rows)
        for (size_t i = 0; i < columns.size(); ++i) put(i, cellAt(static_cast<size_t>(r) * columns.size() + i));
}

// Runs of records, each read under its records' locks and formatted by one
// of several workers, the text written in file order: formatting and
// writing the text, not reading the file, are the work of an export.
int exportRows(Context &c, bool csv, const std::vector<Column> &columns, std::ostream &out) {
    {
        OutputBuffer head(&out);
        if (csv)
            csvHeader(head, columns);
        else
            head.put("[");
    }
    // The first runs are short, so that the writer starts at once.
    constexpr int kChunk = 512, kFirstChunk = 64, kFirstChunks = 4;
    auto runStart = [&](int number) {
        return number < kFirstChunks ? number * kFirstChunk
                                     : kFirstChunks * kFirstChunk + (number - kFirstChunks) * kChunk;
    };
    const size_t size = static_cast<size_t>(c.file->recordSize());
    const int count = c.file->count();
    Progress progress("exporting", count);
    bool firstRow = true;
    ExportSteps steps;
    steps.read = [&](ExportChunk &chunk, int number) {
        chunk.first = runStart(number);
        chunk.count = 0;
        chunk.rows.clear();
        if (chunk.first >= count) return false;
        const int want = std::min(runStart(number + 1) - chunk.first, count - chunk.first);
        chunk.records.resize(static_cast<size_t>(want) * size);
        chunk.count = c.file->loadBlock(chunk.first, want, chunk.records.data());
        if (chunk.count <= 0) return false;
        for (int k = 0; k < chunk.count; ++k)
            if (c.filter.matches(chunk.records.data() + static_cast<size_t>(k) * size, chunk.first + k))
                chunk.rows.push_back(k);
        return true;
    };
    steps.format = [&](ExportChunk &chunk) {
        for (int k : chunk.rows) {
            const unsigned char *record = chunk.records.data() + static_cast<size_t>(k) * size;
            if (csv)
                csvRow(chunk.text, columns, record, chunk.first + k);
            else
                jsonRow(chunk.text, columns, record, chunk.first + k);
        }
    };
    std::vector<std::string_view> pieces;
    steps.write = [&](std::span<ExportChunk *const> chunks) {
        pieces.clear();
        for (ExportChunk *chunk : chunks) {
            std::string_view text = chunk->text.text();
            if (!csv && firstRow && !text.empty()) {
                text.remove_prefix(1);
                firstRow = false;
            }
            pieces.push_back(text);
        }
        writeTogether(out, pieces);
        for (ExportChunk *chunk : chunks) chunk->text.clear();
        progress.at(chunks.back()->first + chunks.back()->count);
    };
    runExport(steps, static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u)));
    if (!csv) out << (firstRow ? "]\n" : "\n]\n");
    return 0;
}

// The matching records, sorted if asked, as a table, CSV or JSON.
int listRows(Context &c, const std::string &format, const std::vector<Column> &columns, std::ostream &out,
             std::ostream &err) {
    // The sort keys first: a bad one is told before the file is read.
    struct Key {
        const RecordField *field;  // null: the user number
        bool descending;
    };
    std::vector<Key> keys;
    std::stringstream sortBy(c.args.value("--sort"));
    for (std::string name; std::getline(sortBy, name, ',');) {
        bool descending = !name.empty() && name[0] == '-';
        if (descending) name.erase(0, 1);
        const RecordField *f = isUserNumber(name) ? nullptr : userFieldNamed(name);
        if (!f && !isUserNumber(name)) {
            err << "board users: cannot sort by \"" << printable(name) << "\": there is no such field\n";
            return 2;
        }
        keys.push_back({f, descending});
    }
    // One pass over the file: each matching record's keys and its row (the
    // table's cells, or its CSV or JSON text) are made as it is read, and
    // the records themselves are not kept.
    struct Value {
        size_t from = 0, to = 0;  // a text key, upper-cased, in `keyTexts`
        long long number = 0;  // the rest
    };
    std::vector<Value> values;  // by row, then key
    OutputBuffer keyTexts(nullptr), texts(nullptr);
    std::vector<size_t> ends;  // where each cell (table) or row (CSV, JSON) ends in `texts`
    char digits[kMostValueBytes + 1];  // and its NUL
    const bool table = format == "table", json = format == "json";
    int count = 0;
    scan(*c.file, [&](int index, const unsigned char *record) {
        if (!c.filter.matches(record, index)) return;
        ++count;
        for (const Key &key : keys) {
            Value v;
            const RecordField *f = key.field;
            if (f == nullptr) {
                v.number = index;
            } else if (f->kind == FieldKind::Text) {
                char *p = keyTexts.room(kMostValueBytes);
                char *end = writeValue(p, *f, record, Quoting::None);
                for (char *ch = p; ch < end; ++ch)
                    *ch = static_cast<char>(std::toupper(static_cast<unsigned char>(*ch)));
                keyTexts.done(end);
                v.to = keyTexts.text().size();
                v.from = v.to - static_cast<size_t>(end - p);
            } else if (f->kind == FieldKind::Date) {
                v.number = dayNumber(record + f->offset);
            } else {
                *writeValue(digits, *f, record, Quoting::None) = 0;
                v.number = std::atoll(digits);
            }
            values.push_back(v);
        }
        if (table) {
            for (const Column &col : columns) {
                texts.done(writeCell(texts.room(kMostValueBytes), col, record, index));
                ends.push_back(texts.text().size());
            }
            return;
        }
        if (json)
            jsonRow(texts, columns, record, index);
        else
            csvRow(texts, columns, record, index);
        ends.push_back(texts.text().size());
    });
    std::vector<int> rows(static_cast<size_t>(count));
    std::iota(rows.begin(), rows.end(), 0);
    if (!keys.empty()) {
        auto before = [&](int a, int b) {
            for (size_t k = 0; k < keys.size(); ++k) {
                const Value &x = values[static_cast<size_t>(a) * keys.size() + k];
                const Value &y = values[static_cast<size_t>(b) * keys.size() + k];
                int order = keyTexts.text()
                                .substr(x.from, x.to - x.from)
                                .compare(keyTexts.text().substr(y.from, y.to - y.from));
                if (order == 0) order = x.number < y.number ? -1 : x.number > y.number;
                if (order != 0) return keys[k].descending ? order > 0 : order < 0;
            }
            return a < b;
        };
        std::stable_sort(rows.begin(), rows.end(), before);
    }
    if (table) {
        writeTable(out, columns, texts.text(), ends, rows);
        return 0;
    }
    OutputBuffer text(&out);
    if (json)
        text.put("[");
    else
        csvHeader(text, columns);
    for (size_t k = 0; k < rows.size(); ++k) {
        const auto r = static_cast<size_t>(rows[k]);
        const size_t from = r ? ends[r - 1] : 0;
        std::string_view row = texts.text().substr(from, ends[r] - from);
        if (json && k == 0) row.remove_prefix(1);
        text.put(row);
    }
    if (json) text.put(rows.empty() ? "]\n" : "\n]\n");
    return 0;
}

int listOrExport(Context &c, bool exporting, std::ostream &out, std::ostream &err) {
    std::string format = c.args.value("--format", exporting ? "" : "table");
    if (exporting ? (format != "csv" && format != "json")
                  : (format != "table" && format != "csv" && format != "json")) {
        err << "board users: --format takes " << (exporting ? "csv or json" : "table, csv or json") << "\n";
        return 2;
    }
    std::string error;
    std::vector<Column> columns =
        withJsonLeads(columnsFor(c.args.value("--fields"), c.args.has("--with-secrets"), exporting, error));
    if (!error.empty()) {
        err << "board users: " << printable(error) << "\n";
        return 2;
    }
    return exporting ? exportRows(c, format == "csv", columns, out) : listRows(c, format, columns, out, err);
}

// --- changes ------------------------------------------------------------------

// One record's change, as the store path writes it.
struct Change {
    int index;  // -1: a new record
    std::vector<unsigned char> before, after;
};

void describe(std::ostream &out, const Change &ch, int recordSize) {
    std::vector<FieldChange> regions =
        changedRegions(ch.before.data(), ch.after.data(), static_cast<size_t>(recordSize));
    out << (ch.index < 0 ? "new user" : "user " + userCell(ch.index)) << ":";
    bool first = true;
    for (const FieldChange &r : regions) {
        out << (first ? " " : "; ")
            << describeChange(r.field, r.offset, ch.before.data() + r.offset, ch.after.data() + r.offset, r.size);
        first = false;
    }
    out << "\n";
}

// What a run of stores did: how many reached the file, and their entries.
struct Applied {
    int stored = 0, failed = 0;
    std::vector<uint64_t> entries;  // the journal's, for undoing the whole run
};

std::string usersCount(int n) { return std::to_string(n) + (n == 1 ? " user" : " users"); }

// Other boards may write entries in between: the line names only ours.
void tellEntries(std::ostream &out, const std::vector<uint64_t> &entries) {
    if (entries.size() == 1) out << "journal entry " << entries[0] << " (board undo takes it back)\n";
    if (entries.size() > 1) out << "journal entries " << idRangesText(entries) << " (board undo takes them back)\n";
}

// Writes each change through the store; a record another board changed
// meanwhile keeps that board's change (the merge). Each one not stored is
// named on `err`.
Applied apply(Context &c, const std::vector<Change> &changes, std::ostream &out, std::ostream &err) {
    Applied a;
    Progress progress("writing", static_cast<int>(changes.size()));
    for (const Change &ch : changes) {
        StoreReport r =
            ch.index < 0 ? c.store->add(ch.after.data()) : c.store->update(ch.index, ch.before.data(), ch.after.data());
        if (r.status == StoreStatus::Failed || r.status == StoreStatus::Outside || r.status == StoreStatus::Full) {
            err << "board users: " << (ch.index < 0 ? "a new user" : "user " + userCell(ch.index))
                << " NOT stored: " << (r.problem.empty() ? "the user file is full" : r.problem) << "\n";
            ++a.failed;
        } else {
            ++a.stored;
            if (ch.index < 0) out << "added user " << userCell(r.index) << " (journal " << r.journalId << ")\n";
        }
        if (r.journalId) a.entries.push_back(r.journalId);
        progress.at(a.stored + a.failed);
    }
    return a;
}

// "N users changed", or with the number that was not after it.
void tellCount(std::ostream &out, const Applied &a, const char *done) {
    out << usersCount(a.stored) << " " << done;
    if (a.failed) out << ", " << a.failed << " NOT stored";
}

int setCommand(Context &c, std::ostream &out, std::ostream &err) {
    if (c.args.value("--where").empty()) {
        err << "board users set: --where F is required (a mass change needs a filter; use --where \"level>=0\" for "
               "everyone)\n";
        return 2;
    }
    if (c.args.words.size() < 2) {
        err << "board users set: give at least one FIELD=VALUE\n";
        return 2;
    }
    std::vector<std::pair<const RecordField *, std::string>> sets;
    for (size_t i = 1; i < c.args.words.size(); ++i) {
        const std::string &w = c.args.words[i];
        size_t eq = w.find('=');
        const RecordField *f = eq == std::string::npos ? nullptr : userFieldNamed(w.substr(0, eq));
        if (!f) {
            err << "board users set: \"" << printable(w)
                << "\" is not FIELD=VALUE with a field board users --help lists\n";
            return 2;
        }
        unsigned char probe[kMaxRecordSize] = {};
        if (auto why = setValue(*f, w.substr(eq + 1), probe)) {
            err << "board users set: " << f->name << " " << printable(*why) << "\n";
            return 2;
        }
        sets.push_back({f, w.substr(eq + 1)});
    }
    Snapshot s = readMatching(*c.file, c.filter);
    std::vector<Change> changes;
    for (int k = 0; k < s.count(); ++k) {
        Change ch{s.index[k], std::vector<unsigned char>(s.at(k), s.at(k) + s.recordSize), {}};
        ch.after = ch.before;
        for (auto &[f, v] : sets) setValue(*f, v, ch.after.data());
        if (ch.after != ch.before) changes.push_back(std::move(ch));
    }
    for (const Change &ch : changes) describe(out, ch, s.recordSize);
    if (c.args.has("--dry-run")) {
        out << usersCount(static_cast<int>(changes.size())) << " would change (dry run: nothing written)\n";
        return 0;
    }
    // Counted as stored, not as meant: a full disk or a held record is told.
    Applied a = apply(c, changes, out, err);
    tellCount(out, a, "changed");
    out << "\n";
    tellEntries(out, a.entries);
    return a.failed ? 1 : 0;
}

int purgeCommand(Context &c, std::ostream &out, std::ostream &err) {
    if (c.args.value("--where").empty()) {
        err << "board users purge: --where F is required\n";
        return 2;
    }
    Snapshot s = readMatching(*c.file, c.filter);
    std::vector<Change> changes;
    int spared = 0;
    for (int k = 0; k < s.count(); ++k) {
        const int i = s.index[k];
        uint32_t settings = loadLe32(s.at(k) + field::settings.offset);
        if (settings & settingsBit::dontKill) {
            out << "user " << userCell(i) << " spared: Don't Kill is on\n";
            ++spared;
            continue;
        }
        if (settings & settingsBit::deleted) continue;
        Change ch{i, std::vector<unsigned char>(s.at(k), s.at(k) + s.recordSize), {}};
        ch.after = ch.before;
        storeLe32(ch.after.data() + field::settings.offset, settings | settingsBit::deleted);
        out << "user " << userCell(i) << " " << valueText(*userFieldNamed("name"), s.at(k))
            << (c.args.has("--dry-run") ? " would be marked deleted\n" : " marked deleted\n");
        changes.push_back(std::move(ch));
    }
    if (c.args.has("--dry-run")) {
        out << usersCount(static_cast<int>(changes.size())) << " would be purged, " << spared << " spared\n";
        return 0;
    }
    Applied a = apply(c, changes, out, err);
    tellCount(out, a, "purged");
    out << ", " << spared << " spared\n";
    tellEntries(out, a.entries);
    return a.failed ? 1 : 0;
}

// --- import ---------------------------------------------------------------------

// The file to import as a descriptor that can be read twice: standard input
// is first kept in an unnamed file of our own. -1 when it cannot be read.
int openImport(const std::string &name, std::ostream &err) {
    if (name != "-") {
        int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            err << "board users import: cannot read " << printable(name) << ": " << std::strerror(errno) << "\n";
        return fd;
    }
    int fd = ::open(P_tmpdir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        err << "board users import: cannot keep standard input: " << std::strerror(errno) << "\n";
        return -1;
    }
    char buffer[65536];
    for (ssize_t n; (n = ::read(STDIN_FILENO, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || !writeAll(fd, buffer, static_cast<size_t>(n))) {
            err << "board users import: cannot keep standard input: " << std::strerror(errno) << "\n";
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

// The columns' fields, looked up once per name: every row of a CSV file
// names the same ones. Null for the user number, and for no such field.
class ImportFields {
  public:
    const RecordField *field(const std::string &name) { return lookUp(name).field; }
    bool isUser(const std::string &name) { return lookUp(name).user; }

  private:
    struct Named {
        const RecordField *field;
        bool user;
    };
    const Named &lookUp(const std::string &name) {
        auto it = known_.find(name);
        if (it == known_.end()) it = known_.emplace(name, Named{userFieldNamed(name), isUserNumber(name)}).first;
        return it->second;
    }
    std::unordered_map<std::string, Named> known_;
};

// The user a row names (its place), -1 for a new user, or nothing when the
// row is refused (said on `err`).
std::optional<int> rowUser(const ImportRow &row, int count, ImportFields &fields, std::ostream &err) {
    int index = -1;
    for (auto &[name, value] : row.values)
        if (!value.empty() && fields.isUser(name)) {
            char *end = nullptr;
            long n = std::strtol(value.c_str(), &end, 10);
            if (*end != 0 || n < 1 || n > count) {
                err << "board users import: line " << row.line << ", user: no user " << printable(value)
                    << " in the file (1 to " << count << "); nothing written\n";
                return std::nullopt;
            }
            index = static_cast<int>(n - 1);
        }
    return index;
}

// The row's values put into `record`; false when one is refused (said on `err`).
bool putRow(const ImportRow &row, unsigned char *record, ImportFields &fields, std::ostream &err) {
    for (auto &[name, value] : row.values) {
        if (fields.isUser(name)) continue;
        // The file's own names and values are in these lines: no control
        // byte of theirs may reach the sysop's terminal.
        const RecordField *f = fields.field(name);
        std::optional<std::string> why =
            f ? setValue(*f, value, record) : std::optional<std::string>("there is no such field");
        if (why) {
            err << "board users import: line " << row.line << ", " << printable(f ? f->name : name) << ": "
                << printable(*why) << "; nothing written\n";
            return false;
        }
    }
    return true;
}

// A store the import made, as far as taking it back needs.
struct Stored {
    int index;
    bool added;
    uint64_t entry;
    std::vector<JournalChange> written;
};

// Takes back, newest first, what the import stored, through the same store
// path; the users that could not be taken back.
std::vector<int> takeBack(Context &c, const std::vector<Stored> &stored) {
    std::vector<int> left;
    const size_t size = static_cast<size_t>(c.file->recordSize());
    for (auto it = stored.rbegin(); it != stored.rend(); ++it) {
        StoreReport r;
        if (it->added) {
            r = c.store->removeLast(it->index, it->written.at(0).after, "cut");
        } else {
            std::vector<unsigned char> now(size), target;
            if (!c.file->load(it->index, now.data())) {
                left.push_back(it->index);
                continue;
            }
            target = now;
            for (const JournalChange &ch : it->written)
                if (ch.offset + ch.before.size() <= size)
                    std::memcpy(&target[ch.offset], ch.before.data(), ch.before.size());
            r = c.store->update(it->index, now.data(), target.data(), "undo:" + std::to_string(it->entry));
        }
        if (r.status != StoreStatus::Written && r.status != StoreStatus::Unchanged) left.push_back(it->index);
    }
    return left;
}

// All or nothing, as the help says: every row is read and checked first
// (and whether the users to add fit in the file); then each is applied, and
// a store that fails takes back what the import had stored. The file is read
// twice, a row at a time, so memory does not grow with it.
int importCommand(Context &c, std::ostream &out, std::ostream &err) {
    if (c.args.words.size() != 2) {
        err << "board users import: give the file to import (- for standard input)\n";
        return 2;
    }
    const int fd = openImport(c.args.words[1], err);
    if (fd < 0) return 1;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    const int count = c.file->count();
    const size_t size = static_cast<size_t>(c.file->recordSize());
    UserRecord blank{};
    wipeToBlank(blank);
    ImportFields fields;

    std::vector<int> lineOf(static_cast<size_t>(UserFile::kMostRecords), 0);
    int rows = 0, adds = 0;
    {
        ImportReader reader(fd);
        ImportRow row;
        std::vector<unsigned char> probe(size);
        while (reader.next(row)) {
            if (++rows > UserFile::kMostRecords) {
                err << "board users import: line " << row.line << ": more rows than a user file can hold ("
                    << UserFile::kMostRecords << "); nothing written\n";
                return 1;
            }
            std::optional<int> index = rowUser(row, count, fields, err);
            if (!index) return 1;
            if (*index >= 0) {
                int &first = lineOf[static_cast<size_t>(*index)];
                if (first) {
                    err << "board users import: lines " << first << " and " << row.line << " both name user "
                        << *index + 1 << "; nothing written\n";
                    return 1;
                }
                first = row.line;
            } else {
                ++adds;
            }
            std::memcpy(probe.data(), blank.bytes, size);
            if (!putRow(row, probe.data(), fields, err)) return 1;
        }
        if (!reader.error().empty()) {
            err << "board users import: " << printable(reader.error()) << "; nothing written\n";
            return 1;
        }
    }
    if (count + adds > UserFile::kMostRecords) {
        err << "board users import: " << usersCount(adds) << " to add, but the file has room for "
            << UserFile::kMostRecords - count << " more; nothing written\n";
        return 1;
    }

    const bool dry = c.args.has("--dry-run");
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        err << "board users import: cannot read " << printable(c.args.words[1]) << " again; nothing written\n";
        return 1;
    }
    ImportReader reader(fd);
    ImportRow row;
    std::vector<Stored> stored;
    int changed = 0, read = 0;
    std::string stop;
    Progress progress("writing", rows);
    while (stop.empty() && reader.next(row)) {
        std::optional<int> index = rowUser(row, count, fields, err);
        Change ch{index.value_or(-1), std::vector<unsigned char>(size), {}};
        if (!index) {
            stop = "the file changed while it was read";
            break;
        }
        if (ch.index < 0 || !c.file->load(ch.index, ch.before.data())) std::memcpy(ch.before.data(), blank.bytes, size);
        ch.after = ch.before;
        if (!putRow(row, ch.after.data(), fields, err)) {
            stop = "the file changed while it was read";
            break;
        }
        progress.at(++read);
        if (ch.index >= 0 && ch.after == ch.before) continue;
        ++changed;
        describe(out, ch, static_cast<int>(size));
        if (dry) continue;
        StoreReport r =
            ch.index < 0 ? c.store->add(ch.after.data()) : c.store->update(ch.index, ch.before.data(), ch.after.data());
        if (r.status == StoreStatus::Unchanged) continue;
        if (r.status != StoreStatus::Written && r.status != StoreStatus::Added) {
            stop = (ch.index < 0 ? std::string("a new user") : "user " + userCell(ch.index)) + " (line " +
                std::to_string(row.line) + ") NOT stored: " + (r.problem.empty() ? "the user file is full" : r.problem);
            break;
        }
        if (ch.index < 0) out << "added user " << userCell(r.index) << " (journal " << r.journalId << ")\n";
        stored.push_back({r.index, ch.index < 0, r.journalId, std::move(r.written)});
    }
    if (stop.empty() && !reader.error().empty()) stop = "the file changed while it was read";
    if (dry) {
        out << usersCount(changed) << " would change (dry run: nothing written)\n";
        return 0;
    }
    if (!stop.empty()) {
        err << "board users import: " << printable(stop) << "\n";
        std::vector<int> left = takeBack(c, stored);
        if (left.empty()) {
            err << "board users import: the " << usersCount(static_cast<int>(stored.size()))
                << " stored before it were taken back: the file is as it began\n";
        } else {
            std::sort(left.begin(), left.end());
            err << "board users import: taking back failed too; these users remain changed:";
            for (int i : left) err << " " << userCell(i);
            err << " (board journal lists how)\n";
        }
        out << "0 users changed or added\n";
        return 1;
    }
    std::vector<uint64_t> entries;
    for (const Stored &s : stored) entries.push_back(s.entry);
    out << usersCount(static_cast<int>(stored.size())) << " changed or added\n";
    tellEntries(out, entries);
    return 0;
}

// --- dupes ------------------------------------------------------------------------

std::string normalName(const std::string &s) {
    std::string out;
    for (unsigned char c : foldCase(s))
        if (std::isalnum(c) || c >= 0x80) out += static_cast<char>(c);
    return out;
}

std::string digitsOf(const std::string &s) {
    std::string out;
    for (char c : s)
        if (std::isdigit(static_cast<unsigned char>(c))) out += c;
    return out;
}

int dupesCommand(Context &c, std::ostream &out, std::ostream &) {
    Snapshot s = readMatching(*c.file, UserFilter(""));
    const int n = s.count();
    std::vector<int> parent(static_cast<size_t>(n));
    std::iota(parent.begin(), parent.end(), 0);
    std::function<int(int)> root = [&](int x) { return parent[x] == x ? x : parent[x] = root(parent[x]); };
    std::vector<std::vector<std::string>> reasons(static_cast<size_t>(n));
    auto unite = [&](int a, int b, const std::string &why) {
        int ra = root(a), rb = root(b);
        if (ra != rb) parent[std::max(ra, rb)] = std::min(ra, rb);
        reasons[static_cast<size_t>(b)].push_back(why);
    };
    std::vector<std::string> names(static_cast<size_t>(n)), folded(static_cast<size_t>(n));
    std::map<std::string, int> seen;
    const RecordField *nameField = userFieldNamed("name"), *aliasField = userFieldNamed("alias");
    for (int i = 0; i < n; ++i) {
        if (loadLe32(s.at(i) + field::settings.offset) & settingsBit::deleted) continue;
        names[static_cast<size_t>(i)] = valueText(*nameField, s.at(i));
        for (const RecordField *f : {nameField, aliasField}) {
            std::string key = normalName(valueText(*f, s.at(i)));
            if (key.empty()) continue;
            auto [it, fresh] = seen.emplace("n:" + key, i);
            if (!fresh && root(it->second) != root(i)) unite(it->second, i, "the same name or alias");
        }
        for (const char *phone : {"voicePhone", "dataPhone"}) {
            std::string key = digitsOf(valueText(*userFieldNamed(phone), s.at(i)));
            if (key.size() < 4) continue;
            auto [it, fresh] = seen.emplace("p:" + key, i);
            if (!fresh && root(it->second) != root(i)) unite(it->second, i, "the same phone");
        }
        folded[static_cast<size_t>(i)] = foldCase(names[static_cast<size_t>(i)]);
    }
    Progress progress("comparing names", n);
    for (int i = 0; i < n; ++i) {
        progress.at(i);
        if (folded[static_cast<size_t>(i)].empty()) continue;
        for (int j = i + 1; j < n; ++j) {
            if (folded[static_cast<size_t>(j)].empty() || root(i) == root(j)) continue;
            if (similarity(folded[static_cast<size_t>(j)].c_str(), folded[static_cast<size_t>(i)].c_str(), 80) >= 80)
                unite(i, j, "names alike");
        }
    }
    std::map<int, std::vector<int>> groups;
    for (int i = 0; i < n; ++i)
        if (!names[static_cast<size_t>(i)].empty() || root(i) != i) groups[root(i)].push_back(i);
    int shown = 0;
    for (auto &[r, members] : groups) {
        if (members.size() < 2) continue;
        ++shown;
        std::vector<std::string> why;
        for (int m : members)
            for (const std::string &w : reasons[static_cast<size_t>(m)])
                if (std::find(why.begin(), why.end(), w) == why.end()) why.push_back(w);
        out << "users";
        for (size_t k = 0; k < members.size(); ++k) out << (k ? ", " : " ") << userCell(members[k]);
        out << ":";
        for (size_t k = 0; k < members.size(); ++k)
            out << (k ? " /" : "") << " " << names[static_cast<size_t>(members[k])];
        out << " (";
        for (size_t k = 0; k < why.size(); ++k) out << (k ? ", " : "") << why[k];
        out << ")\n";
    }
    if (shown == 0) out << "no users look like one person\n";
    return 0;
}

}  // namespace

namespace {

// The verbs of board users, one row each: what it runs, whether it only
// reads (then the file is opened for reading and no journal or log is made),
// and whether words may follow it.
struct Verb {
    const char *name;
    int (*run)(Context &, std::ostream &, std::ostream &);
    bool onlyReads, takesWords;
};

int listVerb(Context &c, std::ostream &out, std::ostream &err) { return listOrExport(c, false, out, err); }
int exportVerb(Context &c, std::ostream &out, std::ostream &err) { return listOrExport(c, true, out, err); }

const Verb kVerbs[] = {
    {"list", listVerb, true, false},  {"export", exportVerb, true, false},   {"import", importCommand, false, true},
    {"set", setCommand, false, true}, {"purge", purgeCommand, false, false}, {"dupes", dupesCommand, true, false},
};

const Verb *verbOf(const CommandArgs &a) {
    if (a.words.empty()) return nullptr;
    for (const Verb &v : kVerbs)
        if (a.words[0] == v.name) return &v;
    return nullptr;
}

}  // namespace

const char *usersUsage() {
    static const std::string usage = std::string(kUsersUsage) + fieldList();
    return usage.c_str();
}

bool usersOnlyRead(const CommandArgs &a) {
    const Verb *verb = verbOf(a);
    return verb && (verb->onlyReads || a.has("--dry-run"));
}

int usersCommand(CommandSetup &setup, std::ostream &out, std::ostream &err) {
    Context c;
    c.args = std::move(setup.args);
    const Verb *verb = verbOf(c.args);
    if (!verb) {
        err << "board users: say list, export, import, set, purge or dupes (board users --help)\n";
        return 2;
    }
    if (!verb->takesWords && c.args.words.size() > 1) {
        err << "board users " << verb->name << ": unexpected argument " << printable(c.args.words[1]) << "\n";
        return 2;
    }
    try {
        c.filter = UserFilter(c.args.value("--where"));
    } catch (const FilterError &e) {
        err << "board users: bad filter at column " << e.column << ": " << printable(e.what()) << "\n";
        return 2;
    }
    try {
        c.file = std::move(setup.file);
        if (!usersOnlyRead(c.args)) {
            checkSideFiles({{logPathFor(setup.users), "log"}, {setup.journal, "journal"}});
            c.journal = std::make_unique<Journal>(setup.journal);
            c.log = std::make_unique<EventLog>(logPathFor(setup.users));
            c.store = std::make_unique<UserStore>(*c.file, *c.journal, c.log.get(), Actor{"command line", 0});
        }
        return verb->run(c, out, err);
    } catch (const std::exception &e) {
        err << "board users: " << e.what() << "\n";
        return statusFor(e);
    }
}

}  // namespace board
