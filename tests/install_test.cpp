// The board as a sysop installs it: cmake --install lays out a tree that
// runs as it is, a start that cannot load its plug-ins is refused, the
// service unit verifies; and the mount check of several machines.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "board/store/mount_locks.h"
#include "tests/support/scratch.h"
#include "tests/support/store_run.h"
#include "tests/support/board_process.h"
#include "tests/support/raw_connection.h"
#include "tests/support/telnet_client.h"

namespace {

using boardtest::readFile;
using boardtest::Scratch;
using boardtest::writeFile;
using namespace std::chrono_literals;

using boardtest::Ran;
Ran sh(const Scratch &s, const std::string &command) { return boardtest::runShell(s, command); }

// A fresh prefix with the board installed into it.
struct Installed {
    Scratch s;
    std::string prefix = s.path("prefix"), board = prefix + "/bin/board", users = s.path("users.dat");
    Installed() {
        Ran r = sh(s, "cmake --install " + std::string(BUILD_DIR) + " --prefix " + prefix);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(sh(s, board + " --make-demo " + users).status, 0);
    }
};

TEST(Install, TheTreeRunsTheConsoleAndTheTelnetBoardAsItIs) {
    Installed i;
    for (const char *file :
         {"/bin/board", "/lib/quorvane/board-lines", "/lib/quorvane/plugins/RAVLO.pex",
          "/lib/quorvane/plugins/RAVLOKEY.pex", "/share/quorvane/deploy/board-telnet.service",
          "/share/quorvane/deploy/board.service", "/share/quorvane/page/index.html", "/share/quorvane/page/xterm.js"})
        EXPECT_EQ(access((i.prefix + file).c_str(), R_OK), 0) << file;
    // The console: the editor, its first screen, Q to leave.
    Ran console = sh(i.s, "printf 'q' | " + i.board + " --users " + i.users);
    EXPECT_EQ(console.status, 0) << console.err;
    EXPECT_NE(console.out.find("Quorvane User Editor"), std::string::npos);
    // The telnet board from the same tree: the sysop's Alt-E reaches the editor.
    boardtest::Board b("", "", i.users, i.board);
    boardtest::Client c(b.port);
    ASSERT_TRUE(c.logIn("Sam Sysop"));
    EXPECT_TRUE(c.openEditor());
    // The browser's page, found by the lines program from its own place in
    // the tree (lib/quorvane, not bin).
    boardtest::Board web("", "", i.users, i.board, "127.0.0.1:0", "serve --web");
    boardtest::Raw get(web.port);
    get.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    const std::string page = get.untilClosed(5s);
    EXPECT_EQ(page.rfind("HTTP/1.1 200", 0), 0u) << page.substr(0, 200);
    EXPECT_NE(page.find("<title>Quorvane BBS</title>"), std::string::npos);
}

TEST(Install, AStartThatCannotLoadItsPluginsIsRefused) {
    Installed i;
    const std::string plugins = i.prefix + "/lib/quorvane/plugins";
    const std::string telnet = i.board + " telnet --listen 127.0.0.1:0 --users " + i.users;
    // Other users may write the folder: loading from it would run their code.
    ASSERT_EQ(chmod(plugins.c_str(), 0777), 0);
    Ran open = sh(i.s, "timeout 10 " + telnet);
    EXPECT_EQ(open.status, 2);
    EXPECT_NE(open.err.find("may be written by other users than the board's own"), std::string::npos) << open.err;
    ASSERT_EQ(chmod(plugins.c_str(), 0755), 0);
    ASSERT_EQ(unlink((plugins + "/RAVLO.pex").c_str()), 0);
    Ran missing = sh(i.s, "timeout 10 " + telnet);
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, "board telnet: cannot start: no plug-in RAVLO (RAVLO.pex) in " + plugins + "\n");
    EXPECT_EQ(missing.out, "");  // refused before it listened
}

TEST(Install, TheServiceUnitsVerifyOnceInstalled) {
    if (std::system("command -v systemd-analyze >/dev/null 2>&1") != 0) GTEST_SKIP() << "no systemd-analyze here";
    Installed i;
    for (const char *name : {"board-telnet.service", "board.service"}) {
        const std::string unit = i.s.path(name);
        std::string text = readFile(i.prefix + "/share/quorvane/deploy/" + name);
        for (size_t at; (at = text.find("/opt/quorvane")) != std::string::npos;) text.replace(at, 13, i.prefix);
        for (size_t at; (at = text.find("/usr/bin/board")) != std::string::npos;)
            text.replace(at, 14, i.prefix + "/bin/board");
        EXPECT_NE(text.find("ExecReload=/bin/kill -HUP $MAINPID"), std::string::npos) << name;
        EXPECT_NE(text.find("RestartPreventExitStatus=2"), std::string::npos) << name;
        writeFile(unit, text);
        Ran verify = sh(i.s, "systemd-analyze verify " + unit);
        EXPECT_EQ(verify.status, 0) << name << ": " << verify.out << verify.err;
    }
}

TEST(SeveralMachines, AMountWhoseLocksStayHereIsToldByItsDevice) {
    Scratch s;
    writeFile(s.path("USERS.BBS"), "x");
    struct stat st {};
    ASSERT_EQ(stat(s.path("USERS.BBS").c_str(), &st), 0);
    const std::string dev = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    const std::string warning = s.path("USERS.BBS") +
        " is on a network mount whose locks stay on this machine: boards on other machines could overwrite its "
        "records.";
    struct Case {
        std::string mountinfo;
        bool warned;
    };
    const Case cases[] = {
        {"36 35 " + dev + " / /srv rw - nfs4 server:/srv rw,vers=4.2,local_lock=none\n", false},
        {"36 35 " + dev + " / /srv rw - nfs server:/srv rw,vers=3,nolock,local_lock=all\n", true},
        {"36 35 " + dev + " / /srv rw shared:1 - nfs4 server:/srv rw,local_lock=posix\n", true},
        {"36 35 " + dev + " / /srv rw - ext4 /dev/sda1 rw,nolock\n", false},  // not NFS
        // Another device whose mount point is a prefix of the path: not ours.
        {"36 35 0:999 / " + s.dir + " rw - nfs server:/x rw,nolock\n", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(board::localLocksWarning(s.path("USERS.BBS"), c.mountinfo), c.warned ? warning : "") << c.mountinfo;
}

}  // namespace
