// The rows of a file to import, read one at a time as they come (CSV as
// RFC 4180 with a header row, or JSON as export writes it: an array of flat
// objects), so that an import's memory does not grow with its file.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace board {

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
    bool jsonString(std::string &out);
    void jsonSpace();
    bool nextJson(ImportRow &row);

    int fd_;
    std::vector<char> buffer_;
    size_t at_ = 0, end_ = 0;
    bool eof_ = false;
    int line_ = 1;
    size_t rowBytes_ = 0;
    bool json_ = false, started_ = false, done_ = false;
    std::vector<std::string> header_;
    std::string error_;
};

}  // namespace board
