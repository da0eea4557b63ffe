// The files beside the user file: a link, a hard link, a stranger's file or
// anything but a plain file under one of their names is refused before a
// byte is written; new ones are as private as the user file; no control
// reaches a terminal or the log.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "board/store/demo_users.h"
#include "board/base/file_io.h"
#include "board/base/printable.h"
#include "board/base/side_file.h"
#include "tests/support/scratch.h"

namespace {

using boardtest::readFile;
using boardtest::Scratch;
using boardtest::writeFile;

struct Ran {
    // The exit status of the board, or -1 when the shell that ran it was itself ended by a signal;
    // a run cut off by timeout shows as 124.
    int status;
    std::string err;
};

// Runs the board through the shell, so args is split at blanks and nothing in it is quoted. Input
// is /dev/null, which gives a console run end of file at once instead of a wait for keys. The time
// limit matters most for the FIFO cases, where a plain open could block for good. Both output
// files are truncated by the next call with the same Scratch, so err holds the messages of one
// run.
Ran board(const Scratch &s, const std::string &args) {
    std::string command = "timeout 10 " + std::string(BOARD_PROGRAM) + " " + args + " </dev/null >" + s.path("out") +
        " 2>" + s.path("err");
    int status = std::system(command.c_str());
    // std::system returns a wait status, not an exit code: on Linux an exit with 2 arrives as 512,
    // and WEXITSTATUS turns it back into 2.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(s.path("err"))};
}

TEST(SideFiles, AnythingButAPlainFileOfOursUnderADerivedNameIsRefusedWithNothingWritten) {
    struct Plant {
        const char *what, *reason;
        // Returns void because gtest's ASSERT macros need that; a failed one leaves just this
        // function, and the loop that called it goes on.
        std::function<void(const std::string &users, const std::string &at)> make;
    };
    const Plant plants[] = {
        {"a symbolic link to the user file", "it is a symbolic link",
         [](const std::string &users, const std::string &at) { ASSERT_EQ(symlink(users.c_str(), at.c_str()), 0); }},
        {"a hard link to the user file", "it has 2 names (hard links)",
         [](const std::string &users, const std::string &at) { ASSERT_EQ(link(users.c_str(), at.c_str()), 0); }},
        {"a folder", "it is not a regular file",
         [](const std::string &, const std::string &at) { ASSERT_EQ(mkdir(at.c_str(), 0700), 0); }},
        {"a FIFO", "it is not a regular file",
         [](const std::string &, const std::string &at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }},
        {"another user's file", "it belongs to another user (uid 4242)",
         [](const std::string &, const std::string &at) {
             writeFile(at, "theirs\n");
             ASSERT_EQ(chown(at.c_str(), 4242, 4242), 0);
         }},
    };
    // Each name the board derives, with a command that writes it.
    struct Use {
        const char *name, *args;
    };
    // The journal and the log appear twice since both a one-shot user command and the console open
    // them. USERS stands once in each line and is swapped for the real path before the run.
    const Use uses[] = {
        {"users.dat.journal", "users set --users USERS --where user=2 city=Nowhere"},
        {"board.log", "users set --users USERS --where user=2 city=Nowhere"},
        {"users.dat.journal", "--users USERS"},
        {"board.log", "--users USERS"},
        {"messages.txt", "--users USERS"},
        {"users.dat.logins", "telnet --listen 127.0.0.1:0 --users USERS"},
        {"users.dat.ssh_host_ed25519_key", "serve --ssh 127.0.0.1:0 --users USERS"},
    };
    for (const Plant &p : plants) {
        if (std::string(p.what) == "another user's file" && geteuid() != 0) continue;  // only root can give one away
        for (const Use &u : uses) {
            // A fresh folder for each pair, so neither the planted file nor anything a former run
            // made can decide the next one.
            Scratch s;
            const std::string users = s.path("users.dat"), at = s.path(u.name);
            writeFile(users, board::makeDemoUsers(4, 1024));
            // Kept for the comparison at the end: with a symbolic or hard link planted, a write to
            // the derived name would land in the user file itself.
            const std::string before = readFile(users);
            p.make(users, at);
            std::string args = u.args;
            args.replace(args.find("USERS"), 5, users);
            Ran r = board(s, args);
            const std::string says = at + ": refused as the ";
            EXPECT_EQ(r.status, 2) << p.what << " as " << u.name << ": " << r.err;
            EXPECT_NE(r.err.find(says), std::string::npos) << p.what << " as " << u.name << ": " << r.err;
            EXPECT_NE(r.err.find(p.reason), std::string::npos) << p.what << " as " << u.name << ": " << r.err;
            // One line in all: the refusal ends the run, with no second message from a later step.
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_EQ(readFile(users), before) << p.what << " as " << u.name;
        }
    }
}

TEST(SideFiles, ANamedPathMayBeALinkButWhatItReachesIsCheckedToo) {
    Scratch s;
    const std::string users = s.path("users.dat");
    writeFile(users, board::makeDemoUsers(4, 1024));
    ASSERT_EQ(mkdir(s.path("logs").c_str(), 0700), 0);
    // The link dangles at this point, as logs/real.log does not exist yet; the run must create it
    // through the link and write its log there.
    ASSERT_EQ(symlink(s.path("logs/real.log").c_str(), s.path("board-link.log").c_str()), 0);
    Ran ok = board(s, "--users " + users + " --log " + s.path("board-link.log"));
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_NE(readFile(s.path("logs/real.log")).find("board started"), std::string::npos);

    ASSERT_EQ(symlink(users.c_str(), s.path("bad.log").c_str()), 0);
    const std::string before = readFile(users);
    // The link now leads to the user file, so all three options must refuse it for what it
    // reaches, not for being a link.
    for (const char *option : {"--log", "--journal", "--messages"}) {
        Ran bad = board(s, "--users " + users + " " + std::string(option) + " " + s.path("bad.log"));
        EXPECT_EQ(bad.status, 2) << option;
        EXPECT_NE(bad.err.find("bad.log: refused as the "), std::string::npos) << bad.err;
        EXPECT_NE(bad.err.find(": it is the user file"), std::string::npos) << bad.err;
    }
    // One file as two side files would interleave them.
    Ran same = board(s, "--users " + users + " --log " + s.path("one") + " --journal " + s.path("one"));
    // The log has the path first, so it is the journal that gets refused, and the message names
    // the log as the other holder.
    EXPECT_EQ(same.status, 2);
    EXPECT_NE(same.err.find("it is the log too"), std::string::npos) << same.err;
    EXPECT_EQ(readFile(users), before);
}

TEST(SideFiles, NewOnesAreAsPrivateAsTheUserFileAndReadableSecretsAreTold) {
    Scratch s;
    const std::string users = s.path("users.dat");
    Ran demo = board(s, "--make-demo " + users);
    ASSERT_EQ(demo.status, 0);
    // The mask drops the file type and keeps the permission, set-id and sticky bits. The check
    // inside is EXPECT because a lambda that returns a value cannot use ASSERT; when stat fails
    // the zeroed struct gives mode 0.
    auto mode = [](const std::string &path) {
        struct stat st {};
        EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    };
    EXPECT_EQ(mode(users), 0600u);
    // Mode and owner are moved away from what a new file would get by itself, so the side files
    // can match them below only by following the user file.
    ASSERT_EQ(chmod(users.c_str(), 0640), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(users.c_str(), 4242, 4343), 0);
    }
    Ran set = board(s, "users set --users " + users + " --where user=2 city=Paris");
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.err, "");  // the user commands say nothing of modes
    for (const char *side : {"users.dat.journal", "board.log"}) {
        EXPECT_EQ(mode(s.path(side)), 0640u) << side;
        struct stat st {};
        ASSERT_EQ(stat(s.path(side).c_str(), &st), 0);
        if (geteuid() == 0) {
            // Owner and group folded into one number, here 42424343, so a single comparison covers
            // both.
            EXPECT_EQ(st.st_uid * 10000 + st.st_gid, 4242u * 10000 + 4343u) << side;
        }
    }
    // A file others may read holds passwords for all to see: said, not refused.
    ASSERT_EQ(chmod(users.c_str(), 0644), 0);
    Ran check = board(s, "check --users " + users);
    EXPECT_EQ(check.status, 0) << check.err;
    // The whole of stderr is compared, so check may say this and nothing else; the console run
    // below is searched for the hint alone, and its log must carry the warning too.
    EXPECT_EQ(check.err,
              "board check: " + users + " can be read by other users of this machine, and it holds " +
                  "passwords (chmod o-rwx " + users + " mends it)\n");
    Ran console = board(s, "--users " + users);
    EXPECT_EQ(console.status, 0);
    EXPECT_NE(console.err.find("(chmod o-rwx " + users + " mends it)"), std::string::npos) << console.err;
    EXPECT_NE(readFile(s.path("board.log")).find("can be read by other users"), std::string::npos);
}

