// board users set and purge: a change of every user a filter matches,
// listed, then stored one by one and counted as stored.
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

// The set worked out on the records as they are now: the users it changes,
// with their records when `keep`; or the first user in the file's order
// whose result is refused, and why. Over a long file, in stretches at once.
std::string workOut(Context &c, const std::vector<FieldEdit> &edits, bool keep, std::vector<int32_t> &indexes,
                    std::vector<Change> &changes) {
    const size_t size = static_cast<size_t>(c.file->recordSize());
    struct Part {
        std::vector<int32_t> indexes;
        std::vector<Change> changes;
        std::string refused;
        std::vector<unsigned char> after;
    };
    const int parts = c.filter.onlyIndex() || c.file->count() < 4096 ? 1 : 4;
    std::vector<Part> worked(static_cast<size_t>(parts));
    auto work = [&](int part, int index, const unsigned char *record) {
        Part &p = worked[static_cast<size_t>(part)];
        if (!p.refused.empty()) return;
        std::vector<unsigned char> &after = p.after;
        after.assign(record, record + size);
        for (const FieldEdit &e : edits)
            if (auto why = applyFieldEdit(e, after.data())) {
                p.refused = "user " + userCell(index) + ": " + printable(*why);
                return;
            }
        if (std::memcmp(after.data(), record, size) == 0) return;
        p.indexes.push_back(index);
        if (keep) p.changes.push_back({index, std::vector<unsigned char>(record, record + size), after});
    };
    if (parts == 1)
        forEachMatching(*c.file, c.filter, [&](int index, const unsigned char *record) { work(0, index, record); });
    else
        forEachMatchingAtOnce(*c.file, c.filter, parts, work);
    for (Part &p : worked) {
        if (!p.refused.empty()) return p.refused;
        indexes.insert(indexes.end(), p.indexes.begin(), p.indexes.end());
        for (Change &ch : p.changes) changes.push_back(std::move(ch));
    }
    return "";
}

}  // namespace

int setVerb(Context &c, std::ostream &out, std::ostream &err) {
    if (c.args.value("--where").empty()) {
        err << "board users set: --where F is required (a mass change needs a filter; use --where \"level>=0\" for "
               "everyone)\n";
        return 2;
    }
    if (c.args.words.size() < 2) {
        err << "board users set: give at least one FIELD=VALUE\n";
        return 2;
    }
    std::vector<FieldEdit> edits;
    bool names = false;
    for (size_t i = 1; i < c.args.words.size(); ++i) {
        auto parsed = parseFieldEdit(c.args.words[i]);
        if (auto *why = std::get_if<std::string>(&parsed)) {
            const bool whole = why->rfind("is not", 0) == 0;
            err << "board users set: " << (whole ? "\"" + printable(c.args.words[i]) + "\" " : "") << printable(*why)
                << "\n";
            return 2;
        }
        edits.push_back(std::get<FieldEdit>(parsed));
        const std::string field = edits.back().field->name;
        names = names || field == "name" || field == "alias";
    }
    // The change as it would be on the records read now: one user's result
    // out of range stops it whole, before anything is written. Only the
    // users it changes are kept (each is read again under its lock), with
    // their records only where the names are checked or a dry run shows them.
    const size_t size = static_cast<size_t>(c.file->recordSize());
    const bool keep = c.args.has("--dry-run") || (names && !c.args.has("--allow-same-names"));
    std::vector<int32_t> indexes;
    std::vector<Change> changes;
    if (std::string refused = workOut(c, edits, keep, indexes, changes); !refused.empty()) {
        err << "board users set: " << refused << "; nothing written\n";
        return 2;
    }
    if (names && !c.args.has("--allow-same-names")) {
        if (std::string clash = sameNames(*c.file, changes); !clash.empty()) {
            err << "board users set: " << printable(clash) << " (--allow-same-names sets it anyway); nothing written\n";
            return 2;
        }
    }
    if (c.args.has("--dry-run")) {
        for (const Change &ch : changes) describe(out, ch, static_cast<int>(size));
        out << usersCount(static_cast<int>(changes.size())) << " would change (dry run: nothing written)\n";
        return 0;
    }
    // Stored as worked out again on each record under its lock: a sum from
    // the value as it is then, and a user who no longer matches passed over.
    std::vector<Change>().swap(changes);  // the names are checked: their records go
    if (indexes.empty()) {
        out << "0 users changed\n";
        return 0;
    }
    StoreRun run(c, "set", static_cast<int>(indexes.size()));
    c.store->updateEach(
        indexes,
        [&](size_t, int32_t index, unsigned char *record) -> std::optional<std::string> {
            if (!c.filter.matches(record, index)) return std::string("it no longer matches the filter");
            for (const FieldEdit &e : edits)
                if (auto why = applyFieldEdit(e, record)) return why;
            return std::nullopt;
        },
        [&](size_t, const StoreReport &r) {
            if (r.status == StoreStatus::Written)
                out << "user " << userCell(r.index) << ": " << joinedChanges(r) << "\n";
            run.count(r, false, err);
        });
    return run.finish(out, err, "changed");
}

