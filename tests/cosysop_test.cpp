// Co-sysops over the real board and a telnet client: delegated by level in
// the store path, whatever the editor lets them try.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "record/user_record.h"
#include "tests/support/scratch.h"
#include "tests/support/board_process.h"
#include "tests/support/telnet_client.h"

namespace {

using boardtest::Board;
using boardtest::callers;
using boardtest::changeRecord;
using boardtest::Client;
using boardtest::readFile;
using boardtest::recordOf;
using namespace std::chrono_literals;

constexpr int kSize = 1024;

UserRecord userOf(const std::string &users, int number) {
    return boardtest::recordFromBytes(recordOf(readFile(users), number - 1));
}

// User 1 the sysop (255); user 2 "Caller 1", the co-sysop, level 200 with
// flag A; user 3 level 10 without flags; user 4 level 10 with flag Z.
std::string staff() {
    std::string bytes = callers(3, 10);
    auto put = [&](int number, uint16_t level, uint32_t flags) {
        UserRecord r = boardtest::recordFromBytes(recordOf(bytes, number - 1));
        writeField(r, field::level, level);
        writeField(r, field::accessFlags, FlagSet32{flags});
        std::memcpy(&bytes[static_cast<size_t>(number - 1) * kSize], r.bytes, kSize);
    };
    put(2, 200, 1u << 0);
    put(3, 10, 0);
    put(4, 10, 1u << 25);
    return bytes;
}

struct Editing {
    Client c;
    explicit Editing(int port) : c(port) {
        EXPECT_TRUE(c.logIn("Caller 1"));
        EXPECT_TRUE(c.openEditor());
    }
    void user(int number) {
        c.send("=" + std::to_string(number) + "\r");
        EXPECT_TRUE(c.waitFor("Current User Number : " + std::to_string(number)));
    }
    // Ctrl-C on the user shown, and yes.
    void clone() {
        c.send("\x03");
        ASSERT_TRUE(c.waitFor("Clone User? Are You Sure?"));
        c.send("y");
    }
};

TEST(Cosysop, ChangesNoUserAtOrAboveTheirLevelGivesNoSuchLevelAndNoFlagTheyLack) {
    Board b(staff(), "--cosysop-level 200 --cosysop-new-users 1");
    const std::string before = readFile(b.users);
    Editing e(b.port);
    // The sysop's Gender, one key: refused, nothing written.
    e.user(1);
    e.c.send("G");
    EXPECT_TRUE(e.c.waitFor("You cannot change a user at or above your own level."));
    e.c.send("\r");
    EXPECT_EQ(recordOf(readFile(b.users), 0, kSize), recordOf(before, 0, kSize));
    // A user below them: stored.
    e.user(3);
    e.c.send("G");
    ASSERT_TRUE(e.c.waitFor("Current User Number : 3"));
    // Their own record (but its level and flags): stored.
    e.user(2);
    e.c.send("G");
    ASSERT_TRUE(e.c.waitFor("Current User Number : 2"));
    // A clone below them, within the call's one new user; then no more.
    e.user(3);
    e.clone();
    ASSERT_TRUE(e.c.waitFor("Enter New User Name"));
    e.c.send("Fine Twin\r");
    ASSERT_TRUE(e.c.waitFor("Current User Number : 5"));
    EXPECT_EQ(readFile(b.users).size(), before.size() + kSize);
    EXPECT_STREQ(rawText(userOf(b.users, 5), field::name), "Fine Twin");
    e.user(3);
    e.clone();
    EXPECT_TRUE(e.c.waitFor("No more new users in this call."));
    e.c.send("\r");
    EXPECT_EQ(readFile(b.users).size(), before.size() + kSize);
    // In calls of their own (the editor's count names a record not there
    // after a refused clone): a clone of the sysop would be a second sysop,
    // and one of user 4 would give flag Z; both stores refused, one word each.
    const struct {
        int user;
        const char *says;
    } refusedClones[] = {{1, "You cannot give a level as high as your own."},
                         {4, "You cannot change a flag you do not have."}};
    for (const auto &r : refusedClones) {
        Editing call(b.port);
        call.user(r.user);
        call.clone();
        EXPECT_TRUE(call.c.waitFor(r.says)) << r.user;
        call.c.send("\r");
        ASSERT_TRUE(call.c.waitFor("Enter New User Name"));
        call.c.send("Evil Twin\r");
        EXPECT_FALSE(call.c.waitFor(r.says, 1s));
        EXPECT_EQ(readFile(b.users).size(), before.size() + kSize);
    }

    EXPECT_NE(readField(userOf(b.users, 3), field::gender),
              readField(boardtest::recordFromBytes(recordOf(before, 2)), field::gender));
    EXPECT_NE(readField(userOf(b.users, 2), field::gender),
              readField(boardtest::recordFromBytes(recordOf(before, 1)), field::gender));
    const std::string log = b.log();
    EXPECT_NE(log.find("co-sysop Caller 1 (user 2): store of user 1 refused: gender"), std::string::npos) << log;
    EXPECT_NE(log.find("store of new user 6 refused: level"), std::string::npos) << log;
    EXPECT_NE(log.find("refused: accessFlags"), std::string::npos) << log;
}

TEST(Cosysop, ADemotedOrDeletedCoSysopLosesTheEditorAtOnce) {
    Board b(staff(), "--cosysop-level 200");
    {
        Editing e(b.port);
        e.user(3);
        // Lowered to 10 by the sysop while in the editor: the next store is refused and the editor ends.
        changeRecord(b.users, 1, [](UserRecord &r) { writeField(r, field::level, uint16_t{10}); });
        const std::string before = readFile(b.users);
        e.c.send("G");
        EXPECT_TRUE(e.c.waitFor("You may no longer edit users: not stored."));
        e.c.send("\r");
        EXPECT_TRUE(e.c.waitFor("Press G to log off:"));
        EXPECT_EQ(readFile(b.users), before);
        // Raised again but purged (deleted) meanwhile: Alt-E opens no editor.
        changeRecord(b.users, 1, [](UserRecord &r) {
            writeField(r, field::level, uint16_t{200});
            writeField(r, field::settings, settingsBit::ansi | settingsBit::deleted);
        });
        e.c.send("x");
        const size_t at = e.c.received().size();
        e.c.send(
            "\x1b"
            "e");
        e.c.waitFor("(nothing comes)", 1500ms);
        EXPECT_EQ(e.c.received().find("Current User Number", at), std::string::npos) << e.c.received().substr(at);
        e.c.send("g");
        e.c.waitClosed();
    }
    // And cannot log in again.
    Client c(b.port);
    ASSERT_TRUE(c.waitFor("Name: "));
    c.send("Caller 1\r\ndemo\r\n");
    EXPECT_TRUE(c.waitFor("Wrong name or password."));
}

}  // namespace