// A side file replaced under its name while it is opened (an archiving
// renames a shorter journal over the journal) is the new one, never "a
// file of no name": a store beside an archiving was refused so.
// A new file put under the name between the open and its check, as an
// archiving does, this many times in a row (the seam) and then no more.
struct ReplacedAtEachOpen {
    static inline std::string name;
    static inline int times = 0;
    board::FileIo saved = board::fileIo();
    ReplacedAtEachOpen(const std::string &at, int count) {
        name = at;
        times = count;
        board::fileIo().open = [](const char *path, int flags, mode_t mode) {
            const int fd = ::open(path, flags, mode);
            if (fd >= 0 && name == path && times-- > 0) {
                writeFile(name + ".next", "next\n");
                std::rename((name + ".next").c_str(), path);
            }
            return fd;
        };
    }
    ~ReplacedAtEachOpen() { board::fileIo() = saved; }
};

// However many archivers put a new journal under the name meanwhile, an
// open is never refused for it: 50 archivings in a row (the old code took
// 8), then four renaming as fast as they can.
TEST(SideFiles, OneReplacedUnderItsNameWhileItOpensIsTheNewOne) {
    Scratch s;
    const std::string name = s.path("users.dat.journal");
    writeFile(name, "0\n");
    {
        ReplacedAtEachOpen storm(name, 50);
        board::SideFile f = board::SideFile::open(board::SidePath(name), "journal", O_RDONLY, false);
        ASSERT_TRUE(static_cast<bool>(f));
        char got[8] = {};
        EXPECT_EQ(::pread(f.fd(), got, 5, 0), 5);
        EXPECT_STREQ(got, "next\n");  // what the name holds now
    }
    std::atomic<bool> done{false};
    std::vector<std::thread> replacers;
    for (int r = 0; r < 4; ++r)
        replacers.emplace_back([&, r] {
            const std::string next = s.path("next-" + std::to_string(r));
            for (int k = 1; !done; ++k) {
                writeFile(next, std::to_string(k) + "\n");
                std::rename(next.c_str(), name.c_str());
            }
        });
    int refused = 0;
    std::string why;
    for (int k = 0; k < 1000; ++k) {
        try {
            board::SideFile f = board::SideFile::open(board::SidePath(name), "journal", O_RDONLY, false);
            EXPECT_TRUE(static_cast<bool>(f));
        } catch (const board::SideFileError &e) {
            ++refused;
            why = e.what();
        }
    }
    done = true;
    for (std::thread &t : replacers) t.join();
    EXPECT_EQ(refused, 0) << why;
}

