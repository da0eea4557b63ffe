// Users as rows: the columns of a listing or an export, a record written as
// a CSV line or a JSON object, and the rows of a file to import read one at
// a time as they come (CSV as RFC 4180 with a header row, or JSON as export
// writes it: an array of flat objects), so that an import's memory does not
// grow with its file.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "board/users/output_buffer.h"
#include "record/field_table.h"

namespace board {

// The user number's column, which no field of the record holds; named
// without regard to case, as the fields are.
bool isUserNumber(const std::string &name);

// A column of a listing or an export.
struct Column {
    const RecordField *field;  // null: the user number, or with `deleted` the mark
    std::string name;
    std::string jsonLead;  // what comes before its value in a JSON row: `, "name": `
    bool deleted = false;  // whether the user is deleted: D in a table, yes in CSV, true in JSON
};
std::vector<Column> withJsonLeads(std::vector<Column> columns);
// The columns `list` names (a,b,c; the usual few when empty) after the user
// number and the deleted mark, or every field with `everything` (an export,
// which an import reads back: no mark); the password only with `secrets`.
// Empty, with `error` said, for a name that is no field.
std::vector<Column> columnsFor(const std::string &list, bool secrets, bool everything, std::string &error);

// A cell's text as the table shows it, written at `at` (room for
// kMostValueBytes); returns the end.
char *writeCell(char *at, const Column &c, const unsigned char *record, int index);

// One record as a CSV line or a JSON object. A JSON row is written as if
// another came before it, its comma first: whoever writes the first row of
// the file drops that comma.
void csvRow(OutputBuffer &out, const std::vector<Column> &columns, const unsigned char *record, int index);
void csvHeader(OutputBuffer &out, const std::vector<Column> &columns);
void jsonRow(OutputBuffer &out, const std::vector<Column> &columns, const unsigned char *record, int index);

struct ImportRow {
    int line = 0;  // where the row starts, for the sysop
    std::vector<std::pair<std::string, std::string>> values;  // field name, value (UTF-8)
};

class ImportReader {
  public:
    // No row is longer than this: a file of one endless row is refused, not read.
    static constexpr size_t kMostRowBytes = 256 * 1024;

    // Reads from `fd` (left open) from where it stands now.
    explicit ImportReader(int fd);
    // The next row; false at the end, or on a fault, which `error()` then names.
    bool next(ImportRow &row);
    const std::string &error() const { return error_; }

  private:
    int peek();
    int get();
    bool fail(const std::string &what);
    bool csvRecord(std::vector<std::string> &fields, int &line);
    bool nextCsv(ImportRow &row);
    void jsonSpace();
    bool nextJson(ImportRow &row);
    bool jsonEnd();

    int fd_;
    std::vector<char> buffer_;
    size_t at_ = 0, end_ = 0;
    bool eof_ = false;
    int line_ = 1;
    size_t rowBytes_ = 0;
    bool json_ = false, started_ = false, done_ = false;
    std::vector<std::string> header_, rowValues_;
    std::string error_;
};

}  // namespace board
