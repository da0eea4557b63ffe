// board backup: the user file and the files beside it into a new folder,
// while boards serve them; the copy of the user file is whole (as of one
// journal entry), whatever they write meanwhile.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "board/base/file_io.h"
#include "board/base/printable.h"
#include "board/base/side_file.h"
#include "board/commands/command_args.h"
#include "board/commands/command_row.h"
#include "board/commands/config_file.h"
#include "board/store/whole_copy.h"

namespace board {

// Makes a new folder and copies the user file into it first, because copyWhole also settles which
// journal entry the copy stands at and hands back the journal files that go with it. The journal,
// the other side files, the kept cut bytes and the settings file follow, and the folder is synced
// last. Each copy is written through Kept, which creates a file that must not exist yet and gives
// it its mode and owner once the bytes are in. A BackupError on the way ends in backupCommand,
// which reports it and leaves the folder with what it holds.
const char kBackupUsage[] =
    "usage: board backup --users FILE --to DIR\n"
    "\n"
    "Copies the user file and the files beside it (its journal and the\n"
    "journal's archives, the bytes check --repair cut, the last callers, the\n"
    "failed logins, the blocks, the second factors, the templates, and the\n"
    "settings file this board read) into DIR, a new folder (mode 0700), each\n"
    "keeping its mode and owner, while boards serve them. The copy of the user\n"
    "file is the file exactly as of one journal entry, named in the line that\n"
    "says what was copied. Boards never wait for the copy itself, only for\n"
    "two instants in which no store is half done, each as long as reading\n"
    "again the few records stored meanwhile takes. board restore --from DIR\n"
    "puts it back.\n";

namespace {

struct BackupError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A new file in the backup: made 0600, written, then given the original's
// mode and owner (an owner this user may not give stays its own), synced.
class Kept {
  public:
    Kept(const std::string &path, const struct stat &like) : path_(path), like_(like) {
        // O_EXCL fails on a name already taken, even by a link, so one copy never overwrites
        // another.
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) fail();
    }
    ~Kept() {
        // Still open here only when finish() did not complete: the file is closed but not deleted.
        if (fd_ >= 0) ::close(fd_);
    }
    Kept(const Kept &) = delete;
    Kept &operator=(const Kept &) = delete;
    int fd() const { return fd_; }
    void finish() {
        // The owner goes before the mode because fchown may clear the set-user-ID and set-group-ID
        // bits, which fchmod then puts back.
        if (::fchown(fd_, like_.st_uid, like_.st_gid) != 0 && errno != EPERM) fail();
        // The mask drops the file type bits: st_mode 0100640 gives 0640.
        if (::fchmod(fd_, like_.st_mode & 07777) != 0 || fileIo().fsync(fd_) != 0) fail();
        ::close(fd_);
        // The number may belong to another file once closed, so the destructor must not close it
        // again.
        fd_ = -1;
    }
    // Reads errno, so it must be called straight after the failed call.
    [[noreturn]] void fail() const { throw BackupError("cannot write " + path_ + ": " + std::strerror(errno)); }

  private:
    std::string path_;
    struct stat like_;
    int fd_ = -1;
};

// `size` bytes of `from` into a new file at `to`.
void copyBytes(int from, int64_t size, const std::string &to) {
    struct stat st {};
    if (fstat(from, &st) != 0) throw BackupError("cannot read for " + to + ": " + std::strerror(errno));
    Kept kept(to, st);
    std::vector<char> buffer(1 << 20);
    // A file of 2,500,000 bytes takes reads of 1,048,576, 1,048,576 and 402,848; a short read only
    // means another turn from the new offset.
    for (int64_t at = 0; at < size;) {
        const ssize_t n = ::pread(from, buffer.data(), static_cast<size_t>(std::min<int64_t>(size - at, 1 << 20)), at);
        // Zero bytes before `size` is reached means the file shrank since it was measured, and
        // errno says nothing about that.
        if (n <= 0) throw BackupError("cannot read for " + to + ": " + (n < 0 ? std::strerror(errno) : "it ended"));
        if (!writeAllAt(kept.fd(), buffer.data(), static_cast<size_t>(n), at)) kept.fail();
        at += n;
    }
    kept.finish();
}

// A side file as it is now, when there is one.
bool copyIfThere(const std::string &from, const std::string &to) {
    const int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        // Only a missing file counts as not there; any other failure to open, a link under that
        // name included, throws.
        if (errno == ENOENT) return false;
        throw BackupError("cannot read " + from + ": " + std::strerror(errno));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) throw BackupError(from + " is not a regular file");
    // Bytes appended after the fstat above are left out.
    copyBytes(fd, st.st_size, to);
    return true;
}

