// The block list as its readers hold it (a list cut short, a writer who holds
// it, a list removed), and the callers it turns away behind a gateway: the
// caller a PROXY header or X-Forwarded-For names, not the gateway.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <thread>

#include <gtest/gtest.h>

#include "board/base/event_log.h"
#include "board/door/block_list.h"
#include "board/door/call_log.h"
#include "tests/support/board_process.h"
#include "tests/support/scratch.h"
#include "tests/support/store_run.h"
#include "tests/support/telnet_client.h"
#include "tests/support/web_client.h"

namespace {

using namespace std::chrono_literals;
using board::Address;
using board::BlockList;
using board::BlockWatch;
using boardtest::Board;
using boardtest::callers;
using boardtest::Client;
using boardtest::readFile;
using boardtest::Scratch;
using boardtest::writeFile;

bool blocks(BlockWatch &watch, const char *address) {
    return watch.now().blocksAddress(*Address::parse(address), std::time(nullptr));
}

TEST(BlockList, AReaderKeepsTheLastGoodListWhileAWriterHoldsItOrItIsDamaged) {
    Scratch s;
    const std::string users = s.path("users.dat"), list = users + ".blocks";
    writeFile(users, "");
    board::EventLog log(s.path("board.log"));
    BlockWatch watch(users, &log);
    EXPECT_FALSE(blocks(watch, "192.0.2.7"));  // no list yet
    board::changeBlockList(users, [](BlockList &l) {
        l.entries.push_back({board::Block::Kind::Address, "192.0.2.0/24", 0, "spam from there"});
        l.entries.push_back({board::Block::Kind::Name, "Sam *", std::time(nullptr) - 1, ""});  // ended
    });
    EXPECT_EQ(readFile(list),
              "address 192.0.2.0/24 0 spam%20from%20there\nname Sam%20* " +
                  std::to_string(board::readBlockList(users).entries[1].until) + " %\nend\n");
    EXPECT_TRUE(blocks(watch, "192.0.2.7"));
    EXPECT_FALSE(blocks(watch, "192.0.3.7"));
    EXPECT_FALSE(watch.now().blocksName("Sam Spam", std::time(nullptr)));

    // A writer holds it: nobody waits, the last list stands.
    const int held = ::open(list.c_str(), O_RDWR);
    struct flock l {};
    l.l_type = F_WRLCK;
    ASSERT_EQ(fcntl(held, F_OFD_SETLK, &l), 0);
    writeFile(list, "address 198.51.100.1 0 %\nend\n");
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(blocks(watch, "192.0.2.7"));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
    ::close(held);
    EXPECT_TRUE(blocks(watch, "198.51.100.1"));  // read once the lock is gone

    // Cut short (no end line), or junk: the last good list and one log line.
    for (const char *damaged : {"address 203.0.113.1 0 %\n", "address nowhere 0 %\nend\n"}) {
        writeFile(list, damaged);
        EXPECT_TRUE(blocks(watch, "198.51.100.1")) << damaged;
        EXPECT_FALSE(blocks(watch, "203.0.113.1")) << damaged;
    }
    const std::string logged = readFile(s.path("board.log"));
    EXPECT_NE(logged.find("cannot be used (it has no end line (cut short?)): the last one read still holds"),
              std::string::npos)
        << logged;
    EXPECT_NE(logged.find("(line 1 is not a block)"), std::string::npos) << logged;
    EXPECT_THROW(board::changeBlockList(users, [](BlockList &) {}), board::BlockError);  // never overwritten
    EXPECT_EQ(readFile(list), "address nowhere 0 %\nend\n");

    ::unlink(list.c_str());
    EXPECT_FALSE(blocks(watch, "198.51.100.1"));
}

// A block that takes in loopback or a trusted range is refused with what it
// covers, unless forced; nothing is written.
TEST(BlockList, ABlockOverTheSysopsOwnWayInIsRefusedUnlessForced) {
    Scratch s;
    const std::string users = s.path("u.dat");
    writeFile(users, board::makeDemoUsers(2, 1024));
    struct Case {
        const char *range, *says;
    } cases[] = {
        {"0.0.0.0/0", "0.0.0.0/0 covers loopback (127.0.0.1) and the trusted 192.0.2.0/24: not blocked"},
        {"::/0", "::/0 covers loopback (::1): not blocked"},
        {"127.0.0.1", "127.0.0.1 covers loopback (127.0.0.1): not blocked"},
        {"192.0.2.128/25", "192.0.2.128/25 covers the trusted 192.0.2.0/24: not blocked"},
    };
    for (const Case &c : cases) {
        const boardtest::Ran r =
            boardtest::runBoard(s, "block --users " + users + " " + c.range + " --trust 192.0.2.0/24");
        EXPECT_EQ(r.status, 2) << c.range;
        EXPECT_EQ(r.err, std::string("board block: ") + c.says + " (--force blocks it all the same)\n");
    }
    EXPECT_TRUE(board::readBlockList(users).entries.empty());
    EXPECT_EQ(boardtest::runBoard(s, "block --users " + users + " 198.51.100.0/24 --trust 192.0.2.0/24").status, 0);
    EXPECT_EQ(boardtest::runBoard(s, "block --users " + users + " 0.0.0.0/0 --force").status, 0);
    EXPECT_EQ(board::readBlockList(users).entries.size(), 2u);
}

// --user: the user's name and the addresses of their last calls, none
// that is loopback or trusted, each once.
TEST(BlockList, AUsersNameAndTheAddressesOfTheirLastCalls) {
    Scratch s;
    const std::string users = s.path("u.dat");
    writeFile(users, board::makeDemoUsers(2, 1024));
    board::CallLog calls(users);
    for (const char *from : {"192.0.2.7", "127.0.0.1", "2001:db8::5", "192.0.2.7", "198.51.100.9"}) {
        board::CallRow r;
        r.began = 1800000000;
        r.name = "Sam Sysop";
        r.address = from;
        calls.begin(r);
    }
    board::CallRow other;
    other.name = "Someone Else";
    other.address = "203.0.113.1";
    calls.begin(other);
    const boardtest::Ran r = boardtest::runBoard(
        s, "block --users " + users + " --user 1 --for 1d --why \"a test\" --trust 198.51.100.0/24");
    EXPECT_EQ(r.status, 0) << r.err;
    // The newest call's address first.
    const std::string said = "Blocked name \"Sam Sysop\" and 192.0.2.7, 2001:db8::/64, until ";
    EXPECT_EQ(r.out.substr(0, said.size()), said) << r.out;
    std::vector<std::string> what;
    for (const board::Block &b : board::readBlockList(users).entries) what.push_back(b.what + " " + b.why);
    EXPECT_EQ(what, (std::vector<std::string>{"Sam Sysop a test", "192.0.2.7 a test", "2001:db8::/64 a test"}));
}

TEST(BlockList, NamesMatchInAnyCaseAndSpacingWithStars) {
    BlockList l;
    l.entries.push_back({board::Block::Kind::Name, "Sam *", 0, ""});
    l.entries.push_back({board::Block::Kind::Name, "*bot", 0, ""});
    const int64_t now = std::time(nullptr);
    struct Case {
        const char *name;
        bool blocked;
    } cases[] = {{"Sam Spam", true}, {"  SAM   spam ", true}, {"Samuel", false}, {"Sam", false},
                 {"Robot", true},    {"BOT", true},           {"Bots", false}};
    for (const Case &c : cases) EXPECT_EQ(l.blocksName(c.name, now), c.blocked) << c.name;
}

// Behind a gateway the caller it names is the one blocked: by a PROXY
// header on telnet, by X-Forwarded-For at every request of a page
// connection and at its WebSocket; the gateway's own callers are served.
TEST(BlockList, ACallerBehindAGatewayIsClosedBeforeAnyWord) {
    Board telnet(callers(1, 10), "--proxy-from 127.0.0.1");
    board::changeBlockList(telnet.users, [](BlockList &l) {
        l.entries.push_back({board::Block::Kind::Address, "203.0.113.0/24", 0, ""});
    });
    for (int i = 0; i < 2; ++i) {
        Client blocked(telnet.port);
        blocked.sendRaw("PROXY TCP4 203.0.113.9 127.0.0.1 5555 2323\r\n");
        EXPECT_TRUE(blocked.waitClosed());
        EXPECT_EQ(blocked.received(), "");
    }
    Client served(telnet.port);
    served.sendRaw("PROXY TCP4 198.51.100.9 127.0.0.1 5555 2323\r\n");
    EXPECT_TRUE(served.waitFor("Name: "));
    const std::string log = telnet.log();
    EXPECT_NE(log.find("connection from 203.0.113.9 closed: the address is blocked\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("connection from 203.0.113.9 closed: the address is blocked (and"), std::string::npos);

    Board web(callers(1, 10), "--proxy-from 127.0.0.1", "", BOARD_PROGRAM, "127.0.0.1:0", "serve --web");
    board::changeBlockList(web.users, [](BlockList &l) {
        l.entries.push_back({board::Block::Kind::Address, "203.0.113.9", 0, ""});
    });
    boardtest::WebClient refused(web.port, "", {{"X-Forwarded-For", "203.0.113.9"}});
    EXPECT_FALSE(refused.connected());
    boardtest::WebClient taken(web.port, "", {{"X-Forwarded-For", "198.51.100.9"}});
    EXPECT_TRUE(taken.connected());
    EXPECT_TRUE(taken.waitFor("Name: "));
    for (int i = 0; i < 100 && web.log().find("203.0.113.9 closed") == std::string::npos; ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_NE(web.log().find("connection from 203.0.113.9 closed: the address is blocked"), std::string::npos)
        << web.log();
}

}  // namespace
