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
#include <span>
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
#include "board/store/take_back.h"
#include "board/store/user_store.h"
#include "board/users/import_plan.h"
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

// The dry run: each change as it would be, nothing written.
int dryRun(ImportRows &rows, Context &c, std::ostream &out, std::ostream &err) {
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
std::string storeRows(ImportRows &rows, Context &c, StoreRun &run, std::vector<StoredChange> &stored, std::ostream &out,
                      std::ostream &err) {
    const size_t size = rows.size();
    std::string stop;
    constexpr size_t kChunk = 4096;
    std::vector<ImportRow> rowsKept;  // assigned over from chunk to chunk: no allocation a row
    std::span<ImportRow> chunk;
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
        if (chunk.size() == rowsKept.size())
            rowsKept.push_back(row);
        else
            rowsKept[chunk.size()] = row;
        chunk = std::span(rowsKept.data(), chunk.size() + 1);
        chunkIndex.push_back(index);
        if (chunk.size() == kChunk) {
            storeChunk();
            chunk = {};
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
    Newcomers newcomers(*c.file, c.args.has("--allow-same-names"));
    ImportRows rows(*c.file, fd, [&](int line, int row, const unsigned char *record, std::ostream &said) {
        return newcomers.admit(line, row, record, said);
    });
    const std::optional<ImportPlan> plan = rows.check(err);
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
    std::unique_ptr<TakeBackRoom> reserve;
    if (run->id() != 0) {
        try {
            reserve =
                std::make_unique<TakeBackRoom>(reservePath(journalBase(c.journal->where()), run->id()), plan->room);
        } catch (const std::exception &e) {
            err << "board users import: " << e.what() << "; nothing written\n";
            run->finish(out, err, "changed or added");
            return 1;
        }
    }
    std::vector<StoredChange> stored;
    const std::string stop = storeRows(rows, c, *run, stored, out, err);
    if (reserve) reserve->free();
    if (stop.empty()) return run->finish(out, err, "changed or added");
    run->tellFailed(err);
    err << "board users import: " << printable(stop) << "\n";
    std::vector<int> left = takeBack(*c.store, stored);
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
