// A line driven by events of the test's own, over a socket pair: no node,
// no login, no listener. What the node tells a line (a notice, a stop, a
// key heard, its closing) is all it hears of the board.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "board/lines/telnet_line.h"

namespace {

struct Told : board::LineEvents {
    std::vector<std::string> waiting;
    bool stop = false;
    int keys = 0, closings = 0;
    std::vector<std::string> notices() override {
        std::vector<std::string> out;
        out.swap(waiting);
        return out;
    }
    bool stopAsked() const override { return stop; }
    std::string stopReason() const override { return "the sysop ended the call"; }
    void keyHeard() override { ++keys; }
    void closing() override { ++closings; }
};

struct Pair {
    int line = -1, caller = -1;
    Pair() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        line = fds[0];
        caller = fds[1];
    }
    ~Pair() { ::close(caller); }  // the line closes its own end
    void send(const std::string &bytes) const {
        ASSERT_EQ(::write(caller, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    std::string received() const {
        std::string got(4096, '\0');
        const ssize_t n = ::recv(caller, got.data(), got.size(), MSG_DONTWAIT);
        got.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return got;
    }
};

TEST(NetworkLine, ALineHearsOnlyWhatItsEventsTellIt) {
    Pair pair;
    board::TelnetLine line(pair.line);
    Told told;
    line.hearFrom(told);

    // Keys, each one heard.
    pair.send("ab");
    EXPECT_EQ(line.readByte(1000), 'a');
    EXPECT_EQ(line.readByte(1000), 'b');
    EXPECT_EQ(told.keys, 2);

    // A notice wakes a wait only while the host asks for them.
    told.waiting = {"The board goes down at noon."};
    EXPECT_EQ(line.readByte(50), -1);
    line.wakeForNotices(true);
    told.waiting = {"Now."};
    EXPECT_EQ(line.readByte(1000), board::Caller::kNotice);
    EXPECT_EQ(line.takeNotices(), (std::vector<std::string>{"The board goes down at noon.", "Now."}));

    // A stop ends the next wait with its reason, and the line is gone.
    told.stop = true;
    EXPECT_TRUE(line.hungUp());
    try {
        line.readByte(1000);
        ADD_FAILURE() << "the stop did not end the call";
    } catch (const board::CallerGone &e) {
        EXPECT_STREQ(e.what(), "the sysop ended the call");
    }
    EXPECT_EQ(told.closings, 0);  // the node says its farewell first
}

TEST(NetworkLine, AnIdleCallerHearsTheFarewellAndTheLineTellsItCloses) {
    Pair pair;
    board::TelnetLine line(pair.line);
    Told told;
    line.hearFrom(told);
    line.setIdleLimit(std::chrono::milliseconds(20), "Idle: goodbye.\r\n");
    try {
        line.readByte(-1);
        ADD_FAILURE() << "an idle caller was kept";
    } catch (const board::CallerGone &e) {
        EXPECT_STREQ(e.what(), "the caller was idle too long");
    }
    EXPECT_EQ(told.closings, 1);
    EXPECT_EQ(pair.received(), "Idle: goodbye.\r\n");
    EXPECT_EQ(told.keys, 0);
}

TEST(NetworkLine, ALineToldOfNothingNeverStopsOnItsOwn) {
    Pair pair;
    board::TelnetLine line(pair.line);
    EXPECT_FALSE(line.hungUp());
    pair.send("x");
    EXPECT_EQ(line.readByte(1000), 'x');
}

}  // namespace