// The journal's bytes as they were at the copy's entry, up to its last
// whole line (a torn tail is no entry).
int64_t wholeLines(const JournalFile &f) {
    // Walks back a byte at a time: for "abc\nde" the end goes from 6 to 4, just after the newline.
    // Without a newline it reaches 0.
    int64_t end = f.size();
    char c = 0;
    while (end > 0 && ::pread(f.fd(), &c, 1, end - 1) == 1 && c != '\n') --end;
    return end;
}

int backupCommand(CommandSetup &setup, std::ostream &out, std::ostream &err) {
    const std::string dir = setup.args.value("--to");
    if (dir.empty()) {
        err << "board backup: give the folder to make with --to DIR\n";
        return 2;
    }
    // mkdir is both the test and the making, so a backup never mixes with files of an older one.
    if (::mkdir(dir.c_str(), 0700) != 0) {
        err << "board backup: cannot make " << printable(dir) << ": "
            << (errno == EEXIST ? std::string("it is there already (a backup goes into a new folder)")
                                : std::string(std::strerror(errno)))
            << "\n";
        return errno == EEXIST ? 2 : 1;
    }
    try {
        const std::string name = fileNameOf(setup.users), into = dir + "/";
        std::vector<std::string> copied;
        Journal journal(setup.journal);
        struct stat users {};
        if (::stat(setup.users.c_str(), &users) != 0)
            throw BackupError("cannot read " + setup.users + ": " + std::strerror(errno));
        WholeCopy copy;
        {
            Kept kept(into + name, users);
            copy = copyWhole(*setup.file, journal, kept.fd());
            kept.finish();
        }
        copied.push_back(name + " (" + std::to_string(copy.records) + " records)");
        const std::string journalName = name + ".journal", base = journal.base();
        for (const JournalFile &f : copy.journal.files) {
            const bool live = &f == &copy.journal.files.back() && f.path() == journal.path();
            // The copies are named after the user file, wherever the journal lives: with base
            // "/a/j" and user file "u", "/a/j.1" becomes "u.journal.1". The min keeps substr from
            // throwing on a path shorter than the base.
            const std::string to =
                live ? journalName : journalName + f.path().substr(std::min(base.size(), f.path().size()));
            copyBytes(f.fd(), live ? wholeLines(f) : f.size(), into + to);
            copied.push_back(to);
        }
        // These are copied as they stand now, not as of the copy's journal entry.
        for (const char *suffix : {".calls", ".logins", ".blocks", ".totp", ".totp-pending", ".templates"})
            if (copyIfThere(afterUsersName(setup.users, suffix), into + name + suffix)) copied.push_back(name + suffix);
        // The bytes check --repair cut off, kept beside the file.
        const std::string folder = inUsersFolder(setup.users, ".");
        if (DIR *d = ::opendir(folder.c_str())) {
            std::unique_ptr<DIR, int (*)(DIR *)> closer(d, ::closedir);
            // check --repair adds a date and time to this prefix, and "-2" or more when that name
            // is taken, so only the prefix is compared.
            const std::string cut = name + ".cut-";
            while (const dirent *e = ::readdir(d))
                if (std::strncmp(e->d_name, cut.c_str(), cut.size()) == 0 &&
                    copyIfThere(inUsersFolder(setup.users, e->d_name), into + e->d_name))
                    copied.push_back(e->d_name);
        }
        if (const std::string &settings = appliedConfigPath(); !settings.empty())
            if (copyIfThere(settings, into + fileNameOf(settings))) copied.push_back(fileNameOf(settings));
        // The fsync of each file covers its contents; the new names in the folder need a sync of
        // their own to outlast a crash.
        if (!syncFolderOf(into + name)) throw BackupError("cannot sync " + dir);
        out << "backed up " << printable(setup.users) << " as of journal entry " << copy.entry << " into "
            << printable(dir) << ": ";
        for (size_t i = 0; i < copied.size(); ++i) out << (i ? ", " : "") << printable(copied[i]);
        out << "\n";
        return 0;
    } catch (const std::exception &e) {
        // The folder stays, and mkdir refuses an existing one, so another try needs a new DIR or
        // this one removed.
        err << "board backup: " << e.what() << " (" << printable(dir) << " holds what was copied before)\n";
        return 1;
    }
}

}  // namespace

extern const CommandRow kBackupCommand{
    .name = "backup",
    .summary = "copy the user file, whole, and the files beside it into a new folder while boards serve",
    .usage = [] { return kBackupUsage; },
    .options = {{"--to", "DIR", "the folder to make and copy into"}},
    .opening = forReading,
    .run = backupCommand,
};

}  // namespace board
