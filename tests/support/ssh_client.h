// An SSH caller for the benchmarks, through libssh's client side: the key
// exchange, the password, a pty of 80 x 24 and a shell, then the screen as
// the telnet caller reads it. (The tests use OpenSSH's own client.)
#pragma once

#include <libssh/libssh.h>

#include <string>

#include "tests/support/caller_screen.h"

namespace boardtest {

class SshClient : public CallerScreen {
  public:
    // Logged in as `user` with `password` on 127.0.0.1:`port`, at the shell;
    // connected() says whether it got that far.
    SshClient(int port, const std::string &user, const std::string &password) {
        session_ = ssh_new();
        const unsigned int p = static_cast<unsigned int>(port);
        const long timeout = 30;
        const int noDelay = 1;  // as OpenSSH's client sets it for a terminal
        ssh_options_set(session_, SSH_OPTIONS_NODELAY, &noDelay);
        ssh_options_set(session_, SSH_OPTIONS_HOST, "127.0.0.1");
        ssh_options_set(session_, SSH_OPTIONS_PORT, &p);
        ssh_options_set(session_, SSH_OPTIONS_USER, user.c_str());
        ssh_options_set(session_, SSH_OPTIONS_TIMEOUT, &timeout);
        // The board's key is new to the benchmark each run: not checked here.
        if (ssh_connect(session_) != SSH_OK) return;
        if (ssh_userauth_password(session_, nullptr, password.c_str()) != SSH_AUTH_SUCCESS) return;
        channel_ = ssh_channel_new(session_);
        if (!channel_ || ssh_channel_open_session(channel_) != SSH_OK ||
            ssh_channel_request_pty_size(channel_, "xterm", 80, 24) != SSH_OK ||
            ssh_channel_request_shell(channel_) != SSH_OK)
            return;
        connected_ = true;
    }
    ~SshClient() override {
        if (channel_) ssh_channel_free(channel_);
        ssh_disconnect(session_);
        ssh_free(session_);
    }
    SshClient(const SshClient &) = delete;
    SshClient &operator=(const SshClient &) = delete;

    bool connected() const { return connected_; }
    void send(const std::string &bytes) override {
        if (connected_) ssh_channel_write(channel_, bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    bool pump(std::chrono::milliseconds wait) override {
        if (!connected_ || closed_) return false;
        const int ready = ssh_channel_poll_timeout(channel_, static_cast<int>(wait.count()), 0);
        if (ready == SSH_EOF || ready == SSH_ERROR) {
            closed_ = true;
            return false;
        }
        if (ready <= 0) return true;
        char buffer[8192];
        const int n = ssh_channel_read_nonblocking(channel_, buffer, sizeof buffer, 0);
        if (n < 0) {
            closed_ = true;
            return false;
        }
        take(buffer, static_cast<size_t>(n));
        return true;
    }

  private:
    ssh_session session_ = nullptr;
    ssh_channel channel_ = nullptr;
    bool connected_ = false;
};

}  // namespace boardtest
