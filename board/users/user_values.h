// The named fields of a record as text, both ways, for the user commands:
// texts as UTF-8 (from the record's CP437), dates as ISO dates, flags as
// their letters, settings as their names. Every value read back is checked
// against its field's size and range first, and text -> record -> text
// gives the same text, so an export read back in changes no byte.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "board/base/cp437.h"
#include "board/base/name_fold.h"
#include "record/field_table.h"

namespace board {

// The user number as shown: from 1.
std::string userCell(int index);
std::string usersCount(int n);  // "1 user", "3 users"

// The fields the commands show and take: the named ones but recNo (a
// record's place is its user number).
const std::vector<const RecordField *> &userFields();

// The field of that name, without regard to case, with a few short names
// (lastDate, firstDate, flags); null for none.
const RecordField *userFieldNamed(const std::string &name);

// The value of `field` in `record`, as text (why it is not the journal's
// fieldValueText nor the editor's printing: store/record_merge.h).
std::string valueText(const RecordField &field, const unsigned char *record);

// The same, appended to `out` as it stands, as a CSV field or as a JSON value
// (texts quoted, numbers bare): no text in between, for exports of a file.
enum class Quoting { None, Csv, Json };
void appendValue(std::string &out, const RecordField &field, const unsigned char *record, Quoting quoting);
// The same written at `at`, which has room for kMostValueBytes; returns the end.
inline constexpr size_t kMostValueBytes = 1024;
char *writeValue(char *at, const RecordField &field, const unsigned char *record, Quoting quoting);

// Puts `text` into `field` of `record`; the reason it cannot be, otherwise.
// A text equal to the field's text changes no byte (not even past its end).
std::optional<std::string> setValue(const RecordField &field, const std::string &text, unsigned char *record);

// A packed date as a day number (days since 1900-01-01), or -1 for no date;
// the year byte: 0-49 are 2000-2049, 50-99 are 1950-1999, 100-255 are 2050-2205.
long dayNumber(const unsigned char *date);
// Whether a packed date is one of the calendar (or no date at all).
bool inCalendar(const unsigned char *date);
long today();

// The words a coded field takes (gender, logLevel: as the editor shows
// them, from 0), or none.
std::vector<std::string> codedFieldWords(const RecordField &field);

// The whole numbers a number field holds, and its value.
struct NumberRange {
    long long low, high;
};
std::optional<NumberRange> numberRange(const RecordField &field);
long long numberOf(const RecordField &field, const unsigned char *record);

// A change of one field as the sysop writes it: FIELD=VALUE sets it whole;
// FIELD+=VALUE and FIELD-=VALUE add or take bits of a flag set or the
// settings (flags+=AZ, settings-=pause), or an amount of a number.
struct FieldEdit {
    enum class Op { Set, Add, Take };
    const RecordField *field = nullptr;
    Op op = Op::Set;
    std::string value;
    uint32_t bits = 0;  // flags and settings with += and -=
    long long amount = 0;  // numbers with += and -=
};
// The edit a word says, or one line saying why it is none.
std::variant<FieldEdit, std::string> parseFieldEdit(const std::string &word);
// Makes the edit in `record`; why it cannot (a number out of its range).
std::optional<std::string> applyFieldEdit(const FieldEdit &edit, unsigned char *record);

// CSV (RFC 4180) and JSON, as much as the commands need.
std::string csvField(const std::string &text);
std::string jsonString(const std::string &text);

}  // namespace board
