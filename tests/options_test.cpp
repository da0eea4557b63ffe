// The command line of the console board.
#include <gtest/gtest.h>

#include "board/commands/options.h"

namespace {

// Each row is a whole command line with the exact error it must give. The sizes 940 and 1501 lie
// one outside each end of the range, and 2x shows that a number with anything after it is refused,
// not read as 2.
TEST(Options, BadValuesAreOneLineErrors) {
    struct Case {
        std::vector<const char *> args;
        const char *error;
    };
    const Case cases[] = {
        {{"board"}, "--users FILE is required (or --make-demo FILE)"},
        {{"board", "--users"}, "--users needs a value"},
        {{"board", "--users", "u", "--record-size", "940"}, "--record-size takes a number from 941 to 1500"},
        {{"board", "--users", "u", "--record-size", "1501"}, "--record-size takes a number from 941 to 1500"},
        {{"board", "--users", "u", "--operator", "-1"}, "--operator takes a record index from 0"},
        {{"board", "--users", "u", "--operator", "2x"}, "--operator takes a record index from 0"},
        {{"board", "--users", "u", "--charset", "latin1"}, "--charset takes utf8 or cp437"},
        {{"board", "--users", "u", "--frobnicate", "1"}, "unknown option --frobnicate"},
        {{"board", "stray"}, "unexpected argument stray"},
    };
    for (const Case &c : cases) {
        // No null pointer closes this list, so the parser has to go by the count it is given.
        std::vector<char *> argv;
        for (const char *a : c.args) argv.push_back(const_cast<char *>(a));
        auto r = board::parseOptions(static_cast<int>(argv.size()), argv.data());
        // Must hold before the error is taken out, as std::get throws when the variant holds
        // options instead.
        ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.error;
        EXPECT_EQ(std::get<std::string>(r), c.error);
    }
}

TEST(Options, FilesBesideTheUserFileByDefault) {
    // The text after --run is one argument with blanks in it. The 7 passed below is the number of
    // entries here and has to change with them.
    const char *args[] = {"board", "--users", "/srv/bbs/users.dat", "--run", "RAVLO 1 CS", "--date-order", "1"};
    auto r = board::parseOptions(7, const_cast<char **>(args));
    const auto &o = std::get<board::Options>(r);
    // Neither path was given: both take the directory of the user file, /srv/bbs.
    EXPECT_EQ(o.logPath.path, "/srv/bbs/board.log");
    EXPECT_EQ(o.messagesPath.path, "/srv/bbs/messages.txt");
    EXPECT_EQ(*o.runText, "RAVLO 1 CS");
    EXPECT_EQ(o.dateOrder, 1);
}

}  // namespace
