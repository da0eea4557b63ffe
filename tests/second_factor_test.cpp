// The one-time codes as every authenticator app makes them: RFC 6238's own
// test vectors (HMAC-SHA-1, the 20-byte secret "12345678901234567890"),
// their last six digits.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <ctime>

#include "board/door/second_factor.h"
#include "tests/support/scratch.h"
#include "tests/support/small_disk.h"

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

// A new secret is live only once a first code of it is given; until then
// the factor as it was holds, and the code that made it live is spent.
TEST(SecondFactor, ANewSecretIsLiveOnlyAfterItsFirstCode) {
    boardtest::Scratch scratch;
    const std::string users = scratch.path("users.dat");
    boardtest::writeFile(users, "");
    using board::Confirmation;
    const board::Enrolment old = board::enrollSecondFactor(users, 0, "User 1");
    const board::Enrolment fresh = board::pendSecondFactor(users, 0, "User 1");
    const int64_t step = board::totpStep(std::time(nullptr));
    auto liveSecret = [&] { return board::readSecondFactors(users).at(0).secret; };
    EXPECT_EQ(liveSecret(), old.secret);
    EXPECT_EQ(board::confirmSecondFactor(users, 0, "User 1", board::totpCode(old.secret, step)), Confirmation::Wrong);
    EXPECT_EQ(board::confirmSecondFactor(users, 0, "Someone", board::totpCode(fresh.secret, step)),
              Confirmation::NonePending);
    EXPECT_EQ(liveSecret(), old.secret);
    const std::string code = board::totpCode(fresh.secret, step);
    EXPECT_EQ(board::confirmSecondFactor(users, 0, "User 1", code), Confirmation::Live);
    EXPECT_EQ(liveSecret(), fresh.secret);
    EXPECT_EQ(board::takeCode(users, 0, "User 1", code), board::CodeVerdict::Replayed);
    EXPECT_EQ(board::confirmSecondFactor(users, 0, "User 1", code), Confirmation::NonePending);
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
    const std::string whole = boardtest::readFile(path);
    ASSERT_EQ(whole.substr(whole.size() - 4), "end\n");
    boardtest::writeFile(path, whole.substr(0, whole.size() - 4) + "totp 9 damaged\nend\n");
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
    // The damage is named all the same: the node keeps the editor shut.
    EXPECT_EQ(board::secondFactorsUnusable(users).value_or(""), path + " line 4 is damaged");
}

// A file cut at any length, emptied or of junk reads as damaged, never as
// fewer enrolled users; a missing one is nobody enrolled.
TEST(SecondFactor, ATornEmptyOrJunkFileIsDamageNeverFewerUsers) {
    boardtest::Scratch scratch;
    const std::string users = scratch.path("users.dat");
    boardtest::writeFile(users, "");
    for (int index : {0, 1, 2}) board::enrollSecondFactor(users, index, "User " + std::to_string(index + 1));
    const std::string path = board::secondFactorPath(users), whole = boardtest::readFile(path);
    EXPECT_FALSE(board::secondFactorsUnusable(users));
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        boardtest::writeFile(path, whole.substr(0, cut));
        EXPECT_TRUE(board::secondFactorsUnusable(users)) << cut;
        EXPECT_FALSE(board::hasSecondFactor(users, 2, "User 3")) << cut;  // no code can be checked
    }
    for (const std::string &junk :
         {std::string("garbage"), std::string("garbage\0\xff", 9), std::string("end\nend\n")}) {
        boardtest::writeFile(path, junk);
        EXPECT_TRUE(board::secondFactorsUnusable(users)) << junk;
    }
    ::unlink(path.c_str());
    EXPECT_FALSE(board::secondFactorsUnusable(users));
    EXPECT_TRUE(board::readSecondFactors(users).empty());
}

// A full disk stops an enrolment and leaves the file as it was, whole.
TEST(SecondFactor, AnEnrolmentOnAFullDiskLeavesTheFileAsItWas) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
    boardtest::Scratch scratch;
    const boardtest::SmallDisk small(scratch.path("disk"), "64k");
    ASSERT_TRUE(small.mounted) << std::strerror(errno);
    const std::string &disk = small.at;
    const std::string users = disk + "/users.dat";
    boardtest::writeFile(users, "");
    board::enrollSecondFactor(users, 0, "User 1");
    const std::string path = board::secondFactorPath(users), before = boardtest::readFile(path);
    std::string filler(4096, 'x');
    {
        const int fd = ::open((disk + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
        while (::write(fd, filler.data(), filler.size()) > 0) {}
        ::close(fd);
    }
    EXPECT_THROW(board::enrollSecondFactor(users, 1, "User 2"), board::SecondFactorError);
    EXPECT_EQ(boardtest::readFile(path), before);
    EXPECT_FALSE(board::secondFactorsUnusable(users));
    EXPECT_NE(::access((path + ".new").c_str(), F_OK), 0);
}

}  // namespace
