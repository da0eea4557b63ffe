// The login guard: failed logins counted per address across nodes, the
// address refused past the limit, over the real board and a telnet client.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "board/base/event_log.h"
#include "board/door/login.h"
#include "board/door/block_list.h"
#include "board/door/login_guard.h"
#include "board/store/user_file.h"
#include "record/user_record.h"
#include "tests/support/script_caller.h"
#include "tests/support/scratch.h"
#include "tests/support/board_process.h"
#include "tests/support/telnet_client.h"
#include "tests/support/waiting.h"

namespace {

using boardtest::count;

using boardtest::Board;
using boardtest::callers;
using boardtest::changeRecord;
using boardtest::Client;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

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

namespace {

using boardtest::readFile;

// A PROXY header as a gateway sends it before the caller's bytes.
std::string proxyV1(const std::string &caller) { return "PROXY TCP4 " + caller + " 127.0.0.1 40000 23\r\n"; }
std::string proxyV2(const uint8_t (&caller)[4]) {
    std::string h("\x0D\x0A\x0D\x0A\x00\x0D\x0A\x51\x55\x49\x54\x0A", 12);
    h += '\x21';  // version 2, PROXY
    h += '\x11';  // TCP over IPv4
    h += std::string("\x00\x0C", 2);
    h.append(reinterpret_cast<const char *>(caller), 4);
    h += std::string("\x7F\x00\x00\x01\x9C\x40\x00\x17", 8);
    return h;
}

TEST(LoginGuard, OneDeadlineForTheLoginWhateverTheCallerSends) {
    Board b(callers(1, 10), "--login-seconds 3 --nodes 1");
    Client c(b.port);
    ASSERT_TRUE(c.waitFor("Name: "));
    const auto start = std::chrono::steady_clock::now();
    bool hungUp = false;
    for (int i = 0; i < 20 && !hungUp; ++i) {  // a NUL every half second
        c.sendRaw(std::string(1, '\0'));
        hungUp = c.waitFor("No login in time: goodbye.", 500ms);
    }
    EXPECT_TRUE(hungUp);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    EXPECT_TRUE(c.waitClosed());
    Client next(b.port);  // the node is free again
    EXPECT_TRUE(next.waitFor("Name: ")) << b.log() << next.screenText();
}

TEST(LoginGuard, ACallerWhoStopsReadingIsHungUpAndCannotHoldTheStop) {
    Board b(callers(1, 255), "--write-seconds 2 --nodes 1");
    {
        Client slow(b.port, "127.0.0.1", 2048);
        ASSERT_TRUE(slow.logIn("Caller 1"));
        ASSERT_TRUE(slow.openEditor());
        // Screens asked for and never read: the board's writes stop moving.
        for (int i = 0; i < 3000; ++i) slow.sendRaw("\x12");
        const auto start = std::chrono::steady_clock::now();
        bool freed = false;
        while (!freed && std::chrono::steady_clock::now() - start < 25s) {
            std::this_thread::sleep_for(500ms);
            freed = b.log().find("took nothing of what was sent") != std::string::npos;
        }
        EXPECT_TRUE(freed) << b.log();
    }
    Client next(b.port);
    EXPECT_TRUE(next.waitFor("Name: "));
    // Another who stops reading, then SIGTERM: the listener is gone within 5 s.
    const int gone = count(b.log(), "caller gone");
    next.hangUp();
    ASSERT_TRUE(b.logHas("caller gone", gone + 1));  // its node ended
    ASSERT_TRUE(b.noCallerOn()) << b.log();  // and is free
    Client slow(b.port, "127.0.0.1", 2048);
    ASSERT_TRUE(slow.logIn("Caller 1"));
    ASSERT_TRUE(slow.openEditor());
    for (int i = 0; i < 3000; ++i) slow.sendRaw("\x12");
    std::this_thread::sleep_for(300ms);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(b.stop(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(LoginGuard, AGatewaysHeaderNamesTheCallerForTheCapsAndTheLog) {
    Board b(callers(1, 10), "--proxy-from 127.0.0.1 --nodes 8");
    // Version 1 and 2 from the gateway: the caller's own address everywhere.
    Client one(b.port), two(b.port);
    one.sendRaw(proxyV1("192.0.2.7"));
    two.sendRaw(proxyV2({198, 51, 100, 9}));
    for (Client *c : {&one, &two}) {
        ASSERT_TRUE(c->waitFor("Name: "));
        c->send("nobody\r\nx\r\n");
        ASSERT_TRUE(c->waitFor("Wrong name or password."));
    }
    // Two at once from one address; the third hears why not.
    Client again(b.port), third(b.port);
    again.sendRaw(proxyV1("192.0.2.7"));
    ASSERT_TRUE(again.waitFor("Name: "));
    third.sendRaw(proxyV1("192.0.2.7"));
    EXPECT_TRUE(third.waitFor("Too many calls from your address."));
    EXPECT_TRUE(third.waitClosed());
    // A gateway's connection without a valid header is closed unread.
    Client bare(b.port);
    bare.sendRaw("hello\r\n");
    EXPECT_TRUE(bare.waitClosed());
    EXPECT_EQ(bare.received().find("Name: "), std::string::npos);
    const std::string log = b.log();
    EXPECT_NE(log.find("login failed from 192.0.2.7 as an unknown name"), std::string::npos) << log;
    EXPECT_NE(log.find("login failed from 198.51.100.9 as an unknown name"), std::string::npos) << log;
    EXPECT_NE(log.find("caller from 192.0.2.7 turned away: too many calls from one address"), std::string::npos);
    EXPECT_NE(log.find("closed: no valid PROXY header"), std::string::npos);
}

TEST(LoginGuard, AHeaderFromAnUntrustedAddressIsNeverRead) {
    Board b(callers(1, 10));
    Client c(b.port);
    c.sendRaw(proxyV1("192.0.2.7"));  // taken as typed text, not as an address
    ASSERT_TRUE(c.waitFor("Name: "));
    c.send("nobody\r\nx\r\n");
    ASSERT_TRUE(c.waitFor("Wrong name or password."));
    EXPECT_EQ(b.log().find("192.0.2.7"), b.log().find("192.0.2.7 127.0.0.1"));  // only inside the typed name
    EXPECT_NE(b.log().find("login failed from 127.0.0.1"), std::string::npos) << b.log();
}

// Parallel guesses all count: the refusal holds at the limit across nodes;
// the sysop lifts it with board logins.
TEST(LoginGuard, ParallelGuessesStopAtTheLimitAndTheSysopLiftsTheLock) {
    Board b(callers(1, 10), "--proxy-from 127.0.0.1 --nodes 40 --nodes-per-address 40 --guard-escalates");
    auto guess = [&b](int round) {
        std::vector<std::unique_ptr<Client>> guessers;
        for (int i = 0; i < 30; ++i) {
            guessers.push_back(std::make_unique<Client>(b.port));
            guessers.back()->sendRaw(proxyV1("203.0.113.5"));
        }
        for (size_t i = 0; i < guessers.size(); ++i)
            if (guessers[i]->waitFor("Name: ", 5s))
                guessers[i]->send("guess" + std::to_string(round) + "." + std::to_string(i) + "\r\nx\r\n");
        for (auto &g : guessers)  // every answer given
            for (const auto until = Clock::now() + 20s; Clock::now() < until &&
                 g->received().find("Wrong name") == std::string::npos &&
                 g->received().find("Too many failed logins") == std::string::npos;)
                if (!g->pump(50ms)) break;
    };
    guess(1);
    const std::string log = b.log();
    EXPECT_EQ(count(log, "login failed from 203.0.113.5"), 10) << log;
    Client late(b.port);
    late.sendRaw(proxyV1("203.0.113.5"));
    EXPECT_TRUE(late.waitFor("Too many failed logins from your address"));

    auto logins = [&](const std::string &args) {
        const std::string out = b.scratch.path("logins.out");
        std::system((std::string(BOARD_PROGRAM) + " logins --users " + b.users + " " + args + " >" + out).c_str());
        return readFile(out);
    };
    EXPECT_NE(logins("list").find("203.0.113.5: 10 failed logins since "), std::string::npos);
    EXPECT_EQ(logins("unlock ::ffff:203.0.113.5"), "unlocked 203.0.113.5\n");
    EXPECT_EQ(logins("list"), "no address is refused\n");
    {
        Client freed(b.port);
        freed.sendRaw(proxyV1("203.0.113.5"));
        EXPECT_TRUE(freed.waitFor("Name: "));
    }
    EXPECT_NE(b.log().find("login guard: 203.0.113.5 unlocked from the command line"), std::string::npos);
    // Refused again the same day: with --guard-escalates, blocked an hour,
    // closed before a word; the sysop's unlock lifts the block with it.
    guess(2);
    Client blocked(b.port);
    blocked.sendRaw(proxyV1("203.0.113.5"));
    EXPECT_TRUE(blocked.waitClosed());
    EXPECT_EQ(blocked.received().find("Name: "), std::string::npos) << blocked.received();
    const std::string list = b.scratch.path("block.out");
    std::system((std::string(BOARD_PROGRAM) + " block --users " + b.users + " list >" + list).c_str());
    EXPECT_NE(readFile(list).find("address 203.0.113.5, until "), std::string::npos) << readFile(list);
    EXPECT_NE(readFile(list).find(": the login guard: refused 2 times in a day"), std::string::npos);
    EXPECT_EQ(logins("unlock 203.0.113.5"), "Lifted 1 block of the login guard's.\nunlocked 203.0.113.5\n");
    Client again(b.port);
    again.sendRaw(proxyV1("203.0.113.5"));
    EXPECT_TRUE(again.waitFor("Name: "));
}

// A guard that cannot write its file lets nobody guess: on a full disk every
// login is refused, with a word to the caller and a line in the log.
TEST(LoginGuard, AGuardThatCannotWriteRefusesEveryLogin) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    boardtest::Scratch disk;
    if (std::system(("mount -t tmpfs -o size=256k tmpfs " + disk.dir + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "cannot mount a small file system here";
    struct Unmount {
        std::string dir;
        ~Unmount() { std::system(("umount " + dir).c_str()); }
    } unmount{disk.dir};
    const std::string users = disk.path("users.dat");
    boardtest::writeFile(users, callers(1, 10));
    boardtest::Scratch elsewhere;
    const std::string log = elsewhere.path("board.log");
    std::system(("dd if=/dev/zero of=" + disk.path("fill") + " bs=4k count=100 2>/dev/null").c_str());
    Board b("", "--log " + log, users);
    Client c(b.port);
    ASSERT_TRUE(c.waitFor("Name: "));
    c.send("Caller 1\r\ndemo\r\n");
    EXPECT_TRUE(c.waitFor("Logins are not possible right now."));
    EXPECT_TRUE(c.waitClosed());
    EXPECT_NE(readFile(log).find("refused: the login guard cannot use"), std::string::npos) << readFile(log);
}

}  // namespace

namespace {

// An unknown name and a wrong password take the same work: the whole file
// read and a password compared, so the time of a wrong answer tells no one
// which names exist. Counted in reads, not raced on the clock.
TEST(LoginGuard, AnUnknownNameCostsWhatAWrongPasswordDoes) {
    boardtest::Scratch s;
    boardtest::writeFile(s.path("users.dat"), callers(700, 10));
    board::UserFile users(s.path("users.dat"), 1024);
    board::EventLog log(s.path("board.log"));
    board::LoginGuard guard(s.path("users.dat.logins"));
    board::LoginDesk desk(users, guard, log, *board::Address::parse("192.0.2.1"));
    auto readsFor = [&](const std::string &name, const std::string &password) {
        boardtest::ScriptCaller caller;
        caller.type(name + "\r" + password + "\r");
        const uint64_t before = users.blocksRead();
        try {
            board::logIn(caller, board::Charset::Utf8, desk);
        } catch (const board::CallerGone &) {}  // the script ends at the second try
        return users.blocksRead() - before;
    };
    const uint64_t wrong = readsFor("Caller 1", "nope"), first = readsFor("Caller 700", "nope"),
                   unknown = readsFor("Nobody At All", "nope");
    EXPECT_EQ(wrong, 3u);  // 701 records, 256 a block
    EXPECT_EQ(first, wrong);
    EXPECT_EQ(unknown, wrong);
}

// A node killed between counting a try and comparing its password never
// settles it: the try stops counting at its login's deadline, and board
// logins lists exactly what the guard refuses, all along.
TEST(LoginGuard, ATryANodeNeverSettledEndsAtItsDeadlineAndLoginsShowsWhatIsRefused) {
    boardtest::Scratch s;
    const std::string path = s.path("users.dat.logins");
    const board::Address from = *board::Address::parse("192.0.2.7");
    const auto nowMs = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    const int64_t deadline = nowMs() + 3000;
    for (int k = 0; k < 3; ++k) {  // three failures settled
        board::LoginGuard g(path);
        std::chrono::milliseconds turn{};
        ASSERT_EQ(g.beginTry(from, "name" + std::to_string(k), deadline, turn), board::LoginGuard::Verdict::Allowed);
        g.failed(from);
    }
    for (int k = 0; k < 7; ++k) {  // seven tries begun by nodes that were killed
        board::LoginGuard g(path);
        std::chrono::milliseconds turn{};
        ASSERT_EQ(g.beginTry(from, "other" + std::to_string(k), deadline, turn), board::LoginGuard::Verdict::Allowed);
    }
    board::LoginGuard guard(path);
    EXPECT_EQ(guard.admit(from), board::LoginGuard::Verdict::Refused);
    auto listed = guard.locked();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].address, "192.0.2.7");
    EXPECT_EQ(listed[0].failures, 3);
    EXPECT_EQ(listed[0].underWay, 7);
    EXPECT_EQ(listed[0].until, deadline);
    EXPECT_TRUE(boardtest::eventually([&] { return guard.admit(from) == board::LoginGuard::Verdict::Allowed; },
                                      std::chrono::seconds(10)));
    EXPECT_TRUE(guard.locked().empty());
    std::chrono::milliseconds turn{};
    EXPECT_EQ(guard.beginTry(from, "again", nowMs() + 60000, turn), board::LoginGuard::Verdict::Allowed);
}

// A guard file cut short or with a slot that is none is torn: every login
// is refused until board logins unlock --all mends it.
TEST(LoginGuard, ATornFileRefusesEveryLoginUntilMended) {
    boardtest::Scratch s;
    const std::string path = s.path("users.dat.logins");
    const board::Address from = *board::Address::parse("192.0.2.7");
    {
        board::LoginGuard g(path);
        for (int k = 0; k < 10; ++k) g.failed(from);
    }
    const std::string whole = boardtest::readFile(path);
    ASSERT_EQ(whole.size() % 128, 0u);
    std::vector<std::string> torn;
    for (size_t cut = 1; cut < whole.size(); cut += 7)
        if (cut % 128) torn.push_back(whole.substr(0, cut));
    torn.push_back(std::string(128, 'z'));
    for (const std::string &bytes : torn) {
        boardtest::writeFile(path, bytes);
        board::LoginGuard g(path);
        EXPECT_EQ(g.admit(*board::Address::parse("198.51.100.1")), board::LoginGuard::Verdict::Unavailable)
            << bytes.size();
        EXPECT_THROW(g.locked(), std::runtime_error) << bytes.size();
    }
    board::LoginGuard g(path);
    g.unlock("", true);
    EXPECT_TRUE(g.mended());
    EXPECT_EQ(g.admit(from), board::LoginGuard::Verdict::Allowed);
    EXPECT_TRUE(g.locked().empty());
}

// --guard-escalates: a second refusal in a day blocks the address an hour,
// a third a day, a fourth a week; four /64s of one /48 become the /48;
// loopback never.
TEST(LoginGuard, RefusalsEscalateToBlocksThatGrowAndWiden) {
    boardtest::Scratch s;
    const std::string users = s.path("users.dat");
    boardtest::writeFile(users, "");
    board::LoginGuard guard(s.path("users.dat.logins"));
    guard.escalateTo({users, std::chrono::seconds(3600)});
    auto lockOut = [&](const std::string &text) {
        const board::Address a = *board::Address::parse(text);
        for (int i = 0; i < board::LoginGuard::kMostFailures; ++i) {
            std::chrono::milliseconds turn{0};
            guard.beginTry(a, "name " + std::to_string(i), INT64_MAX, turn);
            guard.failed(a);
        }
        guard.unlock(a.capKey(), false);  // the sysop's unlock: the day's count stays
    };
    auto blocks = [&] {
        std::vector<std::pair<std::string, int64_t>> out;
        const int64_t now = std::time(nullptr);
        for (const board::Block &b : board::readBlockList(users).entries)
            out.emplace_back(b.what + " " + b.why, (b.until - now + 1800) / 3600);  // hours, rounded
        return out;
    };
    using Rows = std::vector<std::pair<std::string, int64_t>>;
    lockOut("192.0.2.50");
    EXPECT_EQ(blocks(), Rows{});
    const struct {
        const char *why;
        int64_t hours;
    } steps[] = {{"refused 2 times in a day", 1}, {"refused 3 times in a day", 24}, {"refused 4 times in a day", 168}};
    for (const auto &step : steps) {
        lockOut("192.0.2.50");
        EXPECT_EQ(blocks(), (Rows{{std::string("192.0.2.50 the login guard: ") + step.why, step.hours}}));
    }
    EXPECT_EQ(board::liftGuardBlocks(users, "192.0.2.50", false), 1);
    lockOut("127.0.0.5");
    lockOut("127.0.0.5");
    EXPECT_EQ(blocks(), Rows{});
    for (const char *v6 : {"2001:db8:1:1::9", "2001:db8:1:2::9", "2001:db8:1:3::9", "2001:db8:1:4::9"}) {
        lockOut(v6);
        lockOut(v6);
    }
    EXPECT_EQ(blocks(), (Rows{{"2001:db8:1::/48 the login guard: four /64s of it refused", 1}}));
}

}  // namespace
