#include "board/base/option_row.h"

#include <algorithm>
#include <cstring>

namespace board {
namespace {

constexpr size_t kWidth = 79;
constexpr size_t kWidestColumn = 25;  // a longer name and value has its help after two blanks

std::string leftOf(const OptionRow &row) {
    return std::string("  ") + row.name + (row.value ? std::string(" ") + row.value : "");
}

}  // namespace

std::string optionLines(std::span<const OptionRow> rows) {
    size_t column = 0;
    for (const OptionRow &row : rows) column = std::max(column, leftOf(row).size() + 2);
    column = std::min(column, kWidestColumn);
    std::string out;
    for (const OptionRow &row : rows) {
        std::string line = leftOf(row);
        line.resize(std::max(line.size() + 2, column), ' ');
        bool fresh = true;  // nothing of the help on this line yet
        auto end = [&] {
            while (!line.empty() && line.back() == ' ') line.pop_back();
            out += line + "\n";
            line.assign(column, ' ');
            fresh = true;
        };
        const char *p = row.help;
        while (*p) {
            if (*p == '\n') {
                end();
                ++p;
                continue;
            }
            if (*p == ' ') {
                ++p;
                continue;
            }
            const size_t n = std::strcspn(p, " \n");
            if (!fresh && line.size() + 1 + n > kWidth) end();
            if (!fresh) line += ' ';
            line.append(p, n);
            fresh = false;
            p += n;
        }
        end();
    }
    return out;
}

}  // namespace board
