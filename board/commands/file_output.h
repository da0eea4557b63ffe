// Standard output as a stream over its descriptor. A listing or export can be
// tens of megabytes into a file (`> out`); when the output is a regular file,
// each large write first reserves its disk blocks in one call, which costs
// the file system less than finding them a page at a time as the bytes
// arrive (a fifth of an export's writing on ext4). On a terminal, each line
// goes out as it is finished.
#pragma once

#include <ostream>
#include <span>
#include <streambuf>
#include <string_view>

namespace board {

class FileOutput : public std::streambuf {
  public:
    explicit FileOutput(int fd);
    ~FileOutput() override;
    FileOutput(const FileOutput &) = delete;
    FileOutput &operator=(const FileOutput &) = delete;

    // What is gathered, then every piece, in one reservation and as few
    // system calls as the pieces allow; false once any write has failed.
    bool writeTogether(std::span<const std::string_view> pieces);

  protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char *bytes, std::streamsize count) override;
    int sync() override;

  private:
    bool drain();
    bool send(const char *bytes, size_t count);
    void reserve(size_t count);

    int fd_;
    bool reserves_;  // a regular file written at its own offset, not appended to
    bool byLine_;  // a terminal: each line shows as it is finished, as with stdio
    bool failed_ = false;  // once a write has failed, every later one fails too
    char buffer_[1 << 16];
};

// Writes the pieces in order to `out`: together when it is a FileOutput,
// one after another otherwise. A failure leaves `out` bad.
void writeTogether(std::ostream &out, std::span<const std::string_view> pieces);

}  // namespace board
