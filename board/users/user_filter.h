// The filter language of the user commands, one expression over a record:
//
//   level>=10   city=Lyon   name~smith   lastDate>90d   birthDate<1970-01-01
//   flags:A   !flags:Z   deleted   !dontkill   user>=100
//   ... and ... or ... not ... ( ... )
//
// A comparison names a field (board users --help lists them), or `user`,
// the user number from 1 as the editor shows it, and one of
// = != < <= > >= ~ (a substring, without regard to case; = on texts is
// without regard to case too). A date compares with a date, or with Nd:
// the days since it. flags:LETTERS holds when all those access flags are
// set; a settings name alone when that setting is on. "!" is a short "not".
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "record/field_table.h"

namespace board {

// A filter that cannot be read: what is wrong, and where (1-based column).
struct FilterError : std::runtime_error {
    FilterError(const std::string &what, size_t column) : std::runtime_error(what), column(column) {}
    size_t column;
};

class UserFilter {
  public:
    // Reads the expression; throws FilterError. An empty one matches all.
    explicit UserFilter(const std::string &expression);
    ~UserFilter();
    UserFilter(UserFilter &&) noexcept;
    UserFilter &operator=(UserFilter &&) noexcept;

    // `index`: the record's place in the file, from 0.
    bool matches(const unsigned char *record, int index) const;
    // The one record the filter can match, when it says user=N (alone or
    // with `and`): only that one need be read.
    std::optional<int> onlyIndex() const;
    // The fields it compares, each once (flags:X names the access flags, a
    // setting the settings): who may not read one may not filter by it.
    std::vector<const RecordField *> fieldsNamed() const;

    struct Node;

  private:
    std::unique_ptr<Node> root_;
};

}  // namespace board
