// What every SSH node of the board shares: the host key (made on the first
// start, the same at every later one) and the server's settings, set up in
// the listener before any caller; each node takes its connection through
// them in its own process, so the key exchange never runs in the listener.
#pragma once

#include <stdexcept>
#include <string>

#include "board/base/side_file.h"

struct ssh_bind_struct;
struct ssh_key_struct;

namespace board {

struct SshError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class SshServer {
  public:
    // Loads the Ed25519 host key at `hostKey`, or makes it (mode 0600) when
    // there is none. Throws SshError or SideFileError naming the file.
    explicit SshServer(const SidePath &hostKey);
    ~SshServer();
    SshServer(const SshServer &) = delete;
    SshServer &operator=(const SshServer &) = delete;

    // "SHA256:...", as ssh-keygen -lf shows the key.
    const std::string &fingerprint() const { return fingerprint_; }
    // True when this start made the key.
    bool made() const { return made_; }
    ssh_bind_struct *bind() const { return bind_; }

  private:
    ssh_key_struct *key_ = nullptr;
    ssh_bind_struct *bind_ = nullptr;
    std::string fingerprint_;
    bool made_ = false;
};

}  // namespace board
