// The one-time codes as every authenticator app makes them: RFC 6238's own
// test vectors (HMAC-SHA-1, the 20-byte secret "12345678901234567890"),
// their last six digits.
#include <gtest/gtest.h>

#include <ctime>

#include "board/net/second_factor.h"
#include "tests/support/scratch.h"

namespace {

TEST(SecondFactor, CodesAreRfc6238s) {
    const std::string secret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";  // "12345678901234567890" in base 32
    struct Case {
        int64_t time;
        const char *code;
    } cases[] = {{59, "287082"},         {1111111109, "081804"}, {1111111111, "050471"},
                 {1234567890, "005924"}, {2000000000, "279037"}, {20000000000, "353130"}};
    for (const Case &c : cases) EXPECT_EQ(board::totpCode(secret, board::totpStep(c.time)), c.code) << c.time;
}

// A login reads and rewrites its own line of the file only: the others stay
// byte for byte, and one damaged line of someone else's locks nobody out.
TEST(SecondFactor, ACodeTakenRewritesItsOwnLineOnly) {
    boardtest::Scratch scratch;
    const std::string users = scratch.path("users.dat");
    boardtest::writeFile(users, "");
    std::vector<board::Enrolment> e;
    for (int index : {1, 2, 3}) e.push_back(board::enrollSecondFactor(users, index, "User " + std::to_string(index)));
    const std::string path = board::secondFactorPath(users);
    boardtest::writeFile(path, boardtest::readFile(path) + "totp 9 damaged\n");
    const std::string before = boardtest::readFile(path);
    const std::string code = board::totpCode(e[1].secret, board::totpStep(std::time(nullptr)));
    EXPECT_TRUE(board::hasSecondFactor(users, 2, "User 2"));
    EXPECT_EQ(board::takeCode(users, 2, "User 2", code), board::CodeVerdict::Taken);
    EXPECT_EQ(board::takeCode(users, 2, "User 2", code), board::CodeVerdict::Replayed);
    const std::string after = boardtest::readFile(path);
    auto line = [](const std::string &text, int n) {
        size_t at = 0;
        for (int k = 0; k < n; ++k) at = text.find('\n', at) + 1;
        return text.substr(at, text.find('\n', at) - at);
    };
    EXPECT_EQ(line(after, 0), line(before, 0));
    EXPECT_NE(line(after, 1), line(before, 1));
    EXPECT_EQ(line(after, 2), line(before, 2));
    EXPECT_EQ(line(after, 3), "totp 9 damaged");
    EXPECT_EQ(after.size(), before.size() + std::to_string(board::totpStep(std::time(nullptr))).size() - 1);
    EXPECT_EQ(board::takeCode(users, 3, "User 3", e[2].codes[0]), board::CodeVerdict::Taken);
    EXPECT_EQ(board::takeCode(users, 3, "User 3", e[2].codes[0]), board::CodeVerdict::Wrong);
    EXPECT_EQ(board::takeCode(users, 9, "", "123456"), board::CodeVerdict::Unavailable);
}

}  // namespace
