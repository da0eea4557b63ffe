// board users list and export: a table, CSV or JSON of the users a filter
// matches, sorted, or every field of them for an import to read back.
#include <sys/stat.h>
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
#include "board/users/user_rows.h"
#include "board/users/output_buffer.h"
#include "board/base/printable.h"
#include "board/base/similarity.h"
#include "board/users/user_filter.h"
#include "board/store/user_store.h"
#include "board/users/user_values.h"

#include "board/commands/users_verbs.h"

namespace board {
namespace {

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
    // The deleted mark is one letter wide: D.
    auto header = [&](size_t i) { return columns[i].deleted ? std::string("D") : columns[i].name; };
    for (size_t i = 0; i < columns.size(); ++i) width[i] = header(i).size();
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
    for (size_t i = 0; i < columns.size(); ++i) put(i, header(i));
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
// A key of --sort, and each row's value of it.
struct SortKey {
    const RecordField *field;  // null: the user number
    bool descending;
};
struct KeyValue {
    size_t from = 0, to = 0;  // a text key, upper-cased, in the key texts
    long long number = 0;  // the rest
};

// The sort keys, read before the file is: false (told) for a bad one.
bool readSortKeys(const Context &c, std::vector<SortKey> &keys, std::ostream &err) {
    std::stringstream sortBy(c.args.value("--sort"));
    for (std::string name; std::getline(sortBy, name, ',');) {
        bool descending = !name.empty() && name[0] == '-';
        if (descending) name.erase(0, 1);
        const RecordField *f = isUserNumber(name) ? nullptr : userFieldNamed(name);
        if (!f && !isUserNumber(name)) {
            err << "board users: cannot sort by \"" << printable(name) << "\": there is no such field\n";
            return false;
        }
        keys.push_back({f, descending});
    }
    return true;
}

// A record's values of the keys, after those of the rows before it.
void addKeyValues(const std::vector<SortKey> &keys, const unsigned char *record, int index, OutputBuffer &keyTexts,
                  std::vector<KeyValue> &values) {
    char digits[kMostValueBytes + 1];  // and its NUL
    for (const SortKey &key : keys) {
        KeyValue v;
        const RecordField *f = key.field;
        if (f == nullptr) {
            v.number = index;
        } else if (f->kind == FieldKind::Text) {
            char *p = keyTexts.room(kMostValueBytes);
            char *end = writeValue(p, *f, record, Quoting::None);
            for (char *ch = p; ch < end; ++ch) *ch = static_cast<char>(std::toupper(static_cast<unsigned char>(*ch)));
            keyTexts.done(end);
            v.to = keyTexts.text().size();
            v.from = v.to - static_cast<size_t>(end - p);
        } else if (f->kind == FieldKind::Date) {
            v.number = dayNumber(record + f->offset);
        } else {
            *writeValue(digits, *f, record, Quoting::None) = 0;
            v.number = std::strtoll(digits, nullptr, 10);  // digits the record's own value wrote
        }
        values.push_back(v);
    }
}

// The rows in the keys' order (stable: the file's order among equals).
std::vector<int> sortedRows(int count, const std::vector<SortKey> &keys, const std::vector<KeyValue> &values,
                            const OutputBuffer &keyTexts) {
    std::vector<int> rows(static_cast<size_t>(count));
    std::iota(rows.begin(), rows.end(), 0);
    if (keys.empty()) return rows;
    auto before = [&](int a, int b) {
        for (size_t k = 0; k < keys.size(); ++k) {
            const KeyValue &x = values[static_cast<size_t>(a) * keys.size() + k];
            const KeyValue &y = values[static_cast<size_t>(b) * keys.size() + k];
            int order =
                keyTexts.text().substr(x.from, x.to - x.from).compare(keyTexts.text().substr(y.from, y.to - y.from));
            if (order == 0) order = x.number < y.number ? -1 : x.number > y.number;
            if (order != 0) return keys[k].descending ? order > 0 : order < 0;
        }
        return a < b;
    };
    std::stable_sort(rows.begin(), rows.end(), before);
    return rows;
}

int listRows(Context &c, const std::string &format, const std::vector<Column> &columns, std::ostream &out,
             std::ostream &err) {
    std::vector<SortKey> keys;
    if (!readSortKeys(c, keys, err)) return 2;
    // One pass over the file: each matching record's keys and its row (the
    // table's cells, or its CSV or JSON text) are made as it is read, and
    // the records themselves are not kept.
    std::vector<KeyValue> values;  // by row, then key
    OutputBuffer keyTexts(nullptr), texts(nullptr);
    std::vector<size_t> ends;  // where each cell (table) or row (CSV, JSON) ends in `texts`
    const bool table = format == "table", json = format == "json";
    int count = 0;
    scanWithBar(*c.file, [&](int index, const unsigned char *record) {
        if (!c.filter.matches(record, index)) return;
        ++count;
        addKeyValues(keys, record, index, keyTexts, values);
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
    const std::vector<int> rows = sortedRows(count, keys, values, keyTexts);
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

}  // namespace

int listVerb(Context &c, std::ostream &out, std::ostream &err) { return listOrExport(c, false, out, err); }
int exportVerb(Context &c, std::ostream &out, std::ostream &err) {
    // Passwords into a file anyone on the machine may read: said before a byte goes there.
    struct stat st {};
    if (c.args.has("--with-secrets") && ::fstat(1, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IROTH))
        err << "board users export: the export holds passwords, and the file it goes to can be read by other users "
               "of this machine (chmod o-rwx mends it)\n";
    return listOrExport(c, true, out, err);
}
int showVerb(Context &c, std::ostream &out, std::ostream &err) {
    if (c.args.words.size() != 2) {
        err << "board users show: give one user: the number as shown (from 1), or a name or alias\n";
        return 2;
    }
    const std::string &who = c.args.words[1];
    const RecordField *nameField = userFieldNamed("name"), *aliasField = userFieldNamed("alias");
    std::vector<int> found;
    std::vector<unsigned char> record(static_cast<size_t>(c.file->recordSize()));
    if (!who.empty() && who.find_first_not_of("0123456789") == std::string::npos) {
        const long n = who.size() > 6 ? 0 : std::stol(who);
        if (n >= 1 && c.file->load(static_cast<int32_t>(n - 1), record.data()))
            found.push_back(static_cast<int>(n - 1));
    } else {
        const std::string key = nameKey(who);
        scanWithBar(*c.file, [&](int index, const unsigned char *r) {
            if (key.empty()) return;
            for (const RecordField *f : {nameField, aliasField})
                if (nameKey(valueText(*f, r)) == key) {
                    found.push_back(index);
                    if (found.size() == 1) std::copy(r, r + record.size(), record.begin());
                    return;
                }
        });
    }
    if (found.empty()) {
        err << "board users show: no user " << printable(who) << "\n";
        return 1;
    }
    if (found.size() > 1) {
        err << "board users show: " << printable(who) << " fits " << found.size() << " users:";
        for (int i : found) err << " " << userCell(i);
        err << " (show one by its number)\n";
        return 2;
    }
    const bool secrets = c.args.has("--with-secrets");
    out << "user: " << userCell(found[0]) << "\n";
    for (const RecordField *f : userFields()) {
        if (!secrets && std::string(f->name) == "password") continue;
        out << f->name << ": " << valueText(*f, record.data()) << "\n";
    }
    return 0;
}

}  // namespace board
