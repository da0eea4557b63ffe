// The SSH line below the end-to-end tests: the board's own SSH server
// against libssh's client side, each request a client can make answered as
// the line says: a password or keyboard-interactive logs in through the
// same desk, three wrong ones end the connection, a shell without a pty,
// commands and subsystems are refused, and G ends the session with exit
// status 0.
#include <libssh/libssh.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/board_process.h"
#include "tests/support/ssh_client.h"

namespace {

using boardtest::Board;
using boardtest::callers;
using boardtest::SshClient;
using namespace std::chrono_literals;

// A client session connected and past the key exchange, not logged in.
struct Session {
    ssh_session s = ssh_new();
    Session(int port, const std::string &user) {
        const unsigned int p = static_cast<unsigned int>(port);
        const long timeout = 20;
        ssh_options_set(s, SSH_OPTIONS_HOST, "127.0.0.1");
        ssh_options_set(s, SSH_OPTIONS_PORT, &p);
        ssh_options_set(s, SSH_OPTIONS_USER, user.c_str());
        ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout);
        EXPECT_EQ(ssh_connect(s), SSH_OK) << ssh_get_error(s);
    }
    ~Session() {
        ssh_disconnect(s);
        ssh_free(s);
    }
    // Keyboard-interactive with `answer` to every prompt it asks.
    int interactive(const std::string &answer) {
        for (int rc = ssh_userauth_kbdint(s, nullptr, nullptr);; rc = ssh_userauth_kbdint(s, nullptr, nullptr)) {
            if (rc != SSH_AUTH_INFO) return rc;
            for (int k = 0; k < ssh_userauth_kbdint_getnprompts(s); ++k)
                ssh_userauth_kbdint_setanswer(s, static_cast<unsigned int>(k), answer.c_str());
        }
    }
};

TEST(SshLine, APasswordOrKeyboardInteractiveLogsInAndGEndsTheSessionCleanly) {
    Board b(callers(1, 10), "", "", BOARD_PROGRAM, "127.0.0.1:0", "serve --ssh");
    {
        SshClient caller(b.port, "Caller 1", "demo");
        ASSERT_TRUE(caller.connected());
        ASSERT_TRUE(caller.waitFor("to log off:"));
        caller.send("g");
        EXPECT_TRUE(caller.waitFor("Goodbye!"));
        EXPECT_TRUE(caller.waitClosed());
    }
    Session keyboard(b.port, "alias1");  // the alias, any case
    EXPECT_EQ(keyboard.interactive("demo"), SSH_AUTH_SUCCESS);
}

// Keys typed the moment SSH lets the caller in, before the prompt, reach it.
TEST(SshLine, KeysTypedRightAfterTheLoginReachThePrompt) {
    Board b(callers(1, 10), "", "", BOARD_PROGRAM, "127.0.0.1:0", "serve --ssh");
    SshClient caller(b.port, "Caller 1", "demo");
    ASSERT_TRUE(caller.connected());
    caller.send("g");
    EXPECT_TRUE(caller.waitFor("Goodbye!")) << caller.screenText();
    EXPECT_TRUE(caller.waitClosed());
}

TEST(SshLine, ThreeWrongPasswordsEndTheConnectionAndEachCounts) {
    Board b(callers(1, 10), "", "", BOARD_PROGRAM, "127.0.0.1:0", "serve --ssh");
    Session wrong(b.port, "nobody");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ssh_userauth_password(wrong.s, nullptr, "guess"), SSH_AUTH_DENIED);
    EXPECT_NE(ssh_userauth_password(wrong.s, nullptr, "guess"), SSH_AUTH_SUCCESS);
    for (int i = 0; i < 50 && b.log().find("given up after 3 tries") == std::string::npos; ++i)
        std::this_thread::sleep_for(100ms);
    const std::string log = b.log();
    EXPECT_NE(log.find("login failed from 127.0.0.1 as an unknown name"), std::string::npos) << log;
    EXPECT_NE(log.find("given up after 3 tries"), std::string::npos) << log;
    EXPECT_EQ(log.find("guess"), std::string::npos);  // never a password
}

TEST(SshLine, ACommandASubsystemAndAShellWithoutATerminalAreRefused) {
    Board b(callers(1, 10), "", "", BOARD_PROGRAM, "127.0.0.1:0", "serve --ssh");
    struct Asked {
        const char *what;
        int (*ask)(ssh_channel);
    };
    const Asked asked[] = {
        {"exec", [](ssh_channel c) { return ssh_channel_request_exec(c, "ls"); }},
        {"sftp", [](ssh_channel c) { return ssh_channel_request_subsystem(c, "sftp"); }},
        {"shell without a pty", [](ssh_channel c) { return ssh_channel_request_shell(c); }},
    };
    for (const Asked &a : asked) {
        Session s(b.port, "Caller 1");
        ASSERT_EQ(ssh_userauth_password(s.s, nullptr, "demo"), SSH_AUTH_SUCCESS) << a.what;
        ssh_channel c = ssh_channel_new(s.s);
        ASSERT_EQ(ssh_channel_open_session(c), SSH_OK) << a.what;
        EXPECT_NE(a.ask(c), SSH_OK) << a.what;
        ssh_channel_free(c);
    }
    const std::string log = b.log();
    EXPECT_NE(log.find("SSH command refused"), std::string::npos) << log;
    EXPECT_NE(log.find("SSH subsystem \"sftp\" refused"), std::string::npos);
    EXPECT_NE(log.find("SSH shell refused: no terminal asked for"), std::string::npos);
}

}  // namespace