int purgeVerb(Context &c, std::ostream &out, std::ostream &err) {
    if (c.args.value("--where").empty()) {
        err << "board users purge: --where F is required\n";
        return 2;
    }
    Snapshot s = readMatching(*c.file, c.filter);
    std::vector<int32_t> indexes;
    // Skipped users make the positions in indexes and in the reading drift apart. If three match
    // and the second is spared, taken is 0, 2, and the report for item 1 finds its name at place 2
    // of the reading.
    std::vector<int> taken;  // each one's place in the reading
    int spared = 0;
    const bool dry = c.args.has("--dry-run");
    for (int k = 0; k < s.count(); ++k) {
        const int i = s.index[k];
        uint32_t settings = loadLe32(s.at(k) + field::settings.offset);
        // Tested before the deleted bit, so a protected user who is already deleted is still
        // listed as spared. A deleted one without protection is passed over silently and appears
        // in neither count.
        if (settings & settingsBit::dontKill) {
            out << "user " << userCell(i) << " spared: Don't Kill is on\n";
            ++spared;
            continue;
        }
        if (settings & settingsBit::deleted) continue;
        if (dry)
            out << "user " << userCell(i) << " " << valueText(*userFieldNamed("name"), s.at(k))
                << " would be marked deleted\n";
        indexes.push_back(i);
        taken.push_back(k);
    }
    if (dry) {
        out << usersCount(static_cast<int>(indexes.size())) << " would be purged, " << spared << " spared\n";
        return 0;
    }
    if (indexes.empty()) {
        out << "0 users purged, " << spared << " spared\n";
        return 0;
    }
    // Don't Kill and the filter judged again on each record under its lock.
    StoreRun run(c, "purge", static_cast<int>(indexes.size()));
    c.store->updateEach(
        indexes,
        [&](size_t, int32_t index, unsigned char *record) -> std::optional<std::string> {
            // The settings are loaded from the record as it is now, so the bits or-ed back include
            // changes made since the reading. Don't Kill switched on in the meantime still
            // protects the user.
            const uint32_t settings = loadLe32(record + field::settings.offset);
            if (!c.filter.matches(record, index)) return std::string("it no longer matches the filter");
            if (settings & settingsBit::dontKill) return std::string("spared: Don't Kill is on");
            storeLe32(record + field::settings.offset, settings | settingsBit::deleted);
            return std::nullopt;
        },
        [&](size_t k, const StoreReport &r) {
            if (r.status == StoreStatus::Written)
                out << "user " << userCell(r.index) << " " << valueText(*userFieldNamed("name"), s.at(taken[k]))
                    << " marked deleted\n";
            run.count(r, false, err);
        });
    // The spared number comes from the first reading; users refused under the lock go through
    // run.count instead.
    return run.finish(out, err, "purged", ", " + std::to_string(spared) + " spared");
}

}  // namespace board
