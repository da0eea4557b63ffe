/*
 * Runs the launcher against a TestHost that records what it prints, runs, switches and hooks. The
 * fixture starts it once, which installs the key handler, and the tests then call that handler
 * directly with key codes. They all rely on that first run, since they reach the handler through
 * hooks[0].
 */
#include <gtest/gtest.h>

#include "launcher/launcher_main.h"
#include "tests/support/test_host.h"

using namespace testhost;

namespace {

class Launcher : public ::testing::Test {
  protected:
    void SetUp() override {
        EXPECT_EQ(host.run({"RAVLOKEY"}), -1);
        // Drops the start-up output so tests can compare all that is printed. The list of calls is
        // kept, which is why "hook 6" comes first in it later.
        host.printed.clear();
    }
    TestHost host;
};

TEST_F(Launcher, InstallsItsHandlerAndStaysResident) {
    ASSERT_EQ(host.hooks.size(), 1u);
    EXPECT_EQ(host.hooks[0].kind, 6);
    EXPECT_EQ(host.hooks[0].handler, &handleHotKey);
    EXPECT_NE(host.hooks[0].context, nullptr);
    EXPECT_TRUE(host.runs.empty());
}

TEST_F(Launcher, AltEGreetsRunsTheEditorWithTheSwitchOffAndComesBack) {
    std::vector<int> switchesDuringRun;
    // Copies the switches while the editor runs. Seeing only 0 there proves that the 1 comes after
    // the run.
    host.onRunFunction = [&](int, const std::string &) { switchesDuringRun = host.switches; };
    host.screen.gotoXY(1, 5);
    EXPECT_EQ(host.hooks[0].handler(0x1200), 1);
    EXPECT_EQ(host.runs, (std::vector<RunCall>{{60, "RAVLO 1"}}));
    EXPECT_EQ(switchesDuringRun, std::vector<int>{0});
    EXPECT_EQ(host.switches, (std::vector<int>{0, 1}));
    EXPECT_EQ(host.printed, "\n\x07Hang on \x03Sam Sysop\x07, I'm Updating Your Account...\x06I'm back!\x07");
    EXPECT_EQ(host.screen.rowText(6, true), "Hang on Sam Sysop, I'm Updating Your Account...I'm back!");
    // Colour bytes take no column: eight characters precede the name at 9, its nine end before 18,
    // and thirty more lead to 48.
    EXPECT_EQ(host.screen.at(1, 6).color, 7);
    EXPECT_EQ(host.screen.at(9, 6).color, 3);
    EXPECT_EQ(host.screen.at(18, 6).color, 7);
    EXPECT_EQ(host.screen.at(48, 6).color, 6);
    EXPECT_EQ(host.screen.color(), 7);
    // The switch goes off just before the run and on just after it.
    std::vector<std::string> order(host.calls.begin(), host.calls.end());
    EXPECT_EQ(order, (std::vector<std::string>{"hook 6", "switch 0", "run 60", "switch 1"}));
}

TEST_F(Launcher, EveryOtherKeyIsLeftAlone) {
    // 0x1201 differs from 0x1200 only in its low byte, so the whole code must match.
    for (uint16_t key : {0x1245, 0x1265, 0x0012, 0x0000, 0x1201, 0x2E00, 0xFFFF}) {
        EXPECT_EQ(host.hooks[0].handler(key), 0) << std::hex << key;
    }
    EXPECT_TRUE(host.printed.empty());
    EXPECT_TRUE(host.runs.empty());
    EXPECT_TRUE(host.switches.empty());
}

TEST_F(Launcher, AnEmptyCallerNameLeavesOnlyTheBlank) {
    host.callerName.clear();
    host.data.callerName = host.callerName.c_str();
    host.hooks[0].handler(0x1200);
    EXPECT_EQ(host.printed.substr(0, 15), "\n\x07Hang on \x03\x07, I");
}

TEST_F(Launcher, SaysItIsBackAfterARunThatEndedAtOnce) {
    for (int i = 0; i < 2; ++i) EXPECT_EQ(host.hooks[0].handler(0x1200), 1);
    EXPECT_EQ(host.runs.size(), 2u);
    EXPECT_EQ(host.switches, (std::vector<int>{0, 1, 0, 1}));
    size_t backs = 0;
    for (size_t p = host.printed.find("I'm back!"); p != std::string::npos; p = host.printed.find("I'm back!", p + 1))
        ++backs;
    EXPECT_EQ(backs, 2u);
}

}  // namespace
