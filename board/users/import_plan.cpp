#include "board/users/import_plan.h"

#include <cstdlib>

#include "board/base/printable.h"

namespace board {
namespace {

// The bytes a journal entry of a row's store may take, at the most.
int64_t entryRoom(const ImportRow &row, ImportFields &fields, size_t recordSize, bool added) {
    if (added) return static_cast<int64_t>(recordSize) * 2 + 256;
    int64_t room = 256;
    for (auto &[name, value] : row.values)
        if (const RecordField *f = fields.field(name)) room += static_cast<int64_t>(f->size) * 4 + 16;
    return room;
}

}  // namespace

std::optional<int> rowUser(const ImportRow &row, int count, ImportFields &fields, std::ostream &err) {
    int index = -1;
    for (auto &[name, value] : row.values)
        if (!value.empty() && fields.isUser(name)) {
            char *end = nullptr;
            long n = std::strtol(value.c_str(), &end, 10);
            if (*end != 0 || n < 1 || n > count) {
                err << "board users import: line " << row.line << ", user: no user " << printable(value)
                    << " in the file (1 to " << count << "); nothing written\n";
                return std::nullopt;
            }
            index = static_cast<int>(n - 1);
        }
    return index;
}

bool putRow(const ImportRow &row, unsigned char *record, ImportFields &fields, std::ostream &err) {
    for (auto &[name, value] : row.values) {
        if (fields.isUser(name)) continue;
        // The file's own names and values are in these lines: no control
        // byte of theirs may reach the sysop's terminal.
        const RecordField *f = fields.field(name);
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

std::optional<ImportPlan> ImportRows::check(std::ostream &err) {
    ImportPlan plan;
    std::vector<int> lineOf(static_cast<size_t>(UserFile::kMostRecords), 0);
    ImportReader reader(fd_);
    ImportRow row;
    std::vector<unsigned char> probe(size_);
    while (reader.next(row)) {
        if (++plan.rows > UserFile::kMostRecords) {
            err << "board users import: line " << row.line << ": more rows than a user file can hold ("
                << UserFile::kMostRecords << "); nothing written\n";
            return std::nullopt;
        }
        std::optional<int> index = rowUser(row, count_, fields_, err);
        if (!index) return std::nullopt;
        if (*index >= 0) {
            int &first = lineOf[static_cast<size_t>(*index)];
            if (first) {
                err << "board users import: lines " << first << " and " << row.line << " both name user " << *index + 1
                    << "; nothing written\n";
                return std::nullopt;
            }
            first = row.line;
        } else {
            ++plan.adds;
        }
        if (*index < 0 || !file_.load(*index, probe.data())) std::memcpy(probe.data(), blank_.bytes, size_);
        const std::vector<unsigned char> before = probe;
        if (!putRow(row, probe.data(), fields_, err)) return std::nullopt;
        if (*index < 0 && !admitNew_(row.line, plan.rows, probe.data(), err)) return std::nullopt;
        if (*index < 0 || probe != before) ++plan.planned;
        plan.room += entryRoom(row, fields_, size_, *index < 0);
    }
    if (!reader.error().empty()) {
        err << "board users import: " << printable(reader.error()) << "; nothing written\n";
        return std::nullopt;
    }
    if (count_ + plan.adds > UserFile::kMostRecords) {
        err << "board users import: " << usersCount(plan.adds) << " to add, but the file has room for "
            << UserFile::kMostRecords - count_ << " more; nothing written\n";
        return std::nullopt;
    }
    return plan;
}

}  // namespace board
