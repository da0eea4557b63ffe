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

namespace board {
namespace {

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

}  // namespace

int dupesVerb(Context &c, std::ostream &out, std::ostream &) {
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

}  // namespace board
