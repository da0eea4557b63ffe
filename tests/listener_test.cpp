// The listener and the node without a network protocol: lines of our own
// (a fake page connection that claims badly, a line that ends at once, a
// scripted caller) beside a real telnet line. What a child says reaches the
// listener as it should, what it may not say ends it, and a node serves any
// line the same way: login, its one deadline, the prompt, the goodbye.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "board/base/event_log.h"
#include "board/switchboard/listener.h"
#include "board/store/demo_users.h"
#include "board/live/live_protocol.h"
#include "board/switchboard/node_claim.h"
#include "board/switchboard/node.h"
#include "board/lines/telnet_line.h"
#include "tests/support/board_process.h"
#include "tests/support/store_run.h"
#include "tests/support/telnet_client.h"
#include "tests/support/raw_connection.h"
#include "tests/support/waiting.h"

namespace {

using boardtest::callers;
using boardtest::Client;
using boardtest::readFile;
using boardtest::Scratch;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using boardtest::count;
using boardtest::eventually;
using boardtest::Raw;

// A listener over `lines`, run in a child process until the test ends.
struct Serving {
    Scratch s;
    std::unique_ptr<board::Listener> listener;
    pid_t pid = -1;
    std::vector<int> ports;
    Serving(std::vector<board::ListenLine> lines, const board::ListenerSettings &settings) {
        boardtest::writeFile(s.path("users.dat"), callers(1, 10));
        listener = std::make_unique<board::Listener>(std::move(lines), std::make_shared<board::LineSetup>());
        for (size_t k = 0; k < listener->lines(); ++k) {
            const std::string a = listener->address(k);
            ports.push_back(std::atoi(a.c_str() + a.rfind(':') + 1));
        }
        board::NodeSettings node;
        node.usersPath = s.path("users.dat");
        node.logPath = s.path("board.log");
        node.loginGuardPath = s.path("users.dat.logins");
        node.journalPath = s.path("users.dat.journal");
        node.messagesPath = s.path("messages.txt");
        node.pluginFolder = PLUGIN_DIR;
        pid = fork();
        if (pid == 0) {
            board::EventLog log(s.path("board.log"));
            listener->run(settings, node, log);
            _exit(0);
        }
        listener.reset();  // the child serves; these are its sockets
    }
    ~Serving() {
        ::kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    std::string log() { return readFile(s.path("board.log")); }
};

board::ListenLine at0(const board::LineKind &kind) { return {&kind, *board::ListenAddress::parse("127.0.0.1:0")}; }

// A page connection's process that sends half a claim, junk or nothing at
// all: the listener never waits on it, ends it, and serves every other line
// meanwhile.
class MisbehavingPage : public board::NetworkLine {
  public:
    MisbehavingPage(int socket, int how) : socket_(socket), how_(how) {}
    ~MisbehavingPage() override { ::close(socket_); }
    bool becomeCaller(const board::PageChannel &, int &, board::Address &) override {
        // The channel to the listener: the one sequenced-packet socket here.
        int channel = -1;
        for (int fd = 3; fd < 256; ++fd) {
            int type = 0;
            socklen_t length = sizeof type;
            if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_SEQPACKET) channel = fd;
        }
        if (how_ == 0) ::send(channel, "QVCM\x01\x02", 6, 0);  // half a claim
        if (how_ == 1) ::send(channel, std::string(64, 'j').data(), 64, 0);  // junk
        for (;;) ::pause();  // and then nothing, ever
    }
    std::optional<int> start(board::LineLogin &) override { return std::nullopt; }
    void write(std::string_view) override {}
    bool hungUp() override { return true; }
    const char *kind() const override { return "web"; }

