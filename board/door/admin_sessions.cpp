#include "board/door/admin_sessions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "board/base/file_io.h"
#include "board/base/range_lock.h"
#include "board/door/secret_bytes.h"

namespace board {
namespace {

// Eight hex digits of the hash of the token's hash: names a session in
// board who without telling anything that opens it.
std::string publicId(const std::string &tokenHash) { return sha256(tokenHash).substr(0, 8); }

std::string freshToken() {
    unsigned char bytes[32];
    randomBytes(bytes, sizeof bytes);
    std::string token = hex(bytes, sizeof bytes);
    OPENSSL_cleanse(bytes, sizeof bytes);
    return token;
}

bool sameHash(const std::string &a, const std::string &b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool isHash(const std::string &text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

AdminSessions::AdminSessions(SidePath path, Limits limits) : path_(std::move(path)), limits_(limits) {}

bool AdminSessions::ended(const Kept &k, int64_t now) const {
    return now - k.last >= limits_.idle.count() || now - k.began >= limits_.most.count() || now < k.began;
}

template <typename Change>
auto AdminSessions::withEach(int64_t now, Change change) {
    // A file removed meanwhile (the sysop's way to end every session) is
    // made again, not written in its place.
    struct stat st {};
    if (!file_ || ::fstat(file_.fd(), &st) != 0 || st.st_nlink == 0)
        file_ = SideFile::open(path_, "admin's sessions", O_RDWR, true);
    SideFile &file = file_;
    RangeLock lock(file.fd(), F_WRLCK, 0, 0, "the admin's sessions",
                   LockPolicy{std::chrono::milliseconds(1000), std::chrono::milliseconds(15000)});
    std::string all;
    char buffer[65536];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(file.fd(), buffer, sizeof buffer, at);
        if (n < 0) throw std::runtime_error(path_.path + ": cannot read: " + std::strerror(errno));
        if (n == 0) break;
        all.append(buffer, static_cast<size_t>(n));
        at += n;
    }
    // A line that is not a session's (a torn write, an edit) is dropped:
    // at worst someone logs in again.
    std::vector<Kept> kept;
    Write write = Write::Nothing;
    std::istringstream lines(all);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        Kept k;
        std::string end;
        if (!(words >> k.token >> k.user >> k.antiForgery >> k.began >> k.last >> k.stamp) || (words >> end) ||
            !isHash(k.token) || !isHash(k.antiForgery) || !isHash(k.stamp) || k.user < 0 || ended(k, now)) {
            write = Write::Change;
            continue;
        }
        kept.push_back(std::move(k));
    }
    auto result = change(kept, write);
    if (write != Write::Nothing) {
        std::string text;
        for (const Kept &k : kept)
            text += k.token + " " + std::to_string(k.user) + " " + k.antiForgery + " " + std::to_string(k.began) + " " +
                std::to_string(k.last) + " " + k.stamp + "\n";
        // A use only moves its time on: lost in a crash, the session merely
        // looks idler. A session begun or ended is synced.
        // Written over in place, then cut to its length: a truncation to
        // nothing first costs the file system far more than the bytes do.
        if (!writeAllAt(file.fd(), text.data(), text.size(), 0) ||
            (text.size() != all.size() && fileIo().ftruncate(file.fd(), static_cast<off_t>(text.size())) != 0) ||
            (write == Write::Change && fileIo().fdatasync(file.fd()) != 0))
            throw std::runtime_error(path_.path + ": cannot write: " + std::strerror(errno));
    }
    return result;
}

AdminSessions::Opened AdminSessions::open(int user, const Credentials &credentials, int64_t now) {
    Opened opened{freshToken(), freshToken()};
    withEach(now, [&](std::vector<Kept> &kept, Write &write) {
        kept.push_back({sha256(opened.token), sha256(opened.antiForgery), sha256(credentials(user)), user, now, now});
        write = Write::Change;
        return 0;
    });
    return opened;
}

std::optional<AdminSessions::Session> AdminSessions::use(const std::string &token, const Credentials &credentials,
                                                         int64_t now, const std::string &antiForgery) {
    if (token.empty()) return std::nullopt;
    const std::string hash = sha256(token);
    return withEach(now, [&](std::vector<Kept> &kept, Write &write) -> std::optional<Session> {
        auto it = std::find_if(kept.begin(), kept.end(), [&](const Kept &k) { return sameHash(k.token, hash); });
        if (it == kept.end()) return std::nullopt;
        // A password or a second factor changed since the login ends it.
        if (!sameHash(it->stamp, sha256(credentials(it->user)))) {
            kept.erase(it);
            write = Write::Change;
            return std::nullopt;
        }
        // Times are in seconds: a second use within one writes nothing.
        if (it->last != now && write == Write::Nothing) write = Write::Touch;
        it->last = now;
        return Session{it->user, !antiForgery.empty() && sameHash(it->antiForgery, sha256(antiForgery))};
    });
}

bool AdminSessions::close(const std::string &token, int64_t now) {
    const std::string hash = sha256(token);
    return withEach(now, [&](std::vector<Kept> &kept, Write &write) {
        const size_t before = kept.size();
        std::erase_if(kept, [&](const Kept &k) { return sameHash(k.token, hash); });
        if (kept.size() != before) write = Write::Change;
        return kept.size() != before;
    });
}

bool AdminSessions::closeId(const std::string &id, int64_t now) {
    return withEach(now, [&](std::vector<Kept> &kept, Write &write) {
        const size_t before = kept.size();
        std::erase_if(kept, [&](const Kept &k) { return !id.empty() && publicId(k.token) == id; });
        if (kept.size() != before) write = Write::Change;
        return kept.size() != before;
    });
}

int AdminSessions::closeAll(int user, int64_t now) {
    return withEach(now, [&](std::vector<Kept> &kept, Write &write) {
        const size_t before = kept.size();
        std::erase_if(kept, [&](const Kept &k) { return k.user == user; });
        if (kept.size() != before) write = Write::Change;
        return static_cast<int>(before - kept.size());
    });
}

std::vector<AdminSessions::Row> AdminSessions::rows(int64_t now) {
    return withEach(now, [&](std::vector<Kept> &kept, Write &) {
        std::vector<Row> out;
        for (const Kept &k : kept) out.push_back({k.user, k.began, k.last, publicId(k.token)});
        std::sort(out.begin(), out.end(), [](const Row &a, const Row &b) { return a.began < b.began; });
        return out;
    });
}

}  // namespace board
