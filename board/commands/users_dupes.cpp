// board users dupes: users that look like one person.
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
#include "board/users/alike_pairs.h"

namespace board {
namespace {

// Exact keys to their first holder, open addressing in one array: a key
// lives in its slot (short ones without an allocation of their own), and
// is compared whole wherever its hash matches.
class FirstHolders {
  public:
    explicit FirstHolders(size_t most) {
        size_t capacity = 16;
        while (capacity < most * 2) capacity <<= 1;
        slots_.resize(capacity);
        mask_ = capacity - 1;
    }
    // The first holder of `key`; `holder` when it is the first.
    int holderOf(std::string &&key, int holder) {
        const size_t hash = std::hash<std::string>{}(key) | 1;  // 0 marks an empty slot
        for (size_t at = hash & mask_;; at = (at + 1) & mask_) {
            Slot &s = slots_[at];
            if (s.hash == 0) {
                s = {hash, holder, std::move(key)};
                return holder;
            }
            if (s.hash == hash && s.key == key) return s.holder;
        }
    }

  private:
    struct Slot {
        size_t hash = 0;
        int holder = -1;
        std::string key;
    };
    std::vector<Slot> slots_;
    size_t mask_ = 0;
};

// A finding: users joined by an exact key (a group) or two names alike (a pair).
struct Finding {
    bool group;
    std::vector<int> users;
    std::vector<std::string> reasons;
    int score = 0;  // pairs
};

void writeText(std::ostream &out, const std::vector<Finding> &found, const std::vector<std::string> &names) {
    for (const Finding &f : found) {
        out << "users";
        for (size_t k = 0; k < f.users.size(); ++k) out << (k ? ", " : " ") << userCell(f.users[k]);
        out << ":";
        for (size_t k = 0; k < f.users.size(); ++k)
            out << (k ? " /" : "") << " " << names[static_cast<size_t>(f.users[k])];
        out << " (";
        for (size_t k = 0; k < f.reasons.size(); ++k) out << (k ? ", " : "") << f.reasons[k];
        if (!f.group) out << ", score " << f.score;
        out << ")\n";
    }
    if (found.empty()) out << "no users look like one person\n";
}

void writeCsv(std::ostream &out, const std::vector<Finding> &found, const std::vector<std::string> &names) {
    out << "kind,users,names,reason,score\r\n";
    for (const Finding &f : found) {
        std::string users, named, reasons;
        for (size_t k = 0; k < f.users.size(); ++k) {
            users += (k ? " " : "") + userCell(f.users[k]);
            named += (k ? " / " : "") + names[static_cast<size_t>(f.users[k])];
        }
        for (size_t k = 0; k < f.reasons.size(); ++k) reasons += (k ? ", " : "") + f.reasons[k];
        out << (f.group ? "group" : "pair") << "," << csvField(users) << "," << csvField(named) << ","
            << csvField(reasons) << "," << (f.group ? "" : std::to_string(f.score)) << "\r\n";
    }
}

void writeJson(std::ostream &out, const std::vector<Finding> &found, const std::vector<std::string> &names) {
    out << "[";
    for (size_t i = 0; i < found.size(); ++i) {
        const Finding &f = found[i];
        out << (i ? ",\n" : "\n") << "  {\"kind\": \"" << (f.group ? "group" : "pair") << "\", \"users\": [";
        for (size_t k = 0; k < f.users.size(); ++k) out << (k ? ", " : "") << userCell(f.users[k]);
        out << "], \"names\": [";
        for (size_t k = 0; k < f.users.size(); ++k)
            out << (k ? ", " : "") << jsonString(names[static_cast<size_t>(f.users[k])]);
        out << "], \"reasons\": [";
        for (size_t k = 0; k < f.reasons.size(); ++k) out << (k ? ", " : "") << jsonString(f.reasons[k]);
        out << "], \"score\": " << (f.group ? std::string("null") : std::to_string(f.score)) << "}";
    }
    out << (found.empty() ? "]\n" : "\n]\n");
}

// Every pair of names whose similarity reaches `minScore` and that no
// exact key joins already, in file order; found by blocking, not by
// comparing every pair (users/alike_pairs).
template <typename SameGroup>
std::vector<Finding> namesAlike(const std::vector<std::string> &folded, int minScore, SameGroup sameGroup) {
    std::vector<Finding> pairs;
    for (const AlikePair &p : alikePairs(folded, minScore))
        if (!sameGroup(p.first, p.second))
            pairs.push_back(Finding{false, {p.first, p.second}, {"names alike"}, p.score});
    return pairs;
}

}  // namespace

// Groups are formed by exact keys only (the same name or alias, case and
// punctuation aside; the same phone), so one loose likeness cannot chain
// two people into one; names alike are pairs, each with its score, best
// first, so the sysop sees which two records matched and on what.
int dupesVerb(Context &c, std::ostream &out, std::ostream &err) {
    const std::string format = c.args.value("--format", "text");
    auto minScore = parseNumber(c.args.value("--min-score", "80"), 1, 100);
    if (format != "text" && format != "csv" && format != "json") {
        err << "board users dupes: --format takes text, csv or json\n";
        return 2;
    }
    if (!minScore) {
        err << "board users dupes: --min-score takes a score from 1 to 100 (default 80, the search's own)\n";
        return 2;
    }
    // Read where the records lie, a block at a time: nothing copied whole.
    const int n = c.file->count();
    std::vector<int> parent(static_cast<size_t>(n));
    std::iota(parent.begin(), parent.end(), 0);
    std::function<int(int)> root = [&](int x) { return parent[x] == x ? x : parent[x] = root(parent[x]); };
    std::vector<std::vector<std::string>> reasons(static_cast<size_t>(n));
    auto unite = [&](int a, int b, const char *why) {
        int ra = root(a), rb = root(b);
        if (ra != rb) parent[std::max(ra, rb)] = std::min(ra, rb);
        reasons[static_cast<size_t>(b)].push_back(why);
    };
    std::vector<std::string> names(static_cast<size_t>(n)), folded(static_cast<size_t>(n));
    // By exact key: names and aliases (folded, letters and digits only), phones (digits).
    FirstHolders sameName(static_cast<size_t>(n) * 2), samePhone(static_cast<size_t>(n) * 2);
    auto join = [&](FirstHolders &keys, std::string key, int i, const char *why) {
        const int first = keys.holderOf(std::move(key), i);
        if (first != i && root(first) != root(i)) unite(first, i, why);
    };
    const RecordField *nameField = userFieldNamed("name"), *aliasField = userFieldNamed("alias");
    const TextField phones[] = {field::voicePhone, field::dataPhone};
    scanWithBar(*c.file, [&](int i, const unsigned char *record) {
        if (i >= n || (loadLe32(record + field::settings.offset) & settingsBit::deleted)) return;
        names[static_cast<size_t>(i)] = valueText(*nameField, record);
        folded[static_cast<size_t>(i)] = foldCase(names[static_cast<size_t>(i)]);
        if (std::string key = nameKeyOfFolded(folded[static_cast<size_t>(i)]); !key.empty())
            join(sameName, std::move(key), i, "the same name or alias");
        if (std::string key = nameKey(valueText(*aliasField, record)); !key.empty())
            join(sameName, std::move(key), i, "the same name or alias");
        // A phone's digits straight from its bytes (digits are the same in
        // CP437 and UTF-8).
        for (const TextField &phone : phones) {
            std::string key;
            for (size_t k = 0; k < phone.size && record[phone.offset + k]; ++k)
                if (std::isdigit(record[phone.offset + k])) key += static_cast<char>(record[phone.offset + k]);
            if (key.size() >= 4) join(samePhone, std::move(key), i, "the same phone");
        }
    });
    std::vector<Finding> found;
    // The groups in the order of their first users (each group's root is its first).
    std::vector<int> size(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        if (!names[static_cast<size_t>(i)].empty()) ++size[static_cast<size_t>(root(i))];
    std::vector<std::vector<int>> groups(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        if (!names[static_cast<size_t>(i)].empty() && size[static_cast<size_t>(root(i))] >= 2)
            groups[static_cast<size_t>(root(i))].push_back(i);
    for (const std::vector<int> &members : groups) {
        if (members.size() < 2) continue;
        Finding f{true, members, {}, 0};
        for (int m : members)
            for (const std::string &w : reasons[static_cast<size_t>(m)])
                if (std::find(f.reasons.begin(), f.reasons.end(), w) == f.reasons.end()) f.reasons.push_back(w);
        found.push_back(std::move(f));
    }
    std::vector<Finding> pairs =
        namesAlike(folded, static_cast<int>(*minScore), [&](int a, int b) { return root(a) == root(b); });
    std::stable_sort(pairs.begin(), pairs.end(), [](const Finding &a, const Finding &b) { return a.score > b.score; });
    found.insert(found.end(), pairs.begin(), pairs.end());
    if (format == "csv")
        writeCsv(out, found, names);
    else if (format == "json")
        writeJson(out, found, names);
    else
        writeText(out, found, names);
    return 0;
}

}  // namespace board