  private:
    void await(Clock::time_point) override {}
    int socket_, how_;
};

template <int how>
std::unique_ptr<board::NetworkLine> openMisbehaving(const board::LineSetup &, int socket, const board::Address &) {
    return std::make_unique<MisbehavingPage>(socket, how);
}
template <int how>
const board::LineKind kMisbehaving{"web", "--web", {}, true, openMisbehaving<how>, nullptr, nullptr};

TEST(Listener, AChildThatStallsItsClaimStallsNothing) {
    std::vector<board::ListenLine> lines{at0(*board::lineKind("telnet")), at0(kMisbehaving<0>), at0(kMisbehaving<1>),
                                         at0(kMisbehaving<2>)};
    board::ListenerSettings settings;
    settings.pageLifetime = 1s;
    Serving serving(std::move(lines), settings);
    Raw halfClaim(serving.ports[1]), junkClaim(serving.ports[2]), noClaim(serving.ports[3]);
    for (int i = 0; i < 3; ++i) {
        Client caller(serving.ports[0]);
        EXPECT_TRUE(caller.waitFor("Name: ", 5s)) << i;
    }
    for (Raw *r : {&halfClaim, &junkClaim, &noClaim}) EXPECT_EQ(r->untilClosed(8s).find("TIMEOUT"), std::string::npos);
    EXPECT_TRUE(eventually([&] { return count(serving.log(), "sent the listener what it may not") == 2; }))
        << serving.log();
    EXPECT_NE(serving.log().find("outlived its time"), std::string::npos);
}

// A line that writes a word and ends: the node says it is done before the
// connection closes, so a caller who calls again at once finds it free.
class OneWordLine : public board::NetworkLine {
  public:
    explicit OneWordLine(int socket) : socket_(socket) {}
    ~OneWordLine() override { ::close(socket_); }
    std::optional<int> start(board::LineLogin &) override {
        write("hello\r\n");
        throw board::CallerGone("the line's one word is said");
    }
    void write(std::string_view bytes) override { ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    bool hungUp() override { return false; }
    const char *kind() const override { return "fake"; }

  private:
    void await(Clock::time_point) override {}
    int socket_;
};

std::unique_ptr<board::NetworkLine> openOneWord(const board::LineSetup &, int socket, const board::Address &) {
    return std::make_unique<OneWordLine>(socket);
}
const board::LineKind kOneWord{"fake", "--fake", {}, false, openOneWord, nullptr, nullptr};

TEST(Listener, ANodeIsFreeTheMomentItSaysItIsDone) {
    std::vector<board::ListenLine> lines{at0(kOneWord)};
    board::ListenerSettings settings;
    settings.nodes = 1;
    Serving serving(std::move(lines), settings);
    for (int call = 0; call < 25; ++call) {
        Raw caller(serving.ports[0]);
        EXPECT_EQ(caller.untilClosed(5s), "hello\r\n") << call;  // never "All nodes are busy"
    }
    EXPECT_EQ(serving.log().find("turned away"), std::string::npos) << serving.log();
}

// A caller on a line of keys given in advance: the node's login and prompt,
// whatever the protocol.
class ScriptedLine : public board::NetworkLine {
  public:
    ScriptedLine(std::string keys, std::string *sent) : keys_(std::move(keys)), sent_(sent) {}
    std::optional<int> start(board::LineLogin &) override { return std::nullopt; }
    std::optional<board::Charset> charset() const override { return board::Charset::Utf8; }
    void write(std::string_view bytes) override { sent_->append(bytes); }
    bool hungUp() override { return closed_; }
    const char *kind() const override { return "scripted"; }

