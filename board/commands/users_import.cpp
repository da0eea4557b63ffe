// board users import: CSV or JSON as export writes it, all or nothing.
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

// The users an import adds: each must have a name, and no name or alias
// that a user who is not deleted, or another added row, has already (as
// dupes compares them), unless the sysop allows it.
class Newcomers {
  public:
    Newcomers(UserFile &file, bool allowSameNames) : file_(file), allow_(allowSameNames) {}
    bool admit(int line, const unsigned char *record, std::ostream &err) {
        if (nameKey(valueText(*userFieldNamed("name"), record)).empty()) {
            err << "board users import: line " << line << ": a new user needs a name; nothing written\n";
            return false;
        }
        if (allow_) return true;
        if (!scanned_) {
            scanned_ = true;
            existing_ = namesHeld(file_);
        }
        for (auto &[key, text] : namesOf(record, true)) {
            if (auto it = existing_.find(key); it != existing_.end()) {
                err << "board users import: line " << line << ": \"" << printable(text) << "\" is user "
                    << userCell(it->second) << "'s name or alias already (--allow-same-names adds it anyway); "
                    << "nothing written\n";
                return false;
            }
            if (auto [it, fresh] = added_.emplace(key, line); !fresh && it->second != line) {
                err << "board users import: lines " << it->second << " and " << line << " both add \""
                    << printable(text) << "\" (--allow-same-names adds them anyway); nothing written\n";
                return false;
            }
        }
        return true;
    }

  private:
    UserFile &file_;
    bool allow_;
    bool scanned_ = false;
    std::unordered_map<std::string, int> existing_;  // name key -> user
    std::unordered_map<std::string, int> added_;  // name key -> line
};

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

}  // namespace

// All or nothing, as the help says: every row is read and checked first
// (and whether the users to add fit in the file); then each is applied, and
// a store that fails takes back what the import had stored. The file is read
// twice, a row at a time, so memory does not grow with it.
int importVerb(Context &c, std::ostream &out, std::ostream &err) {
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

    Newcomers newcomers(*c.file, c.args.has("--allow-same-names"));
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
            if (*index < 0 && !newcomers.admit(row.line, probe.data(), err)) return 1;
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

}  // namespace board
