// The files the board keeps beside the user file (the journal, the log, the
// message file, the login guard's file, the bytes a repair cut): each is
// opened without following a link and checked before a byte is written, so
// a link, a hard link or a stranger's file planted under one of those names
// can never turn a write onto the user file or anything else. A new one
// takes the user file's owner and its owner and group permission bits.
#pragma once

#include <sys/types.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace board {

// A side file refused under its name (a link, a FIFO, another's file),
// whatever error a room wraps it in: the commands exit 2 for it, as for
// any input they cannot take.
struct RefusedSideFile {
    virtual ~RefusedSideFile() = default;
};
template <class Error>
struct Refused : Error, RefusedSideFile {
    using Error::Error;
};

struct SideFileError : std::runtime_error, RefusedSideFile {
    using std::runtime_error::runtime_error;
};

// Where a side file is. A path the sysop named on the command line may be a
// link (logs under /var/log often are); one the board derives never is.
struct SidePath {
    SidePath() = default;
    SidePath(std::string p, bool n = false) : path(std::move(p)), named(n) {}  // NOLINT: a plain path is derived
    SidePath(const char *p) : path(p) {}  // NOLINT
    std::string path;
    bool named = false;
};

// An open side file; closing it forgets it.
class SideFile {
  public:
    SideFile() = default;
    // Opens `where` (flags as for open(2): O_RDONLY, O_WRONLY | O_APPEND, ...)
    // as the board's `role` ("journal"); with `create` it is made when
    // missing. Throws SideFileError naming the file and the reason when it
    // cannot be used; without `create`, a missing file is a closed SideFile.
    static SideFile open(const SidePath &where, const char *role, int flags, bool create);
    ~SideFile();
    SideFile(SideFile &&other) noexcept;
    SideFile &operator=(SideFile &&other) noexcept;
    SideFile(const SideFile &) = delete;
    SideFile &operator=(const SideFile &) = delete;

    int fd() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void close();

  private:
    // One try; `replaced`, when given, hears of a file left without a name
    // between the open and its check (nothing is opened then).
    static SideFile openOnce(const SidePath &where, const char *role, int flags, bool create, bool *replaced);
    int fd_ = -1;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    std::string role_;
};

// The last part of a path: the file's own name, without its folder.
std::string fileNameOf(const std::string &path);

// The files beside the user file: `name` in its folder ("board.log"), or
// the user file's own name with `suffix` after it (".journal").
std::string inUsersFolder(const std::string &users, const char *name);
std::string afterUsersName(const std::string &users, const char *suffix);

// The user file open in this process, by its descriptor: side files follow
// its owner and mode and may never be it. UserFile notes itself.
void noteUserFile(int fd);
void forgetUserFile(int fd);

// Checks every existing one of `files` (path, role) as a serving command
// does at start, all open at once so that two of them cannot be one file;
// nothing is created or written. Throws SideFileError for the first refused.
void checkSideFiles(const std::vector<std::pair<SidePath, const char *>> &files);

// "FILE can be read by other users of this machine: ..." when `path` has
// any permission bit for others, else empty. `holds` says what it holds.
std::string readableByOthers(const std::string &path, const char *holds);

}  // namespace board
