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
    Snapshot s = readMatching(*c.file, c.filter);
    std::vector<Change> changes;
    for (int k = 0; k < s.count(); ++k) {
        Change ch{s.index[k], std::vector<unsigned char>(s.at(k), s.at(k) + s.recordSize), {}};
        ch.after = ch.before;
        for (const FieldEdit &e : edits)
            if (auto why = applyFieldEdit(e, ch.after.data())) {
                // One user's result out of range stops the whole change.
                err << "board users set: user " << userCell(ch.index) << ": " << printable(*why)
                    << "; nothing written\n";
                return 2;
            }
        if (ch.after != ch.before) changes.push_back(std::move(ch));
    }
    if (names && !c.args.has("--allow-same-names")) {
        if (std::string clash = sameNames(*c.file, changes); !clash.empty()) {
            err << "board users set: " << printable(clash) << " (--allow-same-names sets it anyway); nothing written\n";
            return 2;
        }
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

int purgeVerb(Context &c, std::ostream &out, std::ostream &err) {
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

}  // namespace board
