// The verbs of membership: the users waiting to be validated (pending), their
// validation by a template or changes of the sysop's own (validate), and the
// memberships that ran out ended at once (expire). Each change goes through
// the store path as one operation of the journal.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "board/base/name_fold.h"
#include "board/base/printable.h"
#include "board/commands/users_verbs.h"
#include "board/store/membership.h"
#include "board/users/user_templates.h"
#include "board/users/user_values.h"
#include "record/user_record.h"

namespace board {
namespace {}  // namespace

// Works by preparing the arguments and filter for listVerb, which does the reading and printing.
// The changes are made in the caller's Context itself, so c.filter and c.args no longer hold what
// was typed once this returns.
int pendingVerb(Context &c, std::ostream &out, std::ostream &err) {
    auto level = parseNumber(c.args.value("--new-user-level", "10"), 0, 65535);
    if (!level) {
        err << "board users pending: --new-user-level takes a level from 0 to 65535\n";
        return 2;
    }
    // The level has to match exactly: with the default of 10, a user at level 9 or 11 is not
    // listed. Deleted users are left out even at that level.
    c.filter = UserFilter("level=" + std::to_string(*level) + " and !deleted");
    // A table of nobody is a header alone: said in words (CSV and JSON stay empty lists).
    if (c.args.value("--format", "table") == "table" && readMatching(*c.file, c.filter).count() == 0) {
        out << "No user is waiting for validation.\n";
        return 0;
    }
    // A --sort that was typed is overwritten here, while --fields below is only filled in when it
    // was not given.
    c.args.values["--sort"] = "firstDate";
    if (!c.args.values.count("--fields")) c.args.values["--fields"] = "name,alias,level,city,firstDate";
    return listVerb(c, out, err);
}

// Checks everything that can be checked before the journal operation begins: the words, the
// template, each edit, each user and each resulting record. A mistake in the last user named
// therefore stops the first one from being written too.
int validateVerb(Context &c, std::ostream &out, std::ostream &err) {
    std::vector<std::string> who, changes;
    // Starts at 1, so words[0] is neither a user nor a change. An equals sign anywhere makes a
    // word a change: "level=20" is one, "Anna" is a user.
    for (size_t i = 1; i < c.args.words.size(); ++i)
        (c.args.words[i].find('=') != std::string::npos ? changes : who).push_back(c.args.words[i]);
    const std::string name = c.args.value("--template");
    // Equal emptiness means that both or neither of the two sources of changes were given, and
    // both cases are refused.
    if (who.empty() || (name.empty() == changes.empty())) {
        err << "board users validate: give the users, and --template NAME or FIELD=VALUE changes\n";
        return 2;
    }
    if (!name.empty()) {
        auto found = templateChanges(c.file->path(), name);
        if (auto *why = std::get_if<std::string>(&found)) {
            err << "board users validate: " << printable(*why) << "\n";
            return 2;
        }
        changes = std::get<std::vector<std::string>>(found);
    }
    std::vector<FieldEdit> edits;
    // A template's changes are words like the typed ones, so both go through the same parser and
    // fail with the same message.
    for (const std::string &word : changes) {
        auto parsed = parseFieldEdit(word);
        if (auto *why = std::get_if<std::string>(&parsed)) {
            err << "board users validate: \"" << printable(word) << "\" " << printable(*why) << "\n";
            return 2;
        }
        edits.push_back(std::get<FieldEdit>(parsed));
    }
    std::vector<int32_t> indexes;
    for (const std::string &w : who) {
        auto index = userNamed(*c.file, w);
        if (auto *why = std::get_if<std::string>(&index)) {
            err << "board users validate: " << *why << "; nothing written\n";
            return 2;
        }
        indexes.push_back(std::get<int>(index));
    }
    // Every user's result checked first: one out of range writes nothing.
    std::vector<unsigned char> record(static_cast<size_t>(c.file->recordSize()));
    // The edits are tried on a scratch copy, in order, so a later edit sees what an earlier one
    // did. A record that cannot be read is passed over here and left to the store.
    for (int32_t index : indexes) {
        if (!c.file->readRecord(index, record.data())) continue;
        for (const FieldEdit &e : edits)
            if (auto why = applyFieldEdit(e, record.data())) {
                err << "board users validate: user " << userCell(index) << ": " << printable(*why)
                    << "; nothing written\n";
                return 2;
            }
    }
    if (c.args.has("--dry-run")) {
        for (int32_t index : indexes) {
            Change ch{index, std::vector<unsigned char>(record.size()), {}};
            c.file->readRecord(index, ch.before.data());
            ch.after = ch.before;
            // The results can be ignored, as the loop above has already tried the same edits on
            // these users.
            for (const FieldEdit &e : edits) applyFieldEdit(e, ch.after.data());
            describe(out, ch, c.file->recordSize());
        }
        out << usersCount(static_cast<int>(indexes.size())) << " would be validated (dry run: nothing written)\n";
        return 0;
    }
    // Comes after the dry run has returned, so a dry run begins no operation in the journal.
    StoreRun run(c, "validate", static_cast<int>(indexes.size()));
    c.store->updateEach(
        indexes,
        [&](size_t, int32_t, unsigned char *r) -> std::optional<std::string> {
            // The edits are applied again to the record the store hands over, not copied from the
            // check above, so other fields keep the values they have at the time of writing.
            for (const FieldEdit &e : edits)
                if (auto why = applyFieldEdit(e, r)) return why;
            return std::nullopt;
        },
        [&](size_t, const StoreReport &r) {
            if (r.status == StoreStatus::Written)
                out << "user " << userCell(r.index) << ": " << joinedChanges(r) << "\n";
            run.count(r, false, err);
        });
    return run.finish(out, err, "validated");
}

// Decides in one scan which memberships end, then writes them in a second step. Between the two
// stands the rule that the run must not take away the last user at the sysop's level.
int expireVerb(Context &c, std::ostream &out, std::ostream &err) {
    auto sysop = parseNumber(c.args.value("--sysop-level", "255"), 0, 65535);
    if (!sysop) {
        err << "board users expire: --sysop-level takes a level from 0 to 65535\n";
        return 2;
    }
    // Which memberships end, and whether a sysop is left once they have.
    std::vector<Change> ending;
    int sysopsLeft = 0;
    const size_t size = static_cast<size_t>(c.file->recordSize());
    scanWithBar(*c.file, [&](int index, const unsigned char *r) {
        // A deleted user neither expires nor counts as a remaining sysop.
        if (loadLe32(r + field::settings.offset) & settingsBit::deleted) return;
        Change ch{index, std::vector<unsigned char>(r, r + size), {}};
        ch.after = ch.before;
        if (membershipEnded(r)) {
            endMembership(ch.after.data());
            ending.push_back(ch);
        }
        // Counts by the level after the ending. A user at 255 whose ended membership drops them to
        // 20 adds nothing, while one at 255 whose membership goes on adds 1.
        sysopsLeft += loadLe16(ch.after.data() + field::level.offset) >= *sysop;
    });
    // If user 1 is the only one at 255 and has run out, the count is 0: user 1 is kept and lower
    // users still expire. If two sysops ran out together, both are kept. If nobody was at that
    // level to begin with, nothing is taken off the list.
    if (sysopsLeft == 0)
        std::erase_if(ending, [&](const Change &ch) {
            const bool sysopBefore = loadLe16(ch.before.data() + field::level.offset) >= *sysop;
            if (sysopBefore)
                err << "board users expire: user " << userCell(ch.index)
                    << " kept: no user would be left at the sysop's level\n";
            return sysopBefore;
        });
    if (c.args.has("--dry-run")) {
        for (const Change &ch : ending) describe(out, ch, c.file->recordSize());
        out << usersCount(static_cast<int>(ending.size())) << " would expire (dry run: nothing written)\n";
        return 0;
    }
    // Returns before StoreRun, so a run with nothing to do leaves no operation in the journal.
    if (ending.empty()) {
        out << "0 users expired\n";
        return 0;
    }
    std::vector<int32_t> indexes;
    for (const Change &ch : ending) indexes.push_back(ch.index);
    StoreRun run(c, "expire", static_cast<int>(indexes.size()));
    c.store->updateEach(
        indexes,
        [&](size_t, int32_t, unsigned char *r) -> std::optional<std::string> {
            // The membership may have been renewed since the scan, so it is tested again on the
            // record about to be changed.
            if (!membershipEnded(r)) return std::string("its membership no longer ends now");
            endMembership(r);
            return std::nullopt;
        },
        [&](size_t, const StoreReport &r) {
            if (r.status == StoreStatus::Written)
                out << "user " << userCell(r.index) << ": " << joinedChanges(r) << "\n";
            run.count(r, false, err);
        },
        std::vector<std::string>(indexes.size(), "expiry"));
    return run.finish(out, err, "expired");
}

}  // namespace board
