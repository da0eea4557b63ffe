// The network edges as an attacker tries them, over the real board and its
// real clients: a caller's address nobody but the gateway names, a name
// sprayed with guesses that holds no node past its login, a listener that
// no child can stall, page connections bounded as a whole, a caller who
// stops reading hung up, the guard counting IPv6 callers by their /64, and
// TLS and HTTP as a browser may speak them and no more.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "board/base/event_log.h"
#include "tests/support/store_run.h"
#include "tests/support/board_process.h"
#include "tests/support/telnet_client.h"
#include "tests/support/web_client.h"
#include "tests/support/raw_connection.h"
#include "tests/support/waiting.h"

namespace {

using boardtest::Board;
using boardtest::callers;
using boardtest::Client;
using boardtest::readFile;
using boardtest::Scratch;
using boardtest::WebClient;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string proxyV1(const std::string &family, const std::string &caller) {
    return "PROXY " + family + " " + caller + (family == "TCP6" ? " ::1" : " 127.0.0.1") + " 40000 23\r\n";
}

std::string proxyV2Local() {
    std::string h("\x0D\x0A\x0D\x0A\x00\x0D\x0A\x51\x55\x49\x54\x0A", 12);
    h += '\x20';  // version 2, LOCAL
    h += '\x00';
    h += std::string("\x00\x00", 2);
    return h;
}

using boardtest::count;
using boardtest::eventually;
using boardtest::Raw;

// The callers a gateway cannot name are one "unknown" caller, capped and
// guarded as one; its health checks (LOCAL) are closed unread and unlogged.
TEST(Edges, AGatewaysUnknownCallerIsOneCallerAndItsHealthCheckNone) {
    Board b(callers(1, 10), "--proxy-from 127.0.0.1 --nodes 8");
    Client one(b.port), two(b.port), third(b.port);
    one.sendRaw("PROXY UNKNOWN\r\n");
    two.sendRaw("PROXY UNKNOWN\r\n");
    ASSERT_TRUE(one.waitFor("Name: "));
    ASSERT_TRUE(two.waitFor("Name: "));
    third.sendRaw("PROXY UNKNOWN\r\n");
    EXPECT_TRUE(third.waitFor("Too many calls from your address."));
    one.send("nobody\r\nx\r\n");
    EXPECT_TRUE(one.waitFor("Wrong name or password."));
    for (int i = 0; i < 5; ++i) {
        Client check(b.port);
        check.sendRaw(proxyV2Local());
        EXPECT_TRUE(check.waitClosed());
        EXPECT_EQ(check.received(), "");
    }
    const std::string log = b.log();
    EXPECT_NE(log.find("login failed from unknown as an unknown name"), std::string::npos) << log;
    EXPECT_NE(log.find("caller from unknown turned away: too many calls from one address"), std::string::npos);
    EXPECT_EQ(log.find("PROXY"), std::string::npos) << log;
}

// Thirty callers spraying one name from fifteen addresses: no node outlives
// its login's deadline, and the sysop's right password from an address they
// trust is answered at once.
TEST(Edges, ASprayedNameHoldsNoNodePastItsLoginAndKeepsNoSysopWaiting) {
    Board b(callers(1, 255),
            "--proxy-from 127.0.0.1 --trust 192.0.2.200 --nodes 40 --nodes-per-address 4 --login-seconds 6");
    struct Sprayer {
        std::unique_ptr<Client> client;
        Clock::time_point connected;
    };
    std::vector<Sprayer> sprayers;
    for (int i = 0; i < 30; ++i) {
        sprayers.push_back({std::make_unique<Client>(b.port), Clock::now()});
        sprayers.back().client->sendRaw(proxyV1("TCP4", "198.51.100." + std::to_string(i / 2 + 1)));
    }
    // Three wrong tries each, typed ahead as a script would.
    for (Sprayer &s : sprayers)
        if (s.client->waitFor("Name: ", 5s))
            for (int round = 0; round < 3; ++round)
                s.client->send("Caller 1\r\nguess" + std::to_string(round) + "\r\n");
    // The spray under way: its first answers given, its turns booked.
    ASSERT_TRUE(b.logHas("login failed from 198.51.100.")) << b.log();
    Client sysop(b.port);
    sysop.sendRaw(proxyV1("TCP4", "192.0.2.200"));
    ASSERT_TRUE(sysop.waitFor("Name: "));
    const auto asked = Clock::now();
    sysop.send("Caller 1\r\ndemo\r\n");
    EXPECT_TRUE(sysop.waitFor("to log off:", 5s));
    EXPECT_LT(Clock::now() - asked, 2s);
    for (Sprayer &s : sprayers) {
        // Gone within the login's 6 s, a little for a busy machine aside.
        const bool closed = s.client->waitClosed(
            s.connected + 8s - Clock::now() > 0s
                ? std::chrono::duration_cast<std::chrono::milliseconds>(s.connected + 8s - Clock::now())
                : 0ms);
        EXPECT_TRUE(closed) << s.client->received();
    }
    EXPECT_TRUE(eventually([&] { return count(b.log(), "logged in from 192.0.2.200") == 1; }));
}

// Eight addresses of one IPv6 /64 are one caller for the login guard, as
// they are for the cap on calls; the sysop lifts the /64 by any of them.
TEST(Edges, TheGuardCountsAnIpv6CallerByItsSlash64) {
    Board b(callers(1, 10), "--proxy-from 127.0.0.1 --nodes 16 --nodes-per-address 16");
    int k = 0;
    for (int host = 1; host <= 8; ++host) {
        Client c(b.port);
        c.sendRaw(proxyV1("TCP6", "2001:db8:0:1::" + std::to_string(100 + host)));
        for (int i = 0; i < 3; ++i) {
            if (!c.waitFor("Name: ", 3s)) break;
            c.send("nobody" + std::to_string(++k) + "\r\nx\r\n");
        }
        c.waitClosed();
    }
    EXPECT_TRUE(eventually([&] { return count(b.log(), "login failed from 2001:db8:0:1::") == 10; })) << b.log();
    Client late(b.port);
    late.sendRaw(proxyV1("TCP6", "2001:db8:0:1::ffff"));
    EXPECT_TRUE(late.waitFor("Too many failed logins from your address"));
    Scratch s;
    auto logins = [&](const std::string &args) {
        return boardtest::runBoard(s, "logins --users " + b.users + " " + args).out;
    };
    EXPECT_NE(logins("list").find("2001:db8:0:1::/64: 10 failed logins since "), std::string::npos) << logins("list");
    EXPECT_EQ(logins("unlock 2001:db8:0:1::5"), "unlocked 2001:db8:0:1::/64\n");
    EXPECT_EQ(logins("unlock --all"), "No address is refused.\n");
}

// A page connection lives 30 s at most, and behind a gateway it is capped
// by its caller's address; the last page slot is kept for the sysop. (A
// keep-alive connection asked nothing for 5 s is closed: the crowds below
// come at once.)
TEST(Edges, PageConnectionsAreBoundedAsAWholeBehindAGatewayToo) {
    Board b(callers(1, 255), "--proxy-from 127.0.0.1 --trust 192.0.2.200 --page-seconds 2", "", BOARD_PROGRAM,
            "127.0.0.1:0", "serve --web");
    auto get = [](const std::string &from) {
        return "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Forwarded-For: " + from + "\r\n\r\n";
    };
    auto load = [&](std::vector<std::unique_ptr<Raw>> &into, const std::string &from) {
        into.push_back(std::make_unique<Raw>(b.port));
        into.back()->send(get(from));
    };
    // Eight keep-alive page loads from one caller; the ninth is ended.
    std::vector<std::unique_ptr<Raw>> held;
    for (int i = 0; i < 8; ++i) load(held, "203.0.113.9");
    for (auto &r : held) EXPECT_EQ(r->answer(2s).rfind("HTTP/1.1 200", 0), 0u);
    std::vector<std::unique_ptr<Raw>> ninth;
    load(ninth, "203.0.113.9");
    const std::string ended = ninth[0]->untilClosed(3s);
    EXPECT_EQ(ended, "") << ended.substr(0, 100);  // closed before any answer
    EXPECT_TRUE(eventually([&] { return b.log().find("page connection of 203.0.113.9 ended") != std::string::npos; }))
        << b.log();
    // A crowd of others takes every page process but the one kept: the
    // next of theirs is ended, the sysop's is served.
    for (int i = 0; i < 55; ++i) load(held, "203.0.113." + std::to_string(20 + i / 7));
    for (size_t i = 8; i < held.size(); ++i) EXPECT_EQ(held[i]->answer(2s).rfind("HTTP/1.1 200", 0), 0u) << i;
    std::vector<std::unique_ptr<Raw>> extra, sysop;
    load(extra, "203.0.113.90");
    EXPECT_EQ(extra[0]->untilClosed(3s), "");
    load(sysop, "192.0.2.200");
    EXPECT_NE(sysop[0]->untilClosed(1s).find("HTTP/1.1 200"), std::string::npos);
    held.clear();
    // A request every second holds a connection no longer than its 2 s
    // (once the crowd's processes are gone and it is served at all).
    std::unique_ptr<Raw> steady;
    ASSERT_TRUE(eventually([&] {
        steady = std::make_unique<Raw>(b.port);
        steady->send(get("203.0.113.99"));
        return steady->answer(2s).rfind("HTTP/1.1 200", 0) == 0;
    }));
    const auto start = Clock::now();
    for (int i = 0; i < 10; ++i) {
        if (steady->untilClosed(1s).find("TIMEOUT") == std::string::npos) break;
        steady->send(get("203.0.113.99"));
    }
    EXPECT_LT(Clock::now() - start, 4s);
    EXPECT_GT(Clock::now() - start, 1s);
}

TEST(Edges, AWebSocketCallerWhoStopsReadingIsHungUp) {
    Board b(callers(1, 255), "--write-seconds 2", "", BOARD_PROGRAM, "127.0.0.1:0", "serve --web");
    WebClient slow(b.port, "", {}, 4096);
    ASSERT_TRUE(slow.logIn("Caller 1"));
    ASSERT_TRUE(slow.openEditor());
    const auto start = Clock::now();
    // Screens asked for and never read: the board's writes stop moving.
    for (int i = 0; i < 3000 && Clock::now() - start < 10s; ++i) {
        slow.send("\x12");
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_TRUE(eventually([&] { return b.log().find("took nothing of what was sent") != std::string::npos; }, 15s))
        << b.log();
    EXPECT_LT(Clock::now() - start, 12s);
}

// Requests no browser sends, the TLS a browser needs and no weaker, and a
// key only its owner may read or write.
TEST(Edges, HttpAndTlsAreSpokenAsBrowsersSpeakThemAndNoMore) {
    Board b(callers(1, 255), "", "", BOARD_PROGRAM, "127.0.0.1:0", "serve --web");
    struct Asked {
        std::string request, status;
    };
    const Asked asked[] = {
        {"GET / HTTP/1.1\r\nHost: localhost\r\nHost: evil.example\r\n\r\n", "HTTP/1.1 400"},
        {"GET / HTTP/1.1\r\nHost: localhost:abc\r\n\r\n", "HTTP/1.1 400"},
        {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 400"},
        {"GET / HTTP/1.1\r\nHost: localhost:8080\r\n\r\n", "HTTP/1.1 200"},
    };
    for (const Asked &a : asked) {
        Raw r(b.port);
        r.send(a.request);
        const std::string got = r.untilClosed(3s);
        EXPECT_EQ(got.rfind(a.status, 0), 0u) << a.request << got.substr(0, 80);
        EXPECT_EQ(got.find("Server:"), std::string::npos) << got.substr(0, 300);
    }
    Raw upgrade(b.port);
    upgrade.send(
        "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://127.0.0.1\r\nConnection: Upgrade\r\n"
        "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    const std::string switched = upgrade.untilClosed(1s);
    EXPECT_EQ(switched.rfind("HTTP/1.1 101", 0), 0u) << switched;
    EXPECT_EQ(switched.find("Beast"), std::string::npos) << switched;

    Scratch certs;
    ASSERT_EQ(boardtest::runShell(certs,
                                  "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
                                  "-subj /CN=edges -keyout " +
                                      certs.path("key.pem") + " -out " + certs.path("cert.pem"))
                  .status,
              0);
    const std::string tls = "--web-cert " + certs.path("cert.pem") + " --web-key " + certs.path("link.pem");
    ASSERT_EQ(::symlink(certs.path("key.pem").c_str(), certs.path("link.pem").c_str()), 0);
    for (mode_t mode : {0644, 0660, 0602}) {
        ::chmod(certs.path("key.pem").c_str(), mode);
        Scratch s;
        boardtest::writeFile(s.path("users.dat"), callers(1, 255));
        const auto refused = boardtest::runBoard(s, "serve --users " + s.path("users.dat") + " --web 0 " + tls);
        EXPECT_EQ(refused.status, 2) << mode;
        EXPECT_NE(refused.err.find("refused as the web key"), std::string::npos) << refused.err;
    }
    ::chmod(certs.path("key.pem").c_str(), 0640);  // group-readable, as certbot's may be
    Board secure(callers(1, 255), tls, "", BOARD_PROGRAM, "127.0.0.1:0", "serve --web");
    const std::string at = "127.0.0.1:" + std::to_string(secure.port);
    struct Suite {
        std::string options;
        bool served;
    };
    const Suite suites[] = {
        {"-tls1_3", true},
        {"-tls1_2 -cipher ECDHE-ECDSA-AES128-GCM-SHA256", true},
        {"-tls1_2 -cipher ECDHE-ECDSA-CHACHA20-POLY1305", true},
        {"-tls1_2 -cipher ECDHE-ECDSA-AES128-SHA", false},  // CBC with SHA-1
        {"-tls1_2 -cipher AES128-SHA", false},  // no forward secrecy
        {"-tls1_1", false},
    };
    for (const Suite &suite : suites) {
        const auto r =
            boardtest::runShell(certs, "openssl s_client -connect " + at + " " + suite.options + " </dev/null");
        EXPECT_EQ(r.out.find("Cipher is (NONE)") == std::string::npos && r.status == 0, suite.served)
            << suite.options << "\n"
            << r.out.substr(0, 400) << r.err.substr(0, 300);
    }
}

}  // namespace
