// The admin's sessions, without a socket: what ends one, and that the file
// beside the user file never holds a token.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <string>

#include "board/door/admin_sessions.h"
#include "tests/support/scratch.h"

namespace {

using board::AdminSessions;
using boardtest::readFile;
using boardtest::Scratch;
using boardtest::writeFile;

constexpr int64_t kStart = 1'800'000'000;

struct Sessions {
    Scratch scratch;
    std::string path = scratch.path("users.dat.admin-sessions");
    std::map<int, std::string> credentials{{0, "sysop's password"}, {4, "co-sysop's password"}};
    AdminSessions::Credentials now = [this](int user) { return credentials[user]; };
    AdminSessions book{path, AdminSessions::Limits{std::chrono::minutes(15), std::chrono::hours(8)}};
};

TEST(AdminSessions, EachEndsWhenItShould) {
    struct Case {
        const char *what;
        std::function<void(Sessions &, const AdminSessions::Opened &)> meanwhile;
        int64_t at;  // seconds after the login
        bool lives;
    } cases[] = {
        {"used at once", nullptr, 1, true},
        {"used after 14 idle minutes", nullptr, 14 * 60, true},
        {"after 15 idle minutes", nullptr, 15 * 60, false},
        {"past 8 hours though used every 14 minutes",
         [](Sessions &s, const AdminSessions::Opened &o) {
             for (int64_t t = 840; t < 8 * 3600; t += 840) ASSERT_TRUE(s.book.use(o.token, s.now, kStart + t)) << t;
         },
         8 * 3600, false},
        {"after its logout",
         [](Sessions &s, const AdminSessions::Opened &o) { EXPECT_TRUE(s.book.close(o.token, kStart + 1)); }, 1, false},
        {"after its user's sessions are ended",
         [](Sessions &s, const AdminSessions::Opened &) { EXPECT_EQ(s.book.closeAll(4, kStart + 1), 1); }, 1, false},
        {"after another user's are ended",
         [](Sessions &s, const AdminSessions::Opened &) { EXPECT_EQ(s.book.closeAll(0, kStart + 1), 0); }, 1, true},
        {"once the password changed",
         [](Sessions &s, const AdminSessions::Opened &) { s.credentials[4] = "a new password"; }, 1, false},
        {"a clock set back before the login", nullptr, -60, false},
    };
    for (const Case &c : cases) {
        Sessions s;
        const AdminSessions::Opened o = s.book.open(4, s.now, kStart);
        if (c.meanwhile) c.meanwhile(s, o);
        const auto found = s.book.use(o.token, s.now, kStart + c.at);
        EXPECT_EQ(found.has_value(), c.lives) << c.what;
        if (found) {
            EXPECT_EQ(found->user, 4) << c.what;
        } else {  // an ended session stays ended
            EXPECT_FALSE(s.book.use(o.token, s.now, kStart + 2)) << c.what;
        }
    }
}

TEST(AdminSessions, TheFileHoldsNoTokenAndEveryLoginANewOne) {
    Sessions s;
    const AdminSessions::Opened a = s.book.open(0, s.now, kStart), b = s.book.open(0, s.now, kStart);
    EXPECT_NE(a.token, b.token);
    EXPECT_NE(a.token, a.antiForgery);
    EXPECT_EQ(a.token.size(), 64u);  // 256 bits
    const std::string file = readFile(s.path);
    for (const std::string &secret : {a.token, a.antiForgery, b.token, b.antiForgery})
        EXPECT_EQ(file.find(secret), std::string::npos);
    EXPECT_EQ(file.find(s.credentials[0]), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(s.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(s.book.rows(kStart + 1).size(), 2u);
    // A token not given out, the right one's anti-forgery token or none, a
    // wrong one.
    EXPECT_FALSE(s.book.use(std::string(64, 'a'), s.now, kStart + 1));
    EXPECT_FALSE(s.book.use("", s.now, kStart + 1));
    EXPECT_TRUE(s.book.use(a.token, s.now, kStart + 1, a.antiForgery)->antiForgeryRight);
    EXPECT_FALSE(s.book.use(a.token, s.now, kStart + 1, b.antiForgery)->antiForgeryRight);
    EXPECT_FALSE(s.book.use(a.token, s.now, kStart + 1)->antiForgeryRight);
}

TEST(AdminSessions, ALineThatIsNoSessionsIsDroppedAndTheRestKept) {
    Sessions s;
    const AdminSessions::Opened a = s.book.open(0, s.now, kStart);
    writeFile(s.path, readFile(s.path) + "torn line\n" + std::string(64, 'f') + " 1 2\n");
    ASSERT_TRUE(s.book.use(a.token, s.now, kStart + 1));
    EXPECT_EQ(s.book.rows(kStart + 1).size(), 1u);
    EXPECT_EQ(readFile(s.path).find("torn"), std::string::npos);
}

}  // namespace
