/*
 * Turns two words a person types into what an edit needs: a template's name into its list of
 * change words, and a user word into a record index counted from 0. Both functions return a
 * variant whose second alternative, a string, is the reason nothing was found, ready to show. The
 * change words are only split here; their field names and values are not checked.
 */
#include "board/users/user_templates.h"

#include <fcntl.h>
#include <unistd.h>

#include <sstream>

#include "board/base/name_fold.h"
#include "board/base/printable.h"
#include "board/base/side_file.h"
#include "board/users/user_values.h"

namespace board {

// The words of a template's line: blanks between them, "double quotes"
// around a value that holds blanks.
namespace {

// A quote switches quoting on or off anywhere in a word and is itself dropped, so `city="New York"
// level=5` gives `city=New York` and `level=5`. `any` records that a word has begun, which keeps
// an empty `""` as a word while runs of blanks add none. A quote still open at the end gives no
// value.
std::optional<std::vector<std::string>> words(const std::string &line) {
    std::vector<std::string> out;
    std::string word;
    bool quoted = false, any = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (any) out.push_back(word);
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    if (quoted) return std::nullopt;
    if (any) out.push_back(word);
    return out;
}

}  // namespace

std::variant<std::vector<std::string>, std::string> templateChanges(const std::string &users, const std::string &name) {
    const SidePath where(afterUsersName(users, ".templates"));
    SideFile file = SideFile::open(where, "template file", O_RDONLY, false);
    if (!file) return where.path + " does not exist: it holds one NAME: FIELD=VALUE ... a line";
    std::string text;
    char buffer[65536];
    for (ssize_t n; (n = ::read(file.fd(), buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    std::istringstream in(text);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (line.empty() || line[0] == '#') continue;
        // Only the first colon ends the name, so values may hold colons; the first line whose name
        // fits wins.
        const size_t colon = line.find(':');
        if (colon == std::string::npos) return where.path + " line " + std::to_string(number) + " has no NAME:";
        if (foldCase(std::string(line.substr(0, colon))) != foldCase(name)) continue;
        auto changes = words(line.substr(colon + 1));
        if (!changes || changes->empty())
            return where.path + " line " + std::to_string(number) + " has no FIELD=VALUE changes (or an open quote)";
        return *changes;
    }
    return "no template " + printable(name) + " in " + where.path;
}

std::variant<int, std::string> userNamed(UserFile &file, const std::string &who) {
    if (!who.empty() && who.find_first_not_of("0123456789") == std::string::npos) {
        // More than six digits become 0, which the range test refuses, so std::stol never sees a
        // number too large for it.
        const long n = who.size() > 6 ? 0 : std::stol(who);
        if (n >= 1 && n <= file.count()) return static_cast<int>(n - 1);
        return "no user " + printable(who);
    }
    const std::string key = nameKey(who);
    std::vector<int> found;
    file.scan([&](int index, const unsigned char *r) {
        for (const char *f : {"name", "alias"})
            if (!key.empty() && nameKey(valueText(*userFieldNamed(f), r)) == key) {
                // Leaving the loop here counts a user once even when name and alias both fit;
                // twice would look like two users.
                found.push_back(index);
                break;
            }
        return true;
    });
    if (found.size() == 1) return found[0];
    return found.empty() ? "no user " + printable(who)
                         : printable(who) + " fits " + std::to_string(found.size()) + " users";
}

}  // namespace board