TEST(Printable, EveryControlBecomesAMarkAndEveryLetterStays) {
    struct Case {
        const char *what;
        std::string in, utf8, cp437;
    };
    const Case cases[] = {
        {"C0 and DEL", "a\x1b[2J\x07\x7f", "a?[2J??", "a?[2J??"},
        {"C1 CSI as UTF-8 (U+009B)",
         "x\xC2\x9B"
         "31m",
         "x?31m",
         "x\xC2\x9B"
         "31m"},
        {"C1 CSI raw",
         "x\x9B"
         "31m",
         "x?31m",
         "x\x9B"
         "31m"},
        {"line and paragraph separators",
         "a\xE2\x80\xA8"
         "b\xE2\x80\xA9",
         "a?b?",
         "a\xE2\x80\xA8"
         "b\xE2\x80\xA9"},
        {"direction overrides and isolates",
         "\xE2\x80\xAE"
         "abc\xE2\x81\xA6",
         "?abc?",
         "\xE2\x80\xAE"
         "abc\xE2\x81\xA6"},
        {"letters", "Zo\xC3\xAB \xE6\x97\xA5 \xF0\x9F\x98\x80", "Zo\xC3\xAB \xE6\x97\xA5 \xF0\x9F\x98\x80",
         "Zo\xC3\xAB \xE6\x97\xA5 \xF0\x9F\x98\x80"},
        {"not UTF-8",
         "\xFF\xC0\x80"
         "a\xE2\x80",
         "???a??",
         "\xFF\xC0\x80"
         "a\xE2\x80"},
        {"CP437 letters", "\x80\x82\x90", "???", "\x80\x82\x90"},  // Ç é É on a CP437 screen
    };
    for (const Case &c : cases) {
        EXPECT_EQ(board::printable(c.in), c.utf8) << c.what;
        EXPECT_EQ(board::printableCp437(c.in), c.cp437) << c.what;
    }
}

}  // namespace
