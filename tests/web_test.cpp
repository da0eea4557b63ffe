// The web line over the real board program: what a page connection may
// hold (nothing, for long), and that only the WebSocket takes a node.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include <signal.h>

#include <thread>

#include "tests/support/store_run.h"
#include "tests/support/board_process.h"
#include "tests/support/web_client.h"
#include "tests/support/raw_connection.h"

namespace {

using boardtest::Board;
using boardtest::callers;
using boardtest::WebClient;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using boardtest::Raw;

const char kGet[] = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// What the page's files go out as: brotli or gzip as the browser accepts,
// the same bytes the build made, plain otherwise; each saying it varies.
TEST(WebLine, ThePageGoesOutCompressedAsTheBrowserAccepts) {
    Board b(callers(1, 255), "", "", BOARD_PROGRAM, "127.0.0.1:0", "serve --web");
    const std::string page = std::string(BUILD_DIR) + "/page/";
    const std::string index = boardtest::readFile(page + "index.html");
    struct Case {
        const char *accepts, *encoding, *file;
    } cases[] = {{"gzip, deflate, br", "br", "index.html.br"},
                 {"gzip", "gzip", "index.html.gz"},
                 {"br;q=0, gzip", "gzip", "index.html.gz"},
                 {"identity", nullptr, "index.html"},
                 {nullptr, nullptr, "index.html"}};
    for (const Case &c : cases) {
        Raw r(b.port);
        r.send(std::string("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n") +
               (c.accepts ? std::string("Accept-Encoding: ") + c.accepts + "\r\n" : "") + "\r\n");
        const std::string got = r.untilClosed(5s);
        const std::string head = got.substr(0, got.find("\r\n\r\n")), body = got.substr(head.size() + 4);
        EXPECT_NE(head.find("Vary: Accept-Encoding"), std::string::npos) << head;
        EXPECT_EQ(head.find("Content-Encoding: ") == std::string::npos, c.encoding == nullptr) << head;
        if (c.encoding) {
            EXPECT_NE(head.find(std::string("Content-Encoding: ") + c.encoding), std::string::npos);
        }
        EXPECT_EQ(body, boardtest::readFile(page + c.file)) << (c.accepts ? c.accepts : "none");
    }
    EXPECT_NE(index.find("/assets-"), std::string::npos);
}

TEST(WebLine, APageConnectionHoldsNothingLong) {
    Board b(callers(1, 255), "", "", BOARD_PROGRAM, "127.0.0.1:0", "serve --web");
    {  // Silent: closed when no request came within 5 s.
        Raw silent(b.port);
        const auto start = Clock::now();
        EXPECT_EQ(silent.untilClosed(8s), "");
        EXPECT_LT(Clock::now() - start, 6s);
    }
    {  // A request dripped a byte a second never completes: closed at 5 s.
        Raw drip(b.port);
        const auto start = Clock::now();
        std::string got;
        for (const char c : std::string("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: yes")) {
            drip.send(std::string(1, c));
            pollfd p{drip.fd, POLLIN, 0};
            if (::poll(&p, 1, 1000) > 0) break;  // closed
        }
        EXPECT_EQ(drip.untilClosed(2s), "");
        EXPECT_LT(Clock::now() - start, 7s);
    }
    {  // Keep-alive, but 32 requests a connection at most.
        Raw many(b.port);
        std::string all;
        for (int i = 0; i < 40; ++i) all += kGet;
        many.send(all);
        const std::string got = many.untilClosed(5s);
        size_t answers = 0;
        for (size_t at = got.find("HTTP/1.1 200"); at != std::string::npos; at = got.find("HTTP/1.1 200", at + 1))
            ++answers;
        EXPECT_EQ(answers, 32u);
    }
    {  // No body, no other method.
        Raw post(b.port);
        post.send("POST /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\nhello");
        EXPECT_EQ(post.untilClosed(5s).rfind("HTTP/1.1 405", 0), 0u);
    }
}

TEST(WebLine, OnlyTheUpgradeTakesANodeAndItCountsWithEveryLine) {
    Board b(callers(2, 255), "--nodes 1", "", BOARD_PROGRAM, "127.0.0.1:0", "serve --web");
    // Page loads held open take no node.
    std::vector<std::unique_ptr<Raw>> loads;
    for (int i = 0; i < 6; ++i) {
        loads.push_back(std::make_unique<Raw>(b.port));
        loads.back()->send(kGet);
    }
    WebClient first(b.port);
    ASSERT_TRUE(first.connected());
    EXPECT_TRUE(first.logIn("Caller 1"));
    WebClient second(b.port);  // the one node is taken
    ASSERT_TRUE(second.connected());
    EXPECT_TRUE(second.waitFor("All nodes are busy, call again later."));
    EXPECT_TRUE(second.waitClosed());
    first.send("g");
    EXPECT_TRUE(first.waitClosed());
    // The node said it was done before its close handshake: free at once.
    WebClient third(b.port);
    EXPECT_TRUE(third.logIn("Caller 2"));
}

// A name and password sent the moment the WebSocket opens log in.
TEST(WebLine, ANameAndPasswordSentAtOnceLogIn) {
    Board b(callers(1, 10), "", "", BOARD_PROGRAM, "127.0.0.1:0", "serve --web");
    WebClient c(b.port);
    ASSERT_TRUE(c.connected());
    c.send("Caller 1\rdemo\r");
    EXPECT_TRUE(c.waitFor("to log off:")) << c.screenText();
    EXPECT_EQ(b.log().find("login failed"), std::string::npos) << b.log();
}

// A frame past the cap ends that caller's line, and nobody else's.
TEST(WebLine, AnOversizedFrameEndsTheLineOnly) {
    Board b(callers(2, 255), "", "", BOARD_PROGRAM, "127.0.0.1:0", "serve --web");
    WebClient other(b.port);
    ASSERT_TRUE(other.logIn("Caller 2"));
    WebClient flooding(b.port);
    ASSERT_TRUE(flooding.waitFor("Name: "));
    flooding.send(std::string(100 * 1024, 'x'));
    EXPECT_TRUE(flooding.waitClosed());
    other.send("x");  // any key: the prompt again
    EXPECT_TRUE(other.waitFor("to log off:"));
    EXPECT_TRUE(b.logHas("caller gone")) << b.log();
}

TEST(WebLine, SigtermTellsTheCallerAndEndsPageConnectionsAtOnce) {
    Board b(callers(1, 255), "", "", BOARD_PROGRAM, "127.0.0.1:0", "serve --web");
    WebClient caller(b.port);
    ASSERT_TRUE(caller.logIn("Caller 1"));
    Raw loading(b.port);  // a page connection in the middle of a request
    loading.send("GET / HTTP/1.1\r\n");
    std::this_thread::sleep_for(200ms);
    const auto start = Clock::now();
    EXPECT_EQ(b.stop(), 0);
    EXPECT_LT(Clock::now() - start, 2s);
    EXPECT_TRUE(caller.waitFor("The board is shutting down. Goodbye."));
    EXPECT_TRUE(caller.waitClosed());
}

// Behind a gateway: its X-Forwarded-For lines, joined in order, name the
// caller (the rightmost entry that is not a gateway), and only a gateway's
// are believed; one that names nobody makes the caller unknown, never the
// gateway itself.
TEST(WebLine, TheCallersAddressComesFromAGatewaysForwardedForOnly) {
    struct Case {
        const char *options;
        std::vector<std::string> forwarded;  // one header line each
        const char *logged;
    };
    const Case cases[] = {
        {"--proxy-from 127.0.0.1 --proxy-from 10.0.0.0/8",
         {"198.51.100.9, 192.0.2.7, 10.1.2.3"},
         "logged in from 192.0.2.7 by web"},
        {"--proxy-from 127.0.0.1",
         {"9.9.9.9", "1.2.3.4"},
         "logged in from 1.2.3.4 by web"},  // the gateway's own line last
        {"--proxy-from 127.0.0.1", {"127.0.0.1", "1.2.3.4"}, "logged in from 1.2.3.4 by web"},
        {"--proxy-from 127.0.0.1", {"not an address"}, "logged in from unknown by web"},
        {"--proxy-from 127.0.0.1", {"[2001:db8::1]"}, "logged in from unknown by web"},
        {"--proxy-from 127.0.0.1", {}, "logged in from unknown by web"},
        {"", {"192.0.2.7"}, "logged in from 127.0.0.1 by web"},  // no gateway named: not believed
    };
    for (const Case &c : cases) {
        Board b(callers(1, 255), c.options, "", BOARD_PROGRAM, "127.0.0.1:0", "serve --web");
        {
            std::vector<std::pair<std::string, std::string>> headers;
            for (const std::string &line : c.forwarded) headers.emplace_back("X-Forwarded-For", line);
            WebClient caller(b.port, "", headers);
            ASSERT_TRUE(caller.logIn("Caller 1")) << c.options;
            caller.send("g");
            caller.waitClosed();
        }
        std::this_thread::sleep_for(100ms);
        EXPECT_NE(b.log().find(c.logged), std::string::npos) << c.options << "\n" << b.log();
    }
}

TEST(WebLine, APublicNameIsServedOnlyWhenTheSysopGaveIt) {
    Board b(callers(1, 255), "--web-origin bbs.example.org", "", BOARD_PROGRAM, "127.0.0.1:0", "serve --web");
    boardtest::Scratch s;
    auto status = [&](const std::string &host) {
        return boardtest::runShell(s,
                                   "curl -s -o /dev/null -w '%{http_code}' -H 'Host: " + host +
                                       "' http://127.0.0.1:" + std::to_string(b.port) + "/")
            .out;
    };
    EXPECT_EQ(status("bbs.example.org"), "200");
    EXPECT_EQ(status("BBS.example.org:443"), "200");
    EXPECT_EQ(status("localhost:" + std::to_string(b.port)), "200");
    EXPECT_EQ(status("rebound.example.net"), "421");
    WebClient proxied(b.port, "https://bbs.example.org", {{"Host", "bbs.example.org"}});
    EXPECT_TRUE(proxied.waitFor("Name: "));
}

// A self-signed certificate for `name` at cert.pem and key.pem in `s`.
void makeCertificate(const boardtest::Scratch &s, const std::string &name) {
    const auto r = boardtest::runShell(
        s,
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=" + name + " -keyout " +
            s.path("key.pem") + " -out " + s.path("cert.pem"));
    ASSERT_EQ(r.status, 0) << r.err;
}

TEST(WebLine, OverTlsTheCertificateIsReloadedOnSighupAndABadOneKeepsTheOld) {
    boardtest::Scratch certs;
    makeCertificate(certs, "first");
    Board b(callers(1, 255), "--web-cert " + certs.path("cert.pem") + " --web-key " + certs.path("key.pem"), "",
            BOARD_PROGRAM, "127.0.0.1:0", "serve --web");
    const std::string at = "127.0.0.1:" + std::to_string(b.port);
    auto served = [&] {
        return boardtest::runShell(
                   certs, "openssl s_client -connect " + at + " </dev/null 2>/dev/null | openssl x509 -noout -subject")
            .out;
    };
    EXPECT_NE(served().find("CN = first"), std::string::npos) << served();
    EXPECT_NE(boardtest::runShell(certs, "curl -sk https://" + at + "/").out.find("<title>Quorvane BBS</title>"),
              std::string::npos);
    // No plain HTTP on it: one line saying where the board is.
    EXPECT_EQ(boardtest::runShell(certs, "curl -s http://" + at + "/").out,
              "This board answers https:// here, not plain http://.\n");
    makeCertificate(certs, "second");
    ::kill(b.pid, SIGHUP);
    ASSERT_TRUE(b.logHas("reloaded the web line's certificate")) << b.log();
    EXPECT_NE(served().find("CN = second"), std::string::npos) << served();
    boardtest::writeFile(certs.path("cert.pem"), "not a certificate\n");
    ::kill(b.pid, SIGHUP);
    ASSERT_TRUE(b.logHas("kept the web line's old certificate")) << b.log();
    EXPECT_NE(served().find("CN = second"), std::string::npos) << served();
    EXPECT_NE(b.log().find("reloaded the web line's certificate"), std::string::npos) << b.log();
    EXPECT_NE(b.log().find("kept the web line's old certificate"), std::string::npos) << b.log();
}

TEST(WebLine, PlainHttpOnlyOnLoopbackUnlessTheSysopSaysSo) {
    boardtest::Scratch s;
    boardtest::writeFile(s.path("users.dat"), callers(1, 255));
    const std::string serve = "serve --users " + s.path("users.dat") + " --web 0.0.0.0:0";
    const auto refused = boardtest::runBoard(s, serve);
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("would carry passwords in the clear"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.out, "");
    const auto halfTls = boardtest::runBoard(s, serve + " --web-cert x.pem");
    EXPECT_EQ(halfTls.status, 2);
    EXPECT_NE(halfTls.err.find("--web-cert and --web-key go together"), std::string::npos) << halfTls.err;
}

}  // namespace