  private:
    // A key at a time once the board asked; nothing more once they are out.
    void await(Clock::time_point until) override {
        if (at_ < keys_.size()) {
            in_.push_back(static_cast<unsigned char>(keys_[at_++]));
            return;
        }
        std::this_thread::sleep_until(std::min(until, Clock::now() + 50ms));
    }
    std::string keys_;
    std::string *sent_;
    size_t at_ = 0;
};

TEST(Node, ServesAnyLineTheSameWayAndTheLoginHasOneDeadline) {
    Scratch s;
    boardtest::writeFile(s.path("users.dat"), callers(1, 10));
    board::NodeSettings settings;
    settings.usersPath = s.path("users.dat");
    settings.logPath = s.path("board.log");
    settings.loginGuardPath = s.path("users.dat.logins");
    settings.journalPath = s.path("users.dat.journal");
    settings.messagesPath = s.path("messages.txt");
    settings.pluginFolder = PLUGIN_DIR;
    settings.address = *board::Address::parse("192.0.2.7");
    settings.node = 3;
    struct Case {
        std::string keys, sent, logged;
        std::chrono::milliseconds login{60000};
    };
    const Case cases[] = {
        {"Caller 1\rdemo\rg", "Quorvane BBS, node 3.", "Caller 1 logged in from 192.0.2.7 by scripted"},
        {"Caller 1\rnope\rCaller 1\rnope\rnobody\rx\r", "Goodbye.", "given up after 3 tries"},
        {"Caller 1\r", "No login in time: goodbye.", "caller gone: no login in time", std::chrono::milliseconds(1500)},
    };
    for (const Case &c : cases) {
        settings.loginIdle = c.login;
        std::string sent;
        ScriptedLine line(c.keys, &sent);
        const auto start = Clock::now();
        EXPECT_EQ(board::serveCaller(line, settings), 0);
        EXPECT_NE(sent.find(c.sent), std::string::npos) << c.keys << "\n" << sent;
        EXPECT_NE(readFile(s.path("board.log")).find(c.logged), std::string::npos) << readFile(s.path("board.log"));
        EXPECT_LT(Clock::now() - start, c.login + 5s);
    }
}

}  // namespace

namespace {

// On one node, a redial at once after each way a call ends is served: the
// node is free before its caller can see the line close.
TEST(Listener, ARedialAtOnceAfterEachEndingGetsTheNode) {
    boardtest::Board b(callers(1, 255), "--nodes 1 --login-seconds 2");
    struct Ending {
        const char *what;
        std::function<void(Client &)> end;
    } endings[] = {
        {"the login's deadline", [](Client &c) { EXPECT_TRUE(c.waitFor("No login in time: goodbye.")); }},
        {"G at the prompt",
         [](Client &c) {
             ASSERT_TRUE(c.logIn("Caller 1"));
             c.send("g");
             EXPECT_TRUE(c.waitFor("Goodbye!"));
         }},
        {"a hang-up", [](Client &c) { c.hangUp(); }},
        {"a kick",
         [&b](Client &c) {
             ASSERT_TRUE(c.logIn("Caller 1"));
             Scratch s;
             EXPECT_EQ(boardtest::runBoard(s, "kick --users " + b.users + " 1").status, 0);
             EXPECT_TRUE(c.waitFor("The sysop has ended your call."));
         }},
    };
    for (const Ending &e : endings) {
        {
            Client c(b.port);
            c.answerProbe();
            ASSERT_TRUE(c.waitFor("Name: ")) << e.what;
            e.end(c);
            if (std::string(e.what) != "a hang-up") {
                EXPECT_TRUE(c.waitClosed()) << e.what;  // the caller sees the line close, then redials
            }
        }
        Client again(b.port);
        again.answerProbe();
        EXPECT_TRUE(again.waitFor("Name: ")) << e.what << ": " << again.received();
        EXPECT_EQ(again.received().find("All nodes are busy"), std::string::npos) << e.what;
        again.hangUp();  // the next ending's caller waits for this node to see it
    }
    EXPECT_EQ(b.log().find("turned away: all nodes are busy"), std::string::npos) << b.log();
    // The last calls say how each ended, newest first; the connections that
    // never logged in are kept apart.
    Scratch s;
    auto ended = [&](const std::string &which) {
        const auto ran = boardtest::runBoard(s, "last --users " + b.users + " --json" + which);
        std::vector<std::string> words;
        for (const auto &row : nlohmann::json::parse(ran.out)) words.push_back(row["ended"]);
        return words;
    };
    EXPECT_EQ(ended(""), (std::vector<std::string>{"kicked", "logged off"}));
    EXPECT_EQ(ended(" --refused"),
              (std::vector<std::string>{"hung up", "hung up", "hung up", "hung up", "hung up", "timed out"}));
    // Today's figures take the same calls; nobody is on now.
    const auto stats = nlohmann::json::parse(boardtest::runBoard(s, "stats --users " + b.users + " --json").out);
    EXPECT_EQ(stats["callers_now"], 0);
    EXPECT_EQ(stats["longest_call_seconds"], 0);
    EXPECT_LE(stats["calls_today"].get<int>(), 2);  // a call begun before midnight is yesterday's
}

// HACKING.md's table of the claim protocol is the code's: each message, by
// whom, none left out and none that is not there.
TEST(Listener, TheClaimProtocolsTableIsTheCodes) {
    const std::string text = readFile(std::string(SOURCE_DIR) + "/HACKING.md");
    const size_t head = text.find("| from | message | meaning |");
    ASSERT_NE(head, std::string::npos);
    std::vector<std::pair<std::string, std::string>> table, code;
    std::istringstream rows(text.substr(head));
    std::string line;
    std::getline(rows, line);
    std::getline(rows, line);  // |---|
    while (std::getline(rows, line) && line.rfind("| ", 0) == 0) {
        const size_t a = line.find('`'), b = line.find('`', a + 1);
        table.emplace_back(line.substr(2, line.find(' ', 2) - 2), line.substr(a + 1, b - a - 1));
    }
    for (const board::ClaimRow &r : board::kClaimRows) code.emplace_back(r.from, r.name);
    EXPECT_EQ(table, code);
}

// A stand-in at a live socket's name: it answers each request with `rows`
// rows, and writes every request's text to `heard`.
pid_t fakeBoard(const std::string &path, uid_t uid, int rows, int heard) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (uid != 0 && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(3);
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un a{};
    int folder = -1;
    if (!board::liveSocketAddress(path, a, folder) || ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::listen(fd, 8) != 0)
        _exit(4);
    for (;;) {
        const int c = ::accept(fd, nullptr, nullptr);
        if (c < 0) continue;
        pollfd p{c, POLLIN, 0};
        board::LiveRequest request;
        if (::poll(&p, 1, 5000) > 0 && board::readLiveRequest(c, request)) {
            const std::string said = request.text + "\n";
            if (::write(heard, said.data(), said.size()) < 0) _exit(5);
            board::LiveAnswer answer;
            answer.done = true;
            answer.nodes = 4;
            for (int k = 0; k < std::min(rows, 60); ++k) {
                board::NodeRow row;
                row.node = k + 1;
                row.pid = 4242;
                row.line = "telnet";
                row.name = "Invented Caller";
                row.address = "203.0.113.9";
                row.place = board::NodePlace::Prompt;
                answer.rows.push_back(row);
            }
            if (rows <= 60) {
                board::sendLiveAnswer(c, answer);
            } else {
                // A flood: one message of rows, as the wire has it, sent again and again.
                int pair[2];
                char wire[65536];
                if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0 || !board::sendLiveAnswer(pair[0], answer))
                    _exit(6);
                const ssize_t n = ::recv(pair[1], wire, sizeof wire, 0);
                for (int sent = 0; n > 0 && sent < rows; sent += 60)
                    if (::send(c, wire, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
            }
        }
        ::close(c);
    }
}

// A socket another local user planted beside the user file is told apart
// by its owner and the kernel's word on its process: nothing is sent to it.
// One that sends more rows than a board has nodes ends its exchange.
TEST(LiveBoard, ASocketNotTheBoardsHearsNothingAndAFloodIsCutShort) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to bind a socket as another user";
    Scratch s;
    ASSERT_EQ(::chmod(s.dir.c_str(), 01777), 0);  // a folder others may make files in
    const std::string users = s.path("u.dat");
    boardtest::writeFile(users, board::makeDemoUsers(3, 1024));
    int heard[2];
    ASSERT_EQ(::pipe(heard), 0);
    const pid_t planted = fakeBoard(board::liveSocketPath(users, 4242), 65534, 2, heard[1]);
    ASSERT_TRUE(boardtest::eventually([&] { return ::access(board::liveSocketPath(users, 4242).c_str(), F_OK) == 0; }));
    const boardtest::Ran say = boardtest::runBoard(s, "say --users " + users + " --all 'secret sysop note'");
    EXPECT_NE(say.err.find("passed over"), std::string::npos) << say.err;
    const boardtest::Ran who = boardtest::runBoard(s, "who --users " + users);
    EXPECT_EQ(who.out.find("Invented Caller"), std::string::npos) << who.out;
    EXPECT_NE(who.err.find("u.dat.live-"), std::string::npos) << who.err;
    ::kill(planted, SIGKILL);
    waitpid(planted, nullptr, 0);
    ::unlink(board::liveSocketPath(users, 4242).c_str());
    // A flood, from a socket of the right owner.
    const pid_t flood = fakeBoard(board::liveSocketPath(users, 4343), 0, 5000, heard[1]);
    ASSERT_TRUE(boardtest::eventually([&] { return ::access(board::liveSocketPath(users, 4343).c_str(), F_OK) == 0; }));
    const auto started = Clock::now();
    const boardtest::Ran flooded = boardtest::runBoard(s, "who --users " + users);
    EXPECT_LT(Clock::now() - started, 5s);
    EXPECT_NE(flooded.err.find("it sent more rows than a board has nodes"), std::string::npos)
        << flooded.err << flooded.out;
    EXPECT_EQ(flooded.out.find("Invented Caller"), std::string::npos);
    ::kill(flood, SIGKILL);
    waitpid(flood, nullptr, 0);
    ::close(heard[1]);
    std::string got;
    char buffer[256];
    for (ssize_t n; (n = ::read(heard[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<size_t>(n));
    ::close(heard[0]);
    EXPECT_EQ(got.find("secret"), std::string::npos) << got;
}

}  // namespace
