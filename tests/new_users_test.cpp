// New users over the real board: an application on the telnet line (each
// refusal with its word, leaving midway, the limit for one address), the
// record it stores and the sysop's message; a membership that ran out
// ending at the login.
#include <chrono>
#include <cstring>

#include <gtest/gtest.h>

#include "board/door/application.h"
#include "board/store/demo_users.h"
#include "record/user_record.h"
#include "tests/support/board_process.h"
#include "tests/support/scratch.h"
#include "tests/support/telnet_client.h"

namespace {

using namespace std::chrono_literals;
using boardtest::Board;
using boardtest::callers;
using boardtest::changeRecord;
using boardtest::Client;
using boardtest::readFile;
using boardtest::recordFromBytes;
using boardtest::recordOf;

// Answers each question as it comes: the question (or the refusal), then
// what is typed (nothing for a refusal).
struct Step {
    const char *question;
    // Null and "" differ here: null sends nothing, so the next step is waited for at once, while
    // "" sends a bare Enter, which is how the scripts below skip the alias or leave at the
    // password.
    const char *typed;
};

// Question and answer go in lockstep: nothing is typed before its question has arrived. The first
// question that does not come ends the run with false, and the steps after it are never sent.
bool answer(Client &c, std::initializer_list<Step> steps) {
    for (const Step &s : steps) {
        if (!c.waitFor(s.question)) return false;
        // The null test has to come first, since building a std::string from a null pointer is
        // undefined.
        if (s.typed) c.send(std::string(s.typed) + "\r\n");
    }
    return true;
}

TEST(NewUsers, ACallerAppliesWithAWordForEachRefusalAndIsInAtTheNewUserLevel) {
    Board b(callers(1, 255), "--new-users open --new-user-level 12 --new-user-flags AB");
    // Taken before the caller connects, so the growth measured further down covers the whole
    // application, refused answers included.
    const size_t before = readFile(b.users).size();
    Client c(b.port);
    c.answerProbe();
    ASSERT_TRUE(c.waitFor("New here? Type NEW as your name."));
    // A refused answer brings its question back, so the script lists the question again after each
    // refusal. "sixteencharacter" is 16 characters, one past the limit. Two passwords that differ
    // lead back to the first password question, not to the repeat. The literals with hex escapes
    // are split before the "1" because a digit right after \xA0 or \x8B would be read as part of
    // the escape.
    ASSERT_TRUE(answer(c,
                       {{"Name: ", "new"},
                        {"Your name: ", "Caller 1"},
                        {"That name is taken: choose another.", nullptr},
                        {"Your name: ",
                         "Caller\xC2\xA0"
                         "1"},  // a no-break space is a blank
                        {"That name is taken: choose another.", nullptr},
                        {"Your name: ",
                         "Caller\xE2\x80\x8B"
                         "1"},  // a zero-width space no record holds
                        {"That name holds a character the board cannot keep (an invisible or control one).", nullptr},
                        {"Your name: ", "  caller   ONE "},  // not taken: another name
                        {"An alias (Enter for none): ", "alias1"},
                        {"That name is taken: choose another.", nullptr},
                        {"An alias (Enter for none): ", ""},
                        {"A password (6 to 15 characters): ", "abc"},
                        {"A password takes 6 to 15 characters.", nullptr},
                        {"A password (6 to 15 characters): ", "sixteencharacter"},
                        {"A password takes 6 to 15 characters.", nullptr},
                        {"A password (6 to 15 characters): ", "secret1"},
                        {"The same again: ", "secret2"},
                        {"The two passwords differ.", nullptr},
                        {"A password (6 to 15 characters): ", "secret1"},
                        {"The same again: ", "secret1"},
                        {"Your city: ", "Oslo"}}))
        << c.received() << b.log();
    // Typed as "  caller   ONE ": the blanks at both ends are gone, while the three inside and the
    // letters' case are kept.
    ASSERT_TRUE(c.waitFor("Welcome, caller   ONE! You are user 3."));
    // The caller is past the application at this prompt, so the file reads below do not race the
    // storing of the record.
    ASSERT_TRUE(c.waitFor("to log off:"));
    const std::string bytes = readFile(b.users);
    // Exactly one record of 1024 bytes was added, so no refused answer left one behind.
    ASSERT_EQ(bytes.size(), before + 1024);
    // Records are indexed from 0 and users numbered from 1: user 3 is index 2, which is also the
    // recNo expected below.
    UserRecord r = recordFromBytes(recordOf(bytes, 2));
    // The comparison runs to the first zero byte, so leftover bytes directly after the name would
    // fail it too.
    EXPECT_STREQ(reinterpret_cast<const char *>(r.bytes + field::name.offset), "caller   ONE");
    EXPECT_STREQ(reinterpret_cast<const char *>(r.bytes + field::password.offset), "secret1");
    EXPECT_STREQ(reinterpret_cast<const char *>(r.bytes + field::city.offset), "Oslo");
    EXPECT_EQ(readField(r, field::level), 12);
    // The letters AB given at the start arrive as flags 1 and 2. Equality also rules out any
    // further flag.
    EXPECT_EQ(readField(r, field::accessFlags).bits, flagMask(1) | flagMask(2));
    EXPECT_EQ(readField(r, field::settings), settingsBit::ansi);
    EXPECT_EQ(readField(r, field::recNo), 2);
    const std::string journal = readFile(b.users + ".journal");
    // The journal writes the blanks of its reason as %20, so the search text has to be in that
    // form.
    EXPECT_NE(journal.find("new%20user%20from%20127.0.0.1"), std::string::npos) << journal;
    const std::string messages = readFile(b.scratch.path("messages.txt"));
    EXPECT_NE(messages.find("From: The board\nTo: Sam Sysop\n"), std::string::npos) << messages;
    EXPECT_NE(messages.find("Subject: New user caller   ONE from 127.0.0.1 on node 1\n"), std::string::npos);
    EXPECT_NE(b.log().find("New user caller   ONE from 127.0.0.1 on node 1 (user 3)"), std::string::npos) << b.log();
}

TEST(NewUsers, LeavingMidwayStoresNothingAndOneAddressAppliesOnceADay) {
    // With this option the address in a client's PROXY line counts as the caller's. Without it all
    // these clients would share the loopback address and the limit could not be tested for two
    // callers.
    Board b(callers(1, 255), "--new-users open --proxy-from 127.0.0.1");
    const std::string before = readFile(b.users);
    {
        Client c(b.port);
        // The PROXY line must be the first bytes on the connection. The caller's address is the
        // first of the two in it.
        c.sendRaw("PROXY TCP4 198.51.100.7 127.0.0.1 5555 2323\r\n");
        ASSERT_TRUE(
            answer(c, {{"Name: ", "NEW"}, {"Your name: ", "Nova Newcomer"}, {"An alias", ""}, {"A password", ""}}));
        EXPECT_TRUE(c.waitFor("Nothing was stored. Goodbye."));
        // Waiting for the close means the file is compared after the session has ended.
        EXPECT_TRUE(c.waitClosed());
    }
    EXPECT_EQ(readFile(b.users), before);
    {
        // The same address as the caller who left: an application broken off does not use up the
        // day's one, and the user number 3 is still free.
        Client c(b.port);
        c.sendRaw("PROXY TCP4 198.51.100.7 127.0.0.1 5555 2323\r\n");
        ASSERT_TRUE(answer(c,
                           {{"Name: ", "NEW"},
                            {"Your name: ", "Nova Newcomer"},
                            {"An alias", ""},
                            {"A password", "secret1"},
                            {"The same again: ", "secret1"},
                            {"Your city: ", "Oslo"}}));
        EXPECT_TRUE(c.waitFor("You are user 3."));
    }
    Client again(b.port);
    again.sendRaw("PROXY TCP4 198.51.100.7 127.0.0.1 5555 2323\r\n");
    // The refusal follows NEW directly, before any question about the new user.
    ASSERT_TRUE(answer(again, {{"Name: ", "NEW"}}));
    EXPECT_TRUE(again.waitFor("No more new users from your address today: try again tomorrow."));
    // A second address still gets the first question, so the limit counts by address and not for
    // the whole board.
    Client other(b.port);
    other.sendRaw("PROXY TCP4 198.51.100.8 127.0.0.1 5555 2323\r\n");
    ASSERT_TRUE(answer(other, {{"Name: ", "NEW"}}));
    EXPECT_TRUE(other.waitFor("Your name: "));
}

TEST(NewUsers, AMembershipThatRanOutEndsAtTheLoginOnce) {
    Board b(callers(2, 100));
    // Index 1 is the record of Caller 1, who logs in below.
    changeRecord(b.users, 1, [](UserRecord &r) {
        // The order is day, month, year, with the year in two digits.
        writeField(r, field::expirationDate, PackedDate{1, 1, 20});  // 2020-01-01
        writeField(r, field::expirationLevel, uint16_t{5});
        writeField(r, field::expFlagsOn, FlagSet32{flagMask(26)});
        // Flag 1 is set so that expFlagsOff has something to remove. Flag 1 goes and flag 26
        // comes, which leaves flag 26 alone in the check after the login.
        writeField(r, field::accessFlags, FlagSet32{flagMask(1)});
        writeField(r, field::expFlagsOff, FlagSet32{flagMask(1)});
    });
    {
        Client c(b.port);
        c.answerProbe();
        ASSERT_TRUE(c.logIn("Caller 1"));
        EXPECT_NE(c.received().find("Your membership has expired."), std::string::npos);
    }
    UserRecord r = recordFromBytes(recordOf(readFile(b.users), 1));
    EXPECT_EQ(readField(r, field::level), 5);
    EXPECT_EQ(readField(r, field::accessFlags).bits, flagMask(26));
    // Month 0 stands for no date. With the date cleared, the next login finds nothing to expire,
    // which is what makes the notice come once.
    EXPECT_EQ(readField(r, field::expirationDate).month, 0);
    Client next(b.port);
    next.answerProbe();
    ASSERT_TRUE(next.logIn("Caller 1"));
    // The first login had the notice by the time logIn returned, so its absence at the same point
    // here means it was not sent.
    EXPECT_EQ(next.received().find("Your membership has expired."), std::string::npos);
    EXPECT_NE(readFile(b.users + ".journal").find(" expiry "), std::string::npos);
}

// What a new user's name may be, as the record would hold it (CP437).
TEST(NewUsers, ANameIsRefusedWithItsReason) {
    struct Case {
        // Bytes as CP437 has them, not UTF-8: \x82 is e with an acute accent and \x81 is u with
        // two dots.
        std::string cp437;
        // Empty where the name is accepted.
        const char *refusal;
    } cases[] = {
        {"Nova Newcomer", ""},
        {"Jos\x82 M\x81ller", ""},  // CP437 letters
        {"N", "A name takes 2 to 35 characters."},
        {std::string(36, 'x'), "A name takes 2 to 35 characters."},
        {"Bad\x1b[2JName", "A name takes letters, digits and blanks the board can keep."},
        {"Tab\tName", "A name takes letters, digits and blanks the board can keep."},
        {"\x01", "That name holds a character the board cannot keep (an invisible or control one)."},
        {"x\x01", "A name takes letters, digits and blanks the board can keep."},  // not in CP437
        {"new", "That name is the board's own: choose another."},
        {"  SysOp ", "That name is the board's own: choose another."},
    };
    // 35 is the longest name allowed, so the 36 letters are one over and "N" is one under the
    // least of 2. The board's own names are matched without regard to case or outer blanks, as "
    // SysOp " shows. The byte \x01 alone is refused in other words than the same byte after a
    // letter.
    for (const Case &c : cases) EXPECT_EQ(board::newNameRefusal(c.cp437, 35), c.refusal) << c.cp437;
}

}  // namespace
