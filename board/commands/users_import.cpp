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
    // Read from its start: the checks' reading as much as the stores'.
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        err << "board users import: cannot keep standard input: " << std::strerror(errno) << "\n";
        ::close(fd);
        return -1;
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
    // `row`: the record's place in the input (one line may hold several).
    bool admit(int line, int row, const unsigned char *record, std::ostream &err) {
        if (sameNameKey(valueText(*userFieldNamed("name"), record)).empty()) {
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
            if (auto [it, fresh] = added_.emplace(key, std::pair{row, line}); !fresh && it->second.first != row) {
                if (it->second.second == line)
                    err << "board users import: line " << line << " adds \"" << printable(text) << "\" twice";
                else
                    err << "board users import: lines " << it->second.second << " and " << line << " both add \""
                        << printable(text) << "\"";
                err << " (--allow-same-names adds them anyway); nothing written\n";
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
    std::unordered_map<std::string, std::pair<int, int>> added_;  // name key -> (row, line)
};

// A store the import made, as far as taking it back needs.
struct Stored {
    int index;
    bool added;
    uint64_t entry;
    std::vector<JournalChange> written;
};

// Room on the journal's disk kept for taking the import back, so that a full
// disk that stops it cannot stop its taking back too: a file beside the
// journal, allocated before the first store, freed just before a take-back.
class Reserve {
  public:
    Reserve(const std::string &path, int64_t bytes) : path_(path) {
        file_ = SideFile::open(path_, "reserve for taking back", O_RDWR, true);
        if (::ftruncate(file_.fd(), 0) != 0) fail();
        int error = ::posix_fallocate(file_.fd(), 0, bytes);
        if (error == EOPNOTSUPP || error == EINVAL) {
            // No allocation without writing here: zeros do it.
            std::vector<char> zeros(1 << 16, 0);
            error = 0;
            for (int64_t at = 0; at < bytes && error == 0; at += static_cast<int64_t>(zeros.size()))
                if (!writeAllAt(file_.fd(), zeros.data(),
                                static_cast<size_t>(std::min<int64_t>(zeros.size(), bytes - at)), at))
                    error = errno;
        }
        if (error != 0 || ::fsync(file_.fd()) != 0) {
            errno = error ? error : errno;
            fail();
        }
    }
    ~Reserve() { free(); }
    // The room is given back for the take-back's entries.
    void free() {
        if (!file_) return;
        if (::ftruncate(file_.fd(), 0) == 0) ::fsync(file_.fd());
        file_.close();
        ::unlink(path_.c_str());
    }

  private:
    [[noreturn]] void fail() {
        const std::string why = std::strerror(errno);
        file_.close();
        ::unlink(path_.c_str());
        throw std::runtime_error("cannot keep room to take the import back should it fail (" + path_ + ": " + why +
                                 ")");
    }
    std::string path_;
    SideFile file_;
};

// Takes back what the import stored, through the same store path and in
// the same operation: the users it changed put back in one go, then those
// it added removed, the last first; the users that could not be.
std::vector<int> takeBack(Context &c, const std::vector<Stored> &stored) {
    std::vector<int> left;
    const size_t size = static_cast<size_t>(c.file->recordSize());
    std::vector<int32_t> indexes;
    std::vector<std::string> kinds;
    std::vector<const Stored *> changed;
    for (const Stored &s : stored)
        if (!s.added) {
            indexes.push_back(s.index);
            kinds.push_back("undo:" + std::to_string(s.entry));
            changed.push_back(&s);
        }
    c.store->updateEach(
        indexes,
        [&](size_t item, int32_t, unsigned char *record) -> std::optional<std::string> {
            for (const JournalChange &ch : changed[item]->written)
                if (ch.offset + ch.before.size() <= size)
                    std::copy(ch.before.begin(), ch.before.end(), record + ch.offset);  // bytes, not a text
            return std::nullopt;
        },
        [&](size_t item, const StoreReport &r) {
            if (r.status != StoreStatus::Written && r.status != StoreStatus::Unchanged)
                left.push_back(changed[item]->index);
        },
        kinds);
    for (auto it = stored.rbegin(); it != stored.rend(); ++it)
        if (it->added && c.store->removeLast(it->index, it->written.at(0).after, "cut").status != StoreStatus::Written)
            left.push_back(it->index);
    return left;
}

// The bytes a journal entry of a row's store may take, at the most.
int64_t entryRoom(const ImportRow &row, ImportFields &fields, size_t recordSize, bool added) {
    if (added) return static_cast<int64_t>(recordSize) * 2 + 256;
    int64_t room = 256;
    for (auto &[name, value] : row.values)
        if (const RecordField *f = fields.field(name)) room += static_cast<int64_t>(f->size) * 4 + 16;
    return room;
}

// What the first reading found: every row checked, nothing written.
struct Plan {
    int rows = 0, adds = 0;
    int planned = 0;  // rows that change something
    int64_t room = 0;  // the journal's bytes a taking back could take
};

// The import file, its rows turned into records.
class Rows {
  public:
    Rows(Context &c, int fd)
        : c_(c), fd_(fd), size_(static_cast<size_t>(c.file->recordSize())), count_(c.file->count()) {
        wipeToBlank(blank_);
    }
    const unsigned char *blank() const { return blank_.bytes; }
    size_t size() const { return size_; }
    ImportFields &fields() { return fields_; }

    // The first reading: every row read and checked against the record as
    // it is (a value it holds already changes nothing, whatever it is), a
    // new user against the blank; nothing when a row is refused (said on `err`).
    std::optional<Plan> check(std::ostream &err) {
        Plan plan;
        Newcomers newcomers(*c_.file, c_.args.has("--allow-same-names"));
        std::vector<int> lineOf(static_cast<size_t>(UserFile::kMostRecords), 0);
        ImportReader reader(fd_);
        ImportRow row;
        std::vector<unsigned char> probe(size_);
        while (reader.next(row)) {
            if (++plan.rows > UserFile::kMostRecords) {
                err << "board users import: line " << row.line << ": more rows than a user file can hold ("
                    << UserFile::kMostRecords << "); nothing written\n";
                return std::nullopt;
            }
            std::optional<int> index = rowUser(row, count_, fields_, err);
            if (!index) return std::nullopt;
            if (*index >= 0) {
                int &first = lineOf[static_cast<size_t>(*index)];
                if (first) {
                    err << "board users import: lines " << first << " and " << row.line << " both name user "
                        << *index + 1 << "; nothing written\n";
                    return std::nullopt;
                }
                first = row.line;
            } else {
                ++plan.adds;
            }
            if (*index < 0 || !c_.file->load(*index, probe.data())) std::memcpy(probe.data(), blank_.bytes, size_);
            const std::vector<unsigned char> before = probe;
            if (!putRow(row, probe.data(), fields_, err)) return std::nullopt;
            if (*index < 0 && !newcomers.admit(row.line, plan.rows, probe.data(), err)) return std::nullopt;
            if (*index < 0 || probe != before) ++plan.planned;
            plan.room += entryRoom(row, fields_, size_, *index < 0);
        }
        if (!reader.error().empty()) {
            err << "board users import: " << printable(reader.error()) << "; nothing written\n";
            return std::nullopt;
        }
        if (count_ + plan.adds > UserFile::kMostRecords) {
            err << "board users import: " << usersCount(plan.adds) << " to add, but the file has room for "
                << UserFile::kMostRecords - count_ << " more; nothing written\n";
            return std::nullopt;
        }
        return plan;
    }

    // The second reading, a row at a time: `each(row, index)` for each (the
    // user it names, -1 for a new one); false when the file changed since.
    template <typename Each>
    bool again(std::ostream &err, Each each) {
        if (::lseek(fd_, 0, SEEK_SET) != 0) return false;
        ImportReader reader(fd_);
        ImportRow row;
        while (reader.next(row)) {
            std::optional<int> index = rowUser(row, count_, fields_, err);
            if (!index || !each(row, *index)) return false;
        }
        return reader.error().empty();
    }

  private:
    Context &c_;
    int fd_;
    size_t size_;
    int count_;
    UserRecord blank_{};
    ImportFields fields_;
};

// The dry run: each change as it would be, nothing written.
int dryRun(Rows &rows, Context &c, std::ostream &out, std::ostream &err) {
    int changed = 0;
    const bool read = rows.again(err, [&](const ImportRow &row, int index) {
        Change ch{index, std::vector<unsigned char>(rows.size()), {}};
        if (index < 0 || !c.file->load(index, ch.before.data()))
            std::memcpy(ch.before.data(), rows.blank(), rows.size());
        ch.after = ch.before;
        if (!putRow(row, ch.after.data(), rows.fields(), err)) return false;
        if (index >= 0 && ch.after == ch.before) return true;
        ++changed;
        describe(out, ch, static_cast<int>(rows.size()));
        return true;
    });
    if (!read) {
        err << "board users import: the file changed while it was read; nothing written\n";
        return 1;
    }
    out << usersCount(changed) << " would change (dry run: nothing written)\n";
    return 0;
}

// The stores, a chunk of rows at a time: the changes of users worked out on
// each record under its lock, then the new users. Empty when all were
// stored, else why the import stopped.
std::string storeRows(Rows &rows, Context &c, StoreRun &run, std::vector<Stored> &stored, std::ostream &out,
                      std::ostream &err) {
    const size_t size = rows.size();
    std::string stop;
    constexpr size_t kChunk = 4096;
    std::vector<ImportRow> chunk;
    std::vector<int> chunkIndex;
    auto storeChunk = [&] {
        std::vector<int32_t> indexes;
        std::vector<const ImportRow *> changing;
        std::vector<std::vector<unsigned char>> added;
        std::vector<int> addedLines;
        for (size_t k = 0; k < chunk.size(); ++k) {
            if (chunkIndex[k] >= 0) {
                indexes.push_back(chunkIndex[k]);
                changing.push_back(&chunk[k]);
                continue;
            }
            std::vector<unsigned char> record(rows.blank(), rows.blank() + size);
            std::ostringstream ignored;
            putRow(chunk[k], record.data(), rows.fields(), ignored);
            describe(out, Change{-1, std::vector<unsigned char>(rows.blank(), rows.blank() + size), record},
                     static_cast<int>(size));
            added.push_back(std::move(record));
            addedLines.push_back(chunk[k].line);
        }
        auto stopped = [&] { return !stop.empty(); };
        c.store->updateEach(
            indexes,
            [&](size_t item, int32_t, unsigned char *record) -> std::optional<std::string> {
                std::ostringstream why;
                if (!putRow(*changing[item], record, rows.fields(), why)) return why.str();
                return std::nullopt;
            },
            [&](size_t k, const StoreReport &r) {
                run.count(r, false, err);
                if (r.status == StoreStatus::Written) {
                    out << "user " << userCell(r.index) << ": " << joinedChanges(r) << "\n";
                    stored.push_back({r.index, false, r.journalId, r.written});
                } else if (r.status != StoreStatus::Unchanged && !stopped()) {
                    stop = "user " + userCell(indexes[k]) + " (line " + std::to_string(changing[k]->line) +
                        ") NOT stored: " + (r.problem.empty() ? "the user file is full" : r.problem);
                }
            },
            {}, stopped);
        if (stopped()) return;
        c.store->addEach(
            added,
            [&](size_t k, const StoreReport &r) {
                run.count(r, true, err);
                if (r.status == StoreStatus::Added) {
                    out << "added user " << userCell(r.index) << " (journal " << r.journalId << ")\n";
                    stored.push_back({r.index, true, r.journalId, r.written});
                } else if (!stopped()) {
                    stop = "a new user (line " + std::to_string(addedLines[k]) +
                        ") NOT stored: " + (r.problem.empty() ? "the user file is full" : r.problem);
                }
            },
            stopped);
    };
    const bool read = rows.again(err, [&](const ImportRow &row, int index) {
        chunk.push_back(row);
        chunkIndex.push_back(index);
        if (chunk.size() == kChunk) {
            storeChunk();
            chunk.clear();
            chunkIndex.clear();
        }
        return stop.empty();
    });
    if (stop.empty() && !chunk.empty()) storeChunk();
    if (stop.empty() && !read) stop = "the file changed while it was read";
    return stop;
}

}  // namespace

// All or nothing, as the help says: every row is read and checked first
// (and whether the users to add fit in the file); then they are stored in
// batches as one operation of the journal, and a store that fails takes
// back what the import had stored, through the same journal. The file is
// read twice, a row at a time, so memory does not grow with it. The adds,
// and the check that their names are free, run under the lock of the end of
// the user file that every adder takes.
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
    const bool dry = c.args.has("--dry-run");
    std::unique_ptr<UserStore::EndHold> end;
    if (!dry) end = std::make_unique<UserStore::EndHold>(*c.store);
    Rows rows(c, fd);
    const std::optional<Plan> plan = rows.check(err);
    if (!plan) return 1;
    if (dry) return dryRun(rows, c, out, err);
    if (plan->planned == 0) {
        out << "0 users changed or added\n";
        return 0;
    }
    std::unique_ptr<StoreRun> run;
    try {
        run = std::make_unique<StoreRun>(c, "import", plan->planned);
    } catch (const std::exception &e) {
        err << "board users import: cannot begin in the journal: " << e.what() << "; nothing written\n";
        return 1;
    }
    std::unique_ptr<Reserve> reserve;
    if (run->id() != 0) {
        try {
            reserve = std::make_unique<Reserve>(reservePath(journalBase(c.journal->where()), run->id()), plan->room);
        } catch (const std::exception &e) {
            err << "board users import: " << e.what() << "; nothing written\n";
            run->finish(out, err, "changed or added");
            return 1;
        }
    }
    std::vector<Stored> stored;
    const std::string stop = storeRows(rows, c, *run, stored, out, err);
    if (reserve) reserve->free();
    if (stop.empty()) return run->finish(out, err, "changed or added");
    run->tellFailed(err);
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
    run->applied() = Applied{0, 0, 0, run->applied().logged, {}, run->applied().operation};
    run->finish(out, err, "changed or added");
    return 1;
}

}  // namespace board
