// The user file: fixed-size records, record i at offset i * recordSize.
// Several boards may share one file: every load holds a shared lock and
// every store an exclusive lock on that record's bytes, and a store reaches
// the disk before it returns.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace board {

struct UserFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class UserFile {
  public:
    static constexpr int kMinRecordSize = 941;   // the editor's fields end at +0x3AC
    static constexpr int kMaxRecordSize = 1500;  // the plug-ins' record buffers
    static constexpr int kMostRecords = 32767;   // the editor counts in 16 signed bits

    // Opens for reading and writing and checks the shape; changes nothing.
    UserFile(const std::string &path, int recordSize);
    ~UserFile();
    UserFile(const UserFile &) = delete;
    UserFile &operator=(const UserFile &) = delete;

    // Records in the file now (another board may have added some).
    int count() const;

    // Copies record `index` into `record` and sets its recNo to the index.
    // False, and the buffer untouched, when the index is outside the file.
    bool load(int32_t index, unsigned char *record) const;

    enum class Stored { Written, Appended, Outside, TakenMeanwhile };
    // Writes the record at its recNo; recNo equal to the count appends.
    // `knownCount` is the count this board last reported: a record at or past
    // it that exists now was added by someone else, and is not overwritten.
    Stored store(const unsigned char *record, int knownCount);

    const std::string &path() const { return path_; }
    int recordSize() const { return recordSize_; }

  private:
    std::string path_;
    int recordSize_;
    int fd_ = -1;
};

// Creates a user file (refusing to replace one): written whole to a
// temporary name, synced, then renamed into place.
void writeNewUserFile(const std::string &path, const std::string &bytes);

}  // namespace board
