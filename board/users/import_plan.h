// An import's rows as records, planned before anything is stored: its
// columns' fields, the user each row names, every row checked against the
// record as it is, what it would change and the journal's room a taking
// back could need; then read again a row at a time for the stores.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include <unistd.h>

#include "board/store/user_file.h"
#include "board/users/user_rows.h"
#include "board/users/user_values.h"
#include "record/user_record.h"

namespace board {

// The columns' fields, looked up once per name: every row of a CSV file
// names the same ones, in the same places, so the name last seen in a place
// is tried first. Null for the user number, and for no such field.
class ImportFields {
  public:
    const RecordField *field(size_t column, const std::string &name) { return lookUp(column, name).field; }
    bool isUser(size_t column, const std::string &name) { return lookUp(column, name).user; }

  private:
    struct Named {
        const RecordField *field;
        bool user;
    };
    const Named &lookUp(size_t column, const std::string &name) {
        if (column < lastSeen_.size() && lastSeen_[column].first == name) return lastSeen_[column].second;
        auto it = known_.find(name);
        if (it == known_.end()) it = known_.emplace(name, Named{userFieldNamed(name), isUserNumber(name)}).first;
        if (column >= lastSeen_.size()) lastSeen_.resize(column + 1, {std::string(), Named{nullptr, false}});
        lastSeen_[column] = {name, it->second};
        return it->second;
    }
    std::unordered_map<std::string, Named> known_;
    std::vector<std::pair<std::string, Named>> lastSeen_;
};

// The user a row names (its place), -1 for a new user, or nothing when the
// row is refused (said on `err`).
std::optional<int> rowUser(const ImportRow &row, int count, ImportFields &fields, std::ostream &err);
// The row's values put into `record`; false when one is refused (said on `err`).
bool putRow(const ImportRow &row, unsigned char *record, ImportFields &fields, std::ostream &err);

// A new user's record at its row and line: false (said on the stream) to refuse it.
using NewcomerCheck = std::function<bool(int line, int row, const unsigned char *record, std::ostream &err)>;

// What the first reading found: every row checked, nothing written.
struct ImportPlan {
    int rows = 0, adds = 0;
    int planned = 0;  // rows that change something
    int64_t room = 0;  // the journal's bytes a taking back could take
};

// The import file, its rows turned into records.
class ImportRows {
  public:
    // `admitNew` judges each new user's record before it is planned (said on its stream when not).
    ImportRows(const UserFile &file, int fd, NewcomerCheck admitNew)
        : file_(file), fd_(fd), size_(static_cast<size_t>(file.recordSize())), count_(file.count()),
          admitNew_(std::move(admitNew)) {
        wipeToBlank(blank_);
    }
    const unsigned char *blank() const { return blank_.bytes; }
    size_t size() const { return size_; }
    ImportFields &fields() { return fields_; }

    // The first reading: every row read and checked against the record as
    // it is (a value it holds already changes nothing, whatever it is), a
    // new user against the blank; nothing when a row is refused (said on `err`).
    std::optional<ImportPlan> check(std::ostream &err);

    // The second reading, a row at a time: `each(row, index)` for each (the
    // user it names, -1 for a new one); false when the file changed since.
    template <typename Each>
    bool again(std::ostream &err, Each each) {
        if (::lseek(fd_, 0, SEEK_SET) != 0) return false;
        ImportReader reader(fd_);
        ImportRow row;
        while (reader.next(row)) {
            std::optional<int> index = rowUser(row, count_, fields_, err);
            if (!index || !each(row, *index)) return false;
        }
        return reader.error().empty();
    }

  private:
    const UserFile &file_;
    int fd_;
    size_t size_;
    int count_;
    UserRecord blank_{};
    ImportFields fields_;
    NewcomerCheck admitNew_;
};

}  // namespace board
