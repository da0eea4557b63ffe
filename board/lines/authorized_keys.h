// The keys that log SSH callers in without a password: OpenSSH
// authorized_keys lines whose comment is the name or alias of the one user
// the key is for. Read afresh at each connection, so the sysop's edits
// count from the next caller on.
#pragma once

#include <string>
#include <vector>

#include "board/base/event_log.h"

struct ssh_key_struct;

namespace board {

class AuthorizedKeys {
  public:
    AuthorizedKeys() = default;
    // Reads `path`; a line it cannot take (key options, no user named, a key
    // libssh cannot read) is left out with a line in `log`, and so is the
    // whole file when a user other than the board's own may write it.
    static AuthorizedKeys read(const std::string &path, EventLog &log);
    ~AuthorizedKeys();
    AuthorizedKeys(AuthorizedKeys &&other) noexcept;
    AuthorizedKeys &operator=(AuthorizedKeys &&other) noexcept;
    AuthorizedKeys(const AuthorizedKeys &) = delete;
    AuthorizedKeys &operator=(const AuthorizedKeys &) = delete;

    // The names (UTF-8, as the comments hold them) `key` is listed for.
    std::vector<std::string> namesFor(ssh_key_struct *key) const;
    bool empty() const { return keys_.empty(); }

    // Why `path` may not be used (another user may write it, not a regular
    // file), or empty.
    static std::string refusal(const std::string &path);

  private:
    struct Listed {
        ssh_key_struct *key;
        std::string name;
    };
    std::vector<Listed> keys_;
};

}  // namespace board
