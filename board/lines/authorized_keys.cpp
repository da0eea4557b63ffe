/*
 * Turns an OpenSSH authorized_keys file into pairs of a libssh key and a user's name, and finds
 * the names an offered key is listed for. read first judges the opened file with why, then takes
 * its text line by line; a refused line is logged and the later ones still count. The object owns
 * its raw libssh keys, so it can be moved but not copied.
 */
#include "board/lines/authorized_keys.h"

#include <fcntl.h>
#include <libssh/libssh.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "board/base/printable.h"

namespace board {
namespace {

std::string why(const struct stat &st) {
    if (!S_ISREG(st.st_mode)) return "it is not a regular file";
    if (st.st_uid != geteuid() && st.st_uid != 0) return "it belongs to another user";
    // 022 is the write bit for the group and for others: mode 0664 is refused, 0644 passes.
    if (st.st_mode & 022) return "users other than its owner may write it";
    return "";
}

}  // namespace

std::string AuthorizedKeys::refusal(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::strerror(errno);
    return why(st);
}

AuthorizedKeys AuthorizedKeys::read(const std::string &path, EventLog &log) {
    AuthorizedKeys keys;
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer. fstat then judges the
    // descriptor, so the file checked is the file read even if the path is swapped in between.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    std::string refused = fd < 0 ? std::strerror(errno) : fstat(fd, &st) != 0 ? std::strerror(errno) : why(st);
    if (!refused.empty()) {
        if (fd >= 0) ::close(fd);
        log.write(2, path + ": no SSH key logs in: " + refused);
        return keys;
    }
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < (1u << 20);)
        text.append(buffer, static_cast<size_t>(n));
    ::close(fd);

    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        const std::string where = path + " line " + std::to_string(number) + ": ";
        std::istringstream words(line);
        std::string type, blob;
        // An empty line yields no first word and is skipped like a comment.
        if (!(words >> type) || type[0] == '#') continue;
        // Options before the key (from=, command=, ...) would ask for rules
        // the board does not keep: such a line logs nobody in.
        if (ssh_key_type_from_name(type.c_str()) == SSH_KEYTYPE_UNKNOWN) {
            log.write(2, where + "refused: key options are not supported");
            continue;
        }
        words >> blob;
        std::string name;
        // The rest of the line is the name, so one with spaces stays whole.
        std::getline(words, name);
        const size_t a = name.find_first_not_of(" \t"), b = name.find_last_not_of(" \t\r");
        name = a == std::string::npos ? "" : name.substr(a, b - a + 1);
        if (name.empty()) {
            log.write(2, where + "refused: the comment names no user");
            continue;
        }
        ssh_key key = nullptr;
        if (ssh_pki_import_pubkey_base64(blob.c_str(), ssh_key_type_from_name(type.c_str()), &key) != SSH_OK) {
            log.write(2, where + "refused: not a key (for \"" + printable(name) + "\")");
            continue;
        }
        keys.keys_.push_back({key, name});
    }
    return keys;
}

AuthorizedKeys::~AuthorizedKeys() {
    for (Listed &l : keys_) ssh_key_free(l.key);
}

AuthorizedKeys::AuthorizedKeys(AuthorizedKeys &&other) noexcept : keys_(std::move(other.keys_)) { other.keys_.clear(); }

AuthorizedKeys &AuthorizedKeys::operator=(AuthorizedKeys &&other) noexcept {
    if (this != &other) {
        // Its own keys are freed first, as the move drops the only pointers to them; without the
        // check above, assigning an object to itself would free keys it still lists.
        for (Listed &l : keys_) ssh_key_free(l.key);
        keys_ = std::move(other.keys_);
        other.keys_.clear();
    }
    return *this;
}

// Only the public parts are compared. A key listed on several lines gives several names, in file
// order.
std::vector<std::string> AuthorizedKeys::namesFor(ssh_key_struct *key) const {
    std::vector<std::string> names;
    for (const Listed &l : keys_)
        if (ssh_key_cmp(l.key, key, SSH_KEY_CMP_PUBLIC) == 0) names.push_back(l.name);
    return names;
}

}  // namespace board
