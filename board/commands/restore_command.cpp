// board restore: a backup put back as a change of its own, through the
// store path like every other: journaled, undoable, seen at once by the
// boards serving the file.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "board/base/printable.h"
#include "board/base/side_file.h"
#include "board/commands/command_args.h"
#include "board/commands/command_row.h"
#include "board/commands/users_verbs.h"
#include "board/store/file_bytes.h"
#include "board/users/user_values.h"

namespace board {

// Compares a saved copy of the user file with the live one and writes back the records that
// differ. The copy and its journal are read first, and a fault in either ends the run with status
// 2. Records are matched by position alone, which gives three groups: changed in place, missing
// from the end, and added since. The first two go through the store in that order; the third is
// only reported. A dry run, or a run with nothing to do, returns before the live journal and log
// are opened.
const char kRestoreUsage[] =
    "usage: board restore --users FILE --from DIR [--dry-run]\n"
    "\n"
    "Puts back the user file board backup copied into DIR: each user whose\n"
    "record differs is stored as it was, through the journal like any change\n"
    "(one operation: board undo --operation takes it back), so boards serving\n"
    "the file see it at once. Stopped half way, it is run again to finish, or\n"
    "undone. Users added since the backup are kept (records are never\n"
    "removed) and listed. Only the user file is put back: the second factors'\n"
    "file (with its spent codes), the blocks and the other files beside it stay\n"
    "as they are now. A backup of another record size, or a damaged one, is\n"
    "refused.\n";

namespace {

// "users 41-45" for the numbers from 1.
std::string usersText(const std::vector<uint64_t> &numbers) {
    return (numbers.size() == 1 ? "user " : "users ") + idRangesText(numbers);
}

int restoreCommand(CommandSetup &setup, std::ostream &out, std::ostream &err) {
    const std::string dir = setup.args.value("--from");
    if (dir.empty()) {
        err << "board restore: give the backup's folder with --from DIR\n";
        return 2;
    }
    const std::string saved = dir + "/" + fileNameOf(setup.users);
    struct stat st {};
    if (::stat(saved.c_str(), &st) != 0) {
        err << "board restore: " << printable(dir) << " holds no " << printable(fileNameOf(setup.users))
            << " (board backup names the copy after the user file)\n";
        return 2;
    }
    std::unique_ptr<UserFile> backup;
    FileBytes was;
    // Highest journal id in the backup, used only in the text shown; it stays 0 when that journal
    // has no entries.
    uint64_t entry = 0;
    try {
        backup =
            std::make_unique<UserFile>(saved, setup.recordSize, UserFile::Shape::Checked, UserFile::Access::ReadOnly);
        was = userFileBytes(*backup);
        const JournalReading kept = Journal(SidePath(saved + ".journal")).read();
        // Thrown to the catch just below, so a journal that reads badly refuses the backup the
        // same way as a user file that will not open, while setup.file is still untouched.
        if (!kept.problems.empty())
            throw UserFileError(saved + ".journal: " + kept.problems.front() + ": the backup is damaged");
        // The newest entry always stays in the journal, never in an archive.
        for (const JournalEntry &e : kept.entries) entry = std::max(entry, e.id);
    } catch (const std::exception &e) {
        err << "board restore: the backup is refused: " << printable(e.what()) << "\n";
        return 2;
    }
    const size_t size = static_cast<size_t>(setup.recordSize);
    const int thenCount = static_cast<int>(was.size() / size);
    Context c;
    c.args = setup.args;
    c.file = std::move(setup.file);
    try {
        const FileBytes is = userFileBytes(*c.file);
        const int nowCount = static_cast<int>(is.size() / size);
        std::vector<int32_t> differ;
        // Covers only the positions both files have: with 45 records then and 43 now, k runs from
        // 0 to 42. The whole record is compared, so one changed byte anywhere puts it in the list.
        for (int k = 0; k < std::min(thenCount, nowCount); ++k)
            if (std::memcmp(was.data() + static_cast<size_t>(k) * size, is.data() + static_cast<size_t>(k) * size,
                            size) != 0)
                differ.push_back(k);
        std::vector<std::vector<unsigned char>> gone;  // in the backup, no longer in the file
        // In the same example k is 43 and 44, which are users 44 and 45. When this loop finds
        // records the one filling since finds none, as only one of the two counts can be the
        // larger.
        for (int k = nowCount; k < thenCount; ++k)
            gone.emplace_back(was.data() + static_cast<size_t>(k) * size,
                              was.data() + static_cast<size_t>(k + 1) * size);
        std::vector<uint64_t> since;
        // With 40 records then and 45 now, k runs from 40 to 44 and the numbers kept are 41 to 45.
        for (int k = thenCount; k < nowCount; ++k) since.push_back(static_cast<uint64_t>(k) + 1);
        const std::string from = "from " + printable(dir) + " (as of journal entry " + std::to_string(entry) + ")";
        const std::string kept =
            since.empty() ? std::string() : "; " + usersText(since) + " added since the backup, kept";
        // Copies record k out of either snapshot. k must be below that snapshot's record count,
        // which holds for differ because its indexes lie in both.
        auto bytesOf = [&](const FileBytes &s, int32_t k) {
            return std::vector<unsigned char>(s.data() + static_cast<size_t>(k) * size,
                                              s.data() + static_cast<size_t>(k + 1) * size);
        };
        if (c.args.has("--dry-run")) {
            for (int32_t k : differ) describe(out, Change{k, bytesOf(is, k), bytesOf(was, k)}, setup.recordSize);
            for (size_t g = 0; g < gone.size(); ++g)
                out << "user " << nowCount + static_cast<int>(g) + 1 << ": would be put back at the end\n";
            out << usersCount(static_cast<int>(differ.size() + gone.size())) << " would be restored " << from << kept
                << " (dry run: nothing written)\n";
            return 0;
        }
        // Users added since do not count as a difference: a file that only grew reports 0
        // restored, names them as kept and ends with status 0.
        if (differ.empty() && gone.empty()) {
            out << "0 users restored " << from << ": the file holds the backup's users already" << kept << "\n";
            return 0;
        }
        checkSideFiles({{logPathFor(setup.users), "log"}, {setup.journal, "journal"}});
        c.journal = std::make_unique<Journal>(setup.journal);
        c.log = std::make_unique<EventLog>(logPathFor(setup.users));
        // The store is given the file, the journal and a bare pointer to the log, so all three
        // must exist first, and c has to keep them while the store is in use.
        c.store = std::make_unique<UserStore>(*c.file, *c.journal, c.log.get(), Actor{"command line", 0});
        StoreRun run(c, "restore", static_cast<int>(differ.size() + gone.size()));
        c.store->updateEach(
            differ,
            [&](size_t, int32_t index, unsigned char *record) -> std::optional<std::string> {
                // Replaces all the record's bytes with the saved ones, whatever it holds by the
                // time the store hands it over; nothing is merged field by field. index is a
                // position in the file, not a place in differ, and stays below thenCount, so the
                // read stays inside was.
                std::memcpy(record, was.data() + static_cast<size_t>(index) * size, size);
                return std::nullopt;
            },
            [&](size_t, const StoreReport &r) {
                run.count(r, false, err);
                if (r.status == StoreStatus::Written)
                    out << "user " << userCell(r.index) << ": " << joinedChanges(r) << "\n";
            });
        if (!gone.empty())
            c.store->addEach(gone, [&](size_t, const StoreReport &r) {
                run.count(r, true, err);
                if (r.status == StoreStatus::Added) out << "user " << userCell(r.index) << ": put back at the end\n";
            });
        return run.finish(out, err, "restored", " " + from + kept);
    } catch (const std::exception &e) {
        // A failure here, unlike one in the backup's own checks, may come after some records were
        // stored; the status depends on the exception.
        err << "board restore: " << e.what() << "\n";
        return statusFor(e);
    }
}

}  // namespace

// A const at namespace scope is private to its source file unless declared extern, which lets
// other files refer to this row. restoreCommand uses setup.file without testing it, so it relies
// on the file having been opened before the run.
extern const CommandRow kRestoreCommand{
    .name = "restore",
    .summary = "put a backup's users back, as one change of the journal",
    .usage = [] { return kRestoreUsage; },
    .options = {{"--from", "DIR", "the folder board backup made"},
                {"--dry-run", nullptr, "say which users would change and how, and change nothing"}},
    .opening = forWriting,
    .run = restoreCommand,
};

}  // namespace board
