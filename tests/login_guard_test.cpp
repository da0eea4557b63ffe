// The login guard: failed logins counted per address across nodes, the
// address refused past the limit, over the real board and a telnet client.
#include <gtest/gtest.h>

#include <chrono>

#include "record/user_record.h"
#include "tests/scratch.h"
#include "tests/telnet_board.h"
#include "tests/telnet_client.h"

namespace {

using boardtest::Board;
using boardtest::callers;
using boardtest::changeRecord;
using boardtest::Client;
using namespace std::chrono_literals;

TEST(LoginGuard, WrongPasswordsEndTheCallAndTooManyRefuseTheAddress) {
    Board b(callers(2, 10));
    {
        Client c(b.port);
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(c.waitFor("Name: "));
            c.send("Caller 1\r\n");
            ASSERT_TRUE(c.waitFor("Password: "));
            c.send("Wrong9Canary\r\n");
        }
        EXPECT_TRUE(c.waitFor("Goodbye."));
        EXPECT_TRUE(c.waitClosed());
    }
    std::string log = b.log();
    EXPECT_NE(log.find("login failed from 127.0.0.1 as \"Caller 1\""), std::string::npos) << log;
    EXPECT_EQ(log.find("Wrong9Canary"), std::string::npos);
    // Deleted users cannot log in either.
    changeRecord(b.users, 2,
                 [](UserRecord &r) { writeField(r, field::settings, settingsBit::ansi | settingsBit::deleted); });
    {
        Client c(b.port);
        ASSERT_TRUE(c.waitFor("Name: "));
        c.send("Caller 2\r\n");
        ASSERT_TRUE(c.waitFor("Password: "));
        c.send("demo\r\n");
        EXPECT_TRUE(c.waitFor("Wrong name or password."));
    }
    for (int i = 0; i < 3; ++i) {
        Client c(b.port);
        for (int k = 0; k < 3; ++k) {
            if (!c.waitFor("Name: ", 3s)) break;
            c.send("nobody\r\n");
            if (!c.waitFor("Password: ", 3s)) break;
            c.send("x\r\n");
        }
        c.waitClosed();
    }
    Client late(b.port);
    EXPECT_TRUE(late.waitFor("Too many failed logins from your address"));
    EXPECT_TRUE(late.waitClosed());
}

}  // namespace
