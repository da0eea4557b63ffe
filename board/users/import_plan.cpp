/*
 * Plans an import without storing anything. check() reads the rows one by one, has rowUser() find
 * the user each names, and lets putRow() lay the values over a scratch copy of that user's record.
 * A row naming no user starts from the blank record and must also pass admitNew_. The first
 * refusal writes its reason to the error stream and ends the reading with no plan. again()
 * resolves users through rowUser() too, so both readings agree on whom a row means.
 */
#include "board/users/import_plan.h"

#include <cstdlib>

#include "board/base/printable.h"

namespace board {
namespace {

// The bytes a journal entry of a row's store may take, at the most.
int64_t entryRoom(const ImportRow &row, ImportFields &fields, size_t recordSize, bool added) {
    if (added) return static_cast<int64_t>(recordSize) * 2 + 256;
    int64_t room = 256;
    // Each named field costs four times its size and 16 bytes more: a single 4-byte field makes
    // 256 + 16 + 16 = 288. The user number has no field and adds nothing.
    for (size_t k = 0; k < row.values.size(); ++k)
        if (const RecordField *f = fields.field(k, row.values[k].first)) room += static_cast<int64_t>(f->size) * 4 + 16;
    return room;
}

}  // namespace

std::optional<int> rowUser(const ImportRow &row, int count, ImportFields &fields, std::ostream &err) {
    int index = -1;
    for (size_t k = 0; k < row.values.size(); ++k)
        if (const auto &[name, value] = row.values[k]; !value.empty() && fields.isUser(k, name)) {
            char *end = nullptr;
            long n = std::strtol(value.c_str(), &end, 10);
            // The whole value must be a number: 12x stops at the x and is refused, as are 0 and
            // anything above `count`. User 5 becomes place 4.
            if (*end != 0 || n < 1 || n > count) {
                err << "board users import: line " << row.line << ", user: no user " << printable(value)
                    << " in the file (1 to " << count << "); nothing written\n";
                return std::nullopt;
            }
            index = static_cast<int>(n - 1);
        }
    return index;
}

// On false, the values before the refused one are already in `record`, so the caller must drop it.
bool putRow(const ImportRow &row, unsigned char *record, ImportFields &fields, std::ostream &err) {
    for (size_t k = 0; k < row.values.size(); ++k) {
        const auto &[name, value] = row.values[k];
        if (fields.isUser(k, name)) continue;
        // The file's own names and values are in these lines: no control
        // byte of theirs may reach the sysop's terminal.
        const RecordField *f = fields.field(k, name);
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

namespace {

std::string ordinal(int n) {
    // The teens are tested first: 11 and 112 end in th, though 21 ends in st.
    const int tens = n % 100, ones = n % 10;
    const char *suffix = tens >= 11 && tens <= 13 ? "th"
        : ones == 1                               ? "st"
        : ones == 2                               ? "nd"
        : ones == 3                               ? "rd"
                                                  : "th";
    return std::to_string(n) + suffix;
}

}  // namespace

std::optional<ImportPlan> ImportRows::check(std::ostream &err) {
    ImportPlan plan;
    // Where each user was named first: the line, and which record of it
    // (a JSON line may hold several).
    std::vector<std::pair<int, int>> namedAt(static_cast<size_t>(UserFile::kMostRecords), {0, 0});
    ImportReader reader(fd_);
    ImportRow row;
    std::vector<unsigned char> probe(size_);
    int lastLine = 0, ofLine = 0;
    while (reader.next(row)) {
        ofLine = row.line == lastLine ? ofLine + 1 : 1;
        lastLine = row.line;
        if (++plan.rows > UserFile::kMostRecords) {
            err << "board users import: line " << row.line << ": more rows than a user file can hold ("
                << UserFile::kMostRecords << "); nothing written\n";
            return std::nullopt;
        }
        std::optional<int> index = rowUser(row, count_, fields_, err);
        if (!index) return std::nullopt;
        if (*index >= 0) {
            // A first line of 0 means that no row has named this user yet.
            auto &[firstLine, firstOf] = namedAt[static_cast<size_t>(*index)];
            if (firstLine) {
                err << "board users import: ";
                if (firstLine == row.line)
                    err << "the " << ordinal(firstOf) << " and " << ordinal(ofLine) << " records of line " << row.line;
                else
                    err << "lines " << firstLine << " and " << row.line;
                err << " both name user " << *index + 1 << "; nothing written\n";
                return std::nullopt;
            }
            firstLine = row.line;
            firstOf = ofLine;
        } else {
            ++plan.adds;
        }
        if (*index < 0 || !file_.load(*index, probe.data())) std::memcpy(probe.data(), blank_.bytes, size_);
        // Kept for the comparison below: a row whose values the record already holds leaves both
        // equal and is not counted in `planned`.
        const std::vector<unsigned char> before = probe;
        if (!putRow(row, probe.data(), fields_, err)) return std::nullopt;
        // Comes after putRow(), because the check judges the record with the row's values in it.
        if (*index < 0 && !admitNew_(row.line, plan.rows, probe.data(), err)) return std::nullopt;
        if (*index < 0 || probe != before) ++plan.planned;
        plan.room += entryRoom(row, fields_, size_, *index < 0);
    }
    if (!reader.error().empty()) {
        err << "board users import: " << printable(reader.error()) << "; nothing written\n";
        return std::nullopt;
    }
    // Has to wait for the last row, when the number of new users is known.
    if (count_ + plan.adds > UserFile::kMostRecords) {
        err << "board users import: " << usersCount(plan.adds) << " to add, but the file has room for "
            << UserFile::kMostRecords - count_ << " more; nothing written\n";
        return std::nullopt;
    }
    return plan;
}

}  // namespace board
