// The last calls' file: its bounds, the refused kept apart, an ending that
// finds its row written over, a node killed before its call ended.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "board/door/call_log.h"
#include "tests/support/scratch.h"

namespace {

using board::CallLog;
using board::CallRow;

// The pid is that of the process calling this, so a call left without an ending counts as still on
// for as long as that process lives.
CallRow call(int node, const std::string &name) {
    CallRow r;
    r.began = 1000;
    r.node = node;
    r.pid = static_cast<int>(::getpid());
    r.line = "telnet";
    r.address = "192.0.2.7";
    r.name = name;
    return r;
}

TEST(CallLog, KeepsTheLastCallsAndAFloodOfRefusalsNeverPushesOneOut) {
    boardtest::Scratch s;
    const std::string users = s.path("users.dat");
    CallLog log(users);
    EXPECT_FALSE(log.read(0).served);
    std::vector<uint64_t> ids;
    // Five more calls than the bound: with kMostCalls at 1000 these are Caller 0 to Caller 1004,
    // and the first five rows are written over.
    for (int i = 0; i < CallLog::kMostCalls + 5; ++i)
        ids.push_back(log.begin(call(i % 4 + 1, "Caller " + std::to_string(i))));
    // Three times the refused bound, written after the calls: if both kinds shared their rows,
    // this would push calls out.
    for (int i = 0; i < 3 * CallLog::kMostRefused; ++i) {
        CallRow r = call(1, "");
        r.ended = 1001;
        r.how = "refused-by-the-guard";
        log.refused(r);
    }
    log.end(ids.back(), "logged-off", 1060);
    log.end(ids.front(), "kicked", 1060);  // its row is long written over: nothing changes
    const CallLog::Reading r = log.read(0);
    ASSERT_EQ(r.calls.size(), static_cast<size_t>(CallLog::kMostCalls));
    EXPECT_EQ(r.refused.size(), static_cast<size_t>(CallLog::kMostRefused));
    // Readings run newest first, so 1004 leads and 5, the oldest kept, comes last.
    EXPECT_EQ(r.calls.front().name, "Caller 1004");
    EXPECT_EQ(CallLog::endWords(r.calls.front()), "logged off");
    EXPECT_EQ(r.calls.front().ended - r.calls.front().began, 60);
    EXPECT_EQ(r.calls.back().name, "Caller 5");
    EXPECT_EQ(CallLog::endWords(r.calls[1]), "on now");  // this process is the node, alive
    EXPECT_EQ(CallLog::endWords(r.refused.front()), "refused by the guard");
}

TEST(CallLog, ANodeKilledLeavesEndedUnknownAndNamesKeepTheirBlanks) {
    boardtest::Scratch s;
    CallLog log(s.path("users.dat"));
    const pid_t child = fork();
    if (child == 0) {
        CallRow r = call(2, "Sam  Sysop %20 -");
        r.pid = static_cast<int>(::getpid());
        log.begin(r);
        _exit(0);  // no word of its ending
    }
    // Until it is reaped the child still holds its pid, so the wait must come before the reading
    // that asks whether the node lives.
    waitpid(child, nullptr, 0);
    const CallLog::Reading r = log.read(0);
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.calls[0].name, "Sam  Sysop %20 -");
    EXPECT_EQ(CallLog::endWords(r.calls[0]), "ended unknown");
}

TEST(CallLog, FailedLoginsAreCountedForTheDayTheyFellOn) {
    boardtest::Scratch s;
    CallLog log(s.path("users.dat"));
    // next is the same time one day on, so it falls on another date, while day + 1 is only a
    // second later.
    const int64_t day = 1800000000, next = day + 24 * 3600;
    log.countFailure(day);
    log.countFailure(day + 1);
    EXPECT_EQ(log.read(day).failedToday, 2);
    log.countFailure(next);
    EXPECT_EQ(log.read(next).failedToday, 1);
    // A day without failures reads 0, although the last count in the file, from the day before,
    // was 1.
    EXPECT_EQ(log.read(next + 24 * 3600).failedToday, 0);
}

}  // namespace
