/*
 * Loads or creates the SSH host key and sets up the libssh bind that connections are taken with.
 * The constructor opens the key file; when there is none it generates a key, has writeNewKey put
 * it at the path, and goes round again to load it through the same checks as a key found there.
 * The loaded key gives the fingerprint and is then handed to the bind along with the algorithm
 * lists. From then on the bind owns the key.
 */
#include "board/lines/ssh_server.h"

#include <fcntl.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "board/base/file_io.h"

namespace board {
namespace {

// libssh's defaults without SHA-1: no ssh-rsa signatures, no
// diffie-hellman-group14-sha1, no CBC ciphers, no SHA-1 MACs.
const char kKeyExchanges[] =
    "curve25519-sha256,curve25519-sha256@libssh.org,ecdh-sha2-nistp256,ecdh-sha2-nistp384,"
    "ecdh-sha2-nistp521,diffie-hellman-group18-sha512,diffie-hellman-group16-sha512";
const char kCiphers[] =
    "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes128-gcm@openssh.com,aes256-ctr,aes192-ctr,aes128-ctr";
const char kMacs[] = "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,hmac-sha2-256,hmac-sha2-512";
// For the keys callers log in with; the host key's one algorithm is set apart, in the constructor.
const char kKeyTypes[] =
    "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,rsa-sha2-256";

std::string readAll(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    return text;
}

// A new key written whole under a temporary name, then linked to its own:
// a start that dies midway leaves no half key, and two starts at once keep
// the first one's.
bool writeNewKey(const std::string &path, const std::string &text) {
    const std::string temporary = path + ".new-" + std::to_string(getpid());
    // O_EXCL fails on a name already there, even a symbolic link, so the key only goes into a file
    // made by this call.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw SshError(temporary + ": cannot make the SSH host key: " + std::strerror(errno));
    // The umask can take bits from the mode given to open, so fchmod sets exactly 0600. The fsync
    // comes before the link: the final name must not appear before its bytes are on disk.
    const bool written = fchmod(fd, 0600) == 0 && writeAll(fd, text.data(), text.size()) && ::fsync(fd) == 0;
    // Kept for the message, since close and unlink may change errno.
    const int writeErrno = errno;
    ::close(fd);
    if (!written) {
        ::unlink(temporary.c_str());
        throw SshError(temporary + ": cannot write the SSH host key: " + std::strerror(writeErrno));
    }
    // Unlike rename, link does not replace a file already at the path: it fails with EEXIST.
    const bool linked = ::link(temporary.c_str(), path.c_str()) == 0;
    const int linkErrno = errno;
    ::unlink(temporary.c_str());
    if (!linked && linkErrno != EEXIST)
        throw SshError(path + ": cannot make the SSH host key: " + std::strerror(linkErrno));
    syncFolderOf(path);
    return linked;
}

}  // namespace

SshServer::SshServer(const SidePath &hostKey) {
    const std::string &path = hostKey.path;
    // With a key in place, round 0 loads it and breaks. On a first start round 0 writes the key
    // and round 1 loads it, whichever start's key is there by then.
    for (int round = 0; round < 2 && !key_; ++round) {
        SideFile file = SideFile::open(hostKey, "SSH host key", O_RDONLY, false);
        if (file) {
            struct stat st {};
            fstat(file.fd(), &st);
            // Any group or other bit refuses the key: 0640 & 077 is 040, while 0600 & 077 is 0.
            if (st.st_mode & 077)
                throw SshError(path + ": the SSH host key can be read by other users: chmod 600 " + path);
            const std::string text = readAll(file.fd());
            // No passphrase or callback for one is given, so an encrypted key is refused here.
            if (ssh_pki_import_privkey_base64(text.c_str(), nullptr, nullptr, nullptr, &key_) != SSH_OK)
                throw SshError(path + ": not a private key libssh can read");
            if (ssh_key_type(key_) != SSH_KEYTYPE_ED25519) throw SshError(path + ": the SSH host key is not Ed25519");
            break;
        }
        ssh_key made = nullptr;
        char *text = nullptr;
        if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &made) != SSH_OK ||
            ssh_pki_export_privkey_base64(made, nullptr, nullptr, nullptr, &text) != SSH_OK) {
            ssh_key_free(made);
            throw SshError("cannot make an SSH host key");
        }
        // Freed by libssh's own function, also when writeNewKey throws.
        std::unique_ptr<char, void (*)(char *)> owned(text, ssh_string_free_char);
        ssh_key_free(made);
        // False when another start linked its key first; the next round then loads that one.
        made_ = writeNewKey(path, text);  // then read back like any other start
    }
    if (!key_) throw SshError(path + ": cannot load the SSH host key");

    unsigned char *hash = nullptr;
    size_t length = 0;
    if (ssh_get_publickey_hash(key_, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != 0)
        throw SshError("cannot take the SSH host key's fingerprint");
    char *shown = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
    ssh_clean_pubkey_hash(&hash);
    fingerprint_ = shown ? shown : "";
    ssh_string_free_char(shown);

    bind_ = ssh_bind_new();
    if (!bind_ || ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_IMPORT_KEY, key_) != SSH_OK ||
        ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_KEY_EXCHANGE, kKeyExchanges) != SSH_OK ||
        ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_CIPHERS_C_S, kCiphers) != SSH_OK ||
        ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_CIPHERS_S_C, kCiphers) != SSH_OK ||
        ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_HMAC_C_S, kMacs) != SSH_OK ||
        ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_HMAC_S_C, kMacs) != SSH_OK ||
        ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_PUBKEY_ACCEPTED_KEY_TYPES, kKeyTypes) != SSH_OK ||
        ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_HOSTKEY_ALGORITHMS, "ssh-ed25519") != SSH_OK)
        throw SshError(std::string("cannot set up the SSH server: ") + (bind_ ? ssh_get_error(bind_) : "no memory"));
    // The key now belongs to the bind (IMPORT_KEY takes it).
    key_ = nullptr;
}

// After a completed constructor key_ is null, so the key is freed once, with the bind.
SshServer::~SshServer() {
    if (bind_) ssh_bind_free(bind_);
    if (key_) ssh_key_free(key_);
}

}  // namespace board
