#include "board/base/side_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <mutex>
#include <string>

#include "board/base/file_io.h"

namespace board {
namespace {

// What this process has open: user files and side files, by identity. A
// side file may be none of the user files nor, under another role, another
// side file (a --log that is the journal would interleave the two).
struct Known {
    dev_t dev;
    ino_t ino;
    std::string role;  // "" for a user file
    uid_t uid;
    gid_t gid;
    mode_t mode;
    int uses;
};

std::mutex &knownLock() {
    static std::mutex m;
    return m;
}
std::vector<Known> &known() {
    static std::vector<Known> k;
    return k;
}

void remember(const struct stat &st, const std::string &role) {
    std::lock_guard<std::mutex> hold(knownLock());
    for (Known &k : known())
        if (k.dev == st.st_dev && k.ino == st.st_ino && k.role == role) {
            ++k.uses;
            return;
        }
    known().push_back({st.st_dev, st.st_ino, role, st.st_uid, st.st_gid, st.st_mode, 1});
}

void forget(dev_t dev, ino_t ino, const std::string &role) {
    std::lock_guard<std::mutex> hold(knownLock());
    auto &all = known();
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i].dev == dev && all[i].ino == ino && all[i].role == role) {
            if (--all[i].uses == 0) all.erase(all.begin() + static_cast<long>(i));
            return;
        }
}

// Why an open side file may not be used, or empty.
std::string refusal(const struct stat &st, const std::string &role) {
    if (!S_ISREG(st.st_mode)) return "it is not a regular file";
    if (st.st_nlink != 1) return "it has " + std::to_string(st.st_nlink) + " names (hard links)";
    std::lock_guard<std::mutex> hold(knownLock());
    bool ownerKnown = st.st_uid == geteuid();
    for (const Known &k : known()) {
        if (k.role.empty() && k.uid == st.st_uid) ownerKnown = true;
        if (k.dev != st.st_dev || k.ino != st.st_ino || k.role == role) continue;
        return k.role.empty() ? "it is the user file" : "it is the " + k.role + " too";
    }
    if (!ownerKnown) return "it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    return "";
}

// A new side file takes the user file's owner and group, and its owner and
// group bits: what may read the user file may read what stands beside it.
void adopt(int fd) {
    uid_t uid = geteuid();
    gid_t gid = getegid();
    mode_t mode = 0600;
    {
        std::lock_guard<std::mutex> hold(knownLock());
        for (const Known &k : known())
            if (k.role.empty()) {
                uid = k.uid;
                gid = k.gid;
                mode = k.mode & 0660;
                break;
            }
    }
    // Only root can give a file away: a first `sudo board users set` must
    // not leave a journal the board's own user cannot write.
    if (geteuid() == 0) (void)fchown(fd, uid, gid);
    (void)fchmod(fd, mode | 0600);
}

std::string refused(const std::string &path, const std::string &role, const std::string &why) {
    return path + ": refused as the " + role + ": " + why;
}

}  // namespace

SideFile SideFile::open(const SidePath &where, const char *role, int flags, bool create) {
    // A file renamed over or removed between the open and its check has no
    // name left (an archiving puts a new journal under the name): what the
    // name holds now is the side file, opened again. However many archivers
    // rename meanwhile, a store is not refused for it; only a name replaced
    // under every open for seconds on end is, as a file of no name is.
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + std::chrono::seconds(2);
    for (;;) {
        bool replaced = false;
        SideFile f = openOnce(where, role, flags, create, Clock::now() < until ? &replaced : nullptr);
        if (!replaced) return f;
        std::this_thread::yield();
    }
}

SideFile SideFile::openOnce(const SidePath &where, const char *role, int flags, bool create, bool *replaced) {
    const std::string &path = where.path;
    // Non-blocking, so that a FIFO planted under the name cannot hang the open.
    const int base = flags | O_CLOEXEC | O_NONBLOCK | (where.named ? 0 : O_NOFOLLOW);
    bool made = false;
    int fd = -1;
    if (create) {
        fd = fileIo().open(path.c_str(), base | O_CREAT | O_EXCL, 0600);
        made = fd >= 0;
        // A named link whose target is not there yet: made where it points.
        struct stat st {};
        if (fd < 0 && errno == EEXIST && where.named && stat(path.c_str(), &st) != 0 && errno == ENOENT) {
            fd = fileIo().open(path.c_str(), base | O_CREAT, 0600);
            made = fd >= 0;
        }
    }
    if (fd < 0 && (!create || errno == EEXIST)) fd = fileIo().open(path.c_str(), base, 0);
    if (fd < 0) {
        int error = errno;
        struct stat st {};
        if (error == ENOENT && !create) return SideFile();
        if (error == ELOOP && !where.named) throw SideFileError(refused(path, role, "it is a symbolic link"));
        if ((where.named ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) == 0 && !S_ISREG(st.st_mode))
            throw SideFileError(refused(path, role, "it is not a regular file"));
        throw SideFileError(path + ": cannot open the " + role + ": " + std::strerror(error));
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        int error = errno;
        ::close(fd);
        throw SideFileError(path + ": cannot open the " + role + ": " + std::strerror(error));
    }
    if (replaced && S_ISREG(st.st_mode) && st.st_nlink == 0) {
        ::close(fd);
        *replaced = true;
        return SideFile();
    }
    std::string why = refusal(st, role);
    if (!why.empty()) {
        ::close(fd);
        throw SideFileError(refused(path, role, why));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (made) adopt(fd);
    remember(st, role);
    SideFile f;
    f.fd_ = fd;
    f.dev_ = st.st_dev;
    f.ino_ = st.st_ino;
    f.role_ = role;
    return f;
}

SideFile::~SideFile() { close(); }

SideFile::SideFile(SideFile &&other) noexcept { *this = std::move(other); }

SideFile &SideFile::operator=(SideFile &&other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        dev_ = other.dev_;
        ino_ = other.ino_;
        role_ = std::move(other.role_);
        other.fd_ = -1;
    }
    return *this;
}

void SideFile::close() {
    if (fd_ < 0) return;
    ::close(fd_);
    forget(dev_, ino_, role_);
    fd_ = -1;
}

std::string fileNameOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string inUsersFolder(const std::string &users, const char *name) {
    size_t slash = users.rfind('/');
    std::string folder = slash == std::string::npos ? "." : users.substr(0, slash == 0 ? 1 : slash);
    return (folder == "/" ? "" : folder) + "/" + name;
}

std::string afterUsersName(const std::string &users, const char *suffix) { return users + suffix; }

void noteUserFile(int fd) {
    struct stat st {};
    if (fstat(fd, &st) == 0) remember(st, "");
}

void forgetUserFile(int fd) {
    struct stat st {};
    if (fstat(fd, &st) == 0) forget(st.st_dev, st.st_ino, "");
}

void checkSideFiles(const std::vector<std::pair<SidePath, const char *>> &files) {
    std::vector<SideFile> open;
    for (size_t k = 0; k < files.size(); ++k) {
        const auto &[where, role] = files[k];
        for (size_t j = 0; j < k; ++j)
            if (files[j].first.path == where.path)
                throw SideFileError(refused(where.path, role, std::string("it is the ") + files[j].second + " too"));
        open.push_back(SideFile::open(where, role, O_RDONLY, false));
    }
}

std::string readableByOthers(const std::string &path, const char *holds) {
    struct stat st {};
    // Not a plain file: no advice, its refusal says what is wrong with it.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0007) == 0) return "";
    return path + " can be read by other users of this machine, and it holds " + holds + " (chmod o-rwx " + path +
        " mends it)";
}

}  // namespace board
