// A caller on an SSH connection, the SSH kind of network line, through
// libssh's server side: the key exchange, the caller's login answered with
// the node's login (password, keyboard-interactive with one prompt,
// or a key listed for them), then one session channel with a pty and a
// shell. Everything else a client asks for (exec, subsystems such as sftp,
// forwarding, X11) is refused. Writes wait on the client's window no longer
// than the write limit; the end sends an exit status and EOF and waits a
// moment for the client's own close, so its ssh exits cleanly.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <string>

#include "board/lines/authorized_keys.h"
#include "board/lines/network_line.h"

struct ssh_bind_struct;
struct ssh_session_struct;
struct ssh_channel_struct;
struct ssh_event_struct;
struct ssh_key_struct;

namespace board {

class SshLine : public NetworkLine {
  public:
    // `bind`: the board's (SshServer); `authorizedKeys`: a file of keys, or empty.
    SshLine(int socket, ssh_bind_struct *bind, std::string authorizedKeys,
            std::chrono::milliseconds writeLimit = std::chrono::seconds(60));
    ~SshLine() override;
    SshLine(const SshLine &) = delete;
    SshLine &operator=(const SshLine &) = delete;

    void write(std::string_view bytes) override;
    bool hungUp() override;

    // The key exchange, the login and the channel, all within the deadline.
    std::optional<int> start(LineLogin &login) override;
    void finish() override;
    const char *kind() const override { return "ssh"; }

    int columns() const { return columns_; }
    std::pair<int, int> terminalSize() const override { return {columns_, rows_}; }
    int rows() const { return rows_; }

    struct Callbacks;  // libssh's C callbacks, friends of the line

  private:
    friend struct Callbacks;
    // Serves the connection for up to `ms`; false once it is closed.
    bool pump(int ms);
    void await(std::chrono::steady_clock::time_point until) override;
    // At the first request to log in: may this address try? (Else the
    // caller is told why and the line closes.)
    bool admitted();
    // A password try from any method; true when it logged the caller in.
    // SSH_AUTH_SUCCESS, SSH_AUTH_PARTIAL (right, and a code is to follow by
    // keyboard-interactive) or SSH_AUTH_DENIED.
    int tryPassword(const char *user, const char *password);
    // The code after a partial success: SSH_AUTH_SUCCESS or SSH_AUTH_DENIED.
    int tryCode(const char *code);
    // Only keyboard-interactive from now on, for the code of record `index`.
    void askForCode(int index);
    // The caller `user` names, when `key` is listed for them; else -1.
    int keyHolder(const char *user, ssh_key_struct *key);
    void setTimeout(long seconds);
    void limitWrites(std::chrono::milliseconds limit) override;
    void noMethodsLeft();
    // The caller is told `text` (an SSH banner) and the session ends: `why` in the log.
    void refuseWith(const char *text, const char *why);

    int socket_;
    ssh_bind_struct *bind_;
    std::string authorizedKeysPath_;
    ssh_session_struct *session_ = nullptr;
    ssh_event_struct *event_ = nullptr;
    ssh_channel_struct *channel_ = nullptr;
    std::unique_ptr<Callbacks> callbacks_;
    AuthorizedKeys keys_;
    EventLog *log_ = nullptr;  // the node's, from start() on
    LineLogin *login_ = nullptr;  // during start()
    bool admitted_ = false;
    int index_ = -1;  // the caller's record, once logged in
    bool applies_ = false;  // a new user, to apply once in the session
    int wrongPasswords_ = 0;
    std::string promptedUser_;  // keyboard-interactive's, between prompt and answer
    int codeFor_ = -1;  // the record whose password or key was right, its code not yet given
    bool doomed_ = false;  // the code asked for follows a wrong password: refused whatever it is
    bool ptyAsked_ = false, shellAsked_ = false;
    bool clientClosed_ = false, clientEof_ = false;
    bool finished_ = false;
    int columns_ = 80, rows_ = 24;
};

}  // namespace board
