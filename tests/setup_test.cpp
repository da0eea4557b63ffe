// The board set up as a service is: its settings file (each kind of key, the
// command line winning, what is refused and where), the help, manual page
// and completion made from the command table, the package, the unit.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "board/commands/command_list.h"
#include "board/commands/commands.h"
#include "board/commands/options.h"
#include "board/store/demo_users.h"
#include "tests/support/board_process.h"
#include "tests/support/scratch.h"
#include "tests/support/telnet_client.h"
#include "tests/support/store_run.h"

namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define BOARD_TEST_SANITIZED 1
#endif
#endif
#ifdef BOARD_TEST_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

using boardtest::Ran;
using boardtest::readFile;
using boardtest::runBoard;
using boardtest::runShell;
using boardtest::Scratch;
using boardtest::writeFile;

TEST(Settings, EachKeyIsTakenByItsCommandsAndRefusedWithItsLineOtherwise) {
    Scratch s;
    const std::string a = s.path("a.dat"), b = s.path("b.dat");
    writeFile(a, board::makeDemoUsers(3, 1024));
    writeFile(b, board::makeDemoUsers(5, 1024));
    struct Case {
        const char *what, *toml, *args;
        int status;
        const char *says;  // in the output, or the error
    } cases[] = {
        {"a text key", "users = \"A\"\n", "users list", 0, "Sam Sysop"},
        {"the command line wins", "users = \"A\"\n", "users list --users B", 0, "   5 "},
        {"a key of another command passed over", "users = \"A\"\nnodes = 8\ntelnet = [\"127.0.0.1:0\"]\n", "users list",
         0, "Sam Sysop"},
        {"a flag", "users = \"A\"\ndry-run = true\n", "users set --where user=2 city=X", 0, "dry run: nothing written"},
        {"a list option as an array", "editor-lines = [\"ssh\", \"web\"]\n", "config serve", 0,
         "editor-lines = ssh,web"},
        {"an unknown key, with a hint", "users = \"A\"\nnodez = 8\n", "users list", 2,
         "line 2: nodez is no setting of any command (did you mean nodes?)"},
        {"a flag of the wrong type", "dry-run = 3\n", "users list --users A", 2, "line 1: dry-run takes true or false"},
        {"a value of the wrong type", "nodes = [true]\n", "users list --users A", 2,
         "line 1: nodes takes a list of texts or numbers"},
        {"no TOML", "users = \n", "users list --users A", 2, "line 1:"},
        {"a value out of range, with its key and line", "users = \"A\"\nrecord-size = 7\n", "users list", 2,
         "--record-size takes a number from 941 to 1500 (key record-size at /"},
        {"a value out of range for the lines program", "users = \"A\"\nnodes = 5000\ntelnet = [\"127.0.0.1:0\"]\n",
         "serve", 2, "--nodes takes a number from 1 to 1000 (key nodes at /"},
        {"the same value on the command line is the command line's", "users = \"A\"\n", "users list --record-size 7", 2,
         "1500 (board users --help shows the options)"},
        {"another file's journal is not this one's", "users = \"A\"\njournal = \"J\"\n",
         "users set --users B --where user=2 city=Y", 0, "user 2: city"},
        {"config refuses a value a start would refuse", "nodes = \"eight\"\n", "config serve", 2,
         "board config: --nodes takes a number from 1 to 1000 (key nodes at /"},
        {"config refuses it past the one range", "login-seconds = 999999\n", "config serve", 2,
         "--login-seconds 1 to 3600 (key login-seconds at /"},
    };
    for (const Case &c : cases) {
        std::string toml = c.toml, args = c.args;
        for (auto [from, to] : {std::pair<std::string, std::string>{"\"A\"", "\"" + a + "\""},
                                {"\"J\"", "\"" + s.path("j.journal") + "\""}})
            for (size_t at; (at = toml.find(from)) != std::string::npos;) toml.replace(at, from.size(), to);
        for (auto [from, to] : {std::pair<std::string, std::string>{" A", " " + a}, {" B", " " + b}})
            for (size_t at; (at = args.find(from)) != std::string::npos;) args.replace(at, from.size(), to);
        writeFile(s.path("board.toml"), toml);
        chmod(s.path("board.toml").c_str(), 0600);
        const Ran r = runBoard(s, args + " --config " + s.path("board.toml"));
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << c.what << ": " << r.out << r.err;
    }
    EXPECT_FALSE(readFile(s.path("j.journal")).size()) << "a journal of another users file was written";
    // Settings that others may write are refused; none named, none read.
    writeFile(s.path("board.toml"), "users = \"" + a + "\"\n");
    chmod(s.path("board.toml").c_str(), 0666);
    const Ran open = runBoard(s, "users list --config " + s.path("board.toml"));
    EXPECT_EQ(open.status, 2);
    EXPECT_NE(open.err.find("refused: users other than root and the board's own may write it"), std::string::npos);
    EXPECT_EQ(runBoard(s, "users list --config none").status, 2);  // no users then
    // A FIFO at its name holds no reader: refused at once.
    ::unlink(s.path("board.toml").c_str());
    ASSERT_EQ(::mkfifo(s.path("board.toml").c_str(), 0600), 0);
    const Ran fifo = runBoard(s, "config --config " + s.path("board.toml"));
    EXPECT_EQ(fifo.status, 2);
    EXPECT_NE(fifo.err.find("refused: not a regular file"), std::string::npos) << fifo.err;
}

// A command of the table is in board --help, the manual and both completions.
TEST(Help, EveryCommandOfTheTableIsInTheHelpTheManualAndTheCompletion) {
    Scratch s;
    const std::string help = runBoard(s, "--help").out;
    const std::string manual = readFile(std::string(BUILD_DIR) + "/help/board.1");
    const std::string bash = readFile(std::string(BUILD_DIR) + "/help/board.bash");
    const std::string zsh = readFile(std::string(BUILD_DIR) + "/help/_board");
    // The table drives the checks, so a command added to it is covered here without a new line in
    // this test. The searches take in the surrounding layout, such as the line start and the two
    // spaces in the help, so a name inside a longer one or inside a description does not count.
    for (const board::CommandInfo &c : board::commandInfos()) {
        EXPECT_NE(help.find("\n  " + c.name + " "), std::string::npos) << c.name;
        EXPECT_NE(manual.find(".SS " + c.name + "\n"), std::string::npos) << c.name;
        EXPECT_NE(bash.find("      " + c.name + ") words=\""), std::string::npos) << c.name;
        EXPECT_NE(zsh.find("    " + c.name + ") compadd -- "), std::string::npos) << c.name;
        for (const std::string &o : c.bare) EXPECT_NE(bash.find(o), std::string::npos) << c.name << " " << o;
    }
    // The lean board knows the lines' options by name as the lines program does.
    EXPECT_EQ(runShell(s, std::string(BOARD_PROGRAM) + " --completion bash").out, bash);
    const Ran typo = runBoard(s, "serve --telnt 2323 --users x");
    EXPECT_NE(typo.err.find("unknown option --telnt (did you mean --telnet?)"), std::string::npos) << typo.err;
}

// The options as a sysop finds them: every option a command takes is a
// row of its --help (or, for those every command takes, of board --help,
// where its help points), of its section of the manual, of its completion
// and a key of the settings file; and every row of each is taken.
TEST(Help, EveryOptionIsInTheHelpTheManualTheCompletionAndTheSettingsAndNothingElseIs) {
    Scratch s;
    writeFile(s.path("u.dat"), board::makeDemoUsers(3, 1024));
    // The rows of a help text: the options its lines begin with.
    auto rowsOf = [](const std::string &text) {
        std::set<std::string> rows;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("  -", 0) == 0) rows.insert(line.substr(2, line.find(' ', 2) - 2));
        return rows;
    };
    const std::string boardHelp = runBoard(s, "--help").out;
    const std::set<std::string> shared = rowsOf(boardHelp.substr(boardHelp.find("\nEvery command takes:\n")));
    EXPECT_EQ(shared, (std::set<std::string>{"--users", "--record-size", "--journal", "--config"}));
    std::string manual = readFile(std::string(BUILD_DIR) + "/help/board.1");
    for (size_t at; (at = manual.find("\\-")) != std::string::npos;) manual.replace(at, 2, "-");
    const std::string bash = readFile(std::string(BUILD_DIR) + "/help/board.bash");
    std::set<std::string> everyOption;
    for (const board::CommandInfo &c : board::commandInfos()) {
        const Ran help = runBoard(s, c.name + " --help");
        ASSERT_EQ(help.status, 0) << c.name;
        const std::set<std::string> own = rowsOf(help.out);
        std::istringstream lines(help.out);
        for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << c.name << ": " << line;
        EXPECT_NE(help.out.find("  (with --users, --record-size, --journal, --config: see board --help)\n"),
                  std::string::npos)
            << c.name;
        std::set<std::string> taken(c.withValue.begin(), c.withValue.end());
        taken.insert(c.bare.begin(), c.bare.end());
        std::set<std::string> shown = own;
        shown.insert(shared.begin(), shared.end());
        EXPECT_EQ(shown, taken) << c.name << ": its --help and what it takes";
        // Its section of the manual, and its completion.
        const size_t from = manual.find(".SS " + c.name + "\n");
        ASSERT_NE(from, std::string::npos) << c.name;
        const std::string section = manual.substr(from, manual.find("\n.S", from + 1) - from);
        EXPECT_EQ(rowsOf(section), own) << c.name << ": the manual";
        const size_t line = bash.find("      " + c.name + ") words=\"");
        ASSERT_NE(line, std::string::npos) << c.name;
        std::istringstream words(bash.substr(line, bash.find('"', bash.find('"', line) + 1) - line));
        std::set<std::string> completed;
        for (std::string w; words >> w;)
            if (w.find("--") != std::string::npos || w == "-n") completed.insert(w.substr(w.find('-')));
        completed.erase("--help");
        EXPECT_EQ(completed, taken) << c.name << ": the completion";
        // Each is taken on the command line: a record size out of range is
        // what the command refuses then, not an option.
        std::string line_ = c.name;
        for (const std::string &o : own) line_ += " " + o + (c.bare.count(o) ? "" : " 1");
        const Ran run = runBoard(s, line_ + " --record-size 5 --config none");
        EXPECT_EQ(run.status, 2) << c.name;
        EXPECT_EQ(run.err.find("unknown option"), std::string::npos) << c.name << ": " << run.err;
        // And each is a key of the settings file.
        std::string toml;
        for (const std::string &o : own)
            if (o.rfind("--", 0) == 0) toml += o.substr(2) + (c.bare.count(o) ? " = true\n" : " = \"1\"\n");
        writeFile(s.path("keys.toml"), toml);
        ::chmod(s.path("keys.toml").c_str(), 0600);
        const Ran config = runBoard(s, "config " + c.name + " --config " + s.path("keys.toml"));
        EXPECT_EQ(config.err.find("is no setting"), std::string::npos) << c.name << ": " << config.err;
        everyOption.insert(taken.begin(), taken.end());
    }
    // The console's own, in board --help and the manual's description.
    for (const std::string &o : board::consoleOptions()) {
        if (o == "--help" || o == "--version") continue;
        EXPECT_TRUE(rowsOf(boardHelp).count(o)) << o;
        EXPECT_NE(manual.find("\n  " + o + " "), std::string::npos) << o << " in the manual";
        everyOption.insert(o);
    }
    // Nothing the manual names as an option is an option of nothing.
    std::istringstream all(manual);
    for (std::string w; all >> w;)
        if (w.rfind("--", 0) == 0 && w.size() > 2 && std::isalpha(static_cast<unsigned char>(w[2]))) {
            w = w.substr(0, w.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-", 2));
            EXPECT_TRUE(everyOption.count(w) || w == "--help" || w == "--version") << w << " in the manual";
        }
}

// The lean board links none of the lines' libraries (a command line store
// starts without loading them); the rows that need them run in board-lines.
TEST(Programs, TheLeanBoardNeedsNoneOfTheLinesLibraries) {
    Scratch s;
    const std::string lean = runShell(s, "readelf -d " + std::string(BOARD_PROGRAM)).out;
    const std::string lines = runShell(s, "readelf -d " + std::string(BUILD_DIR) + "/board-lines").out;
    ASSERT_NE(lean.find("(NEEDED)"), std::string::npos) << lean;
    for (const char *library : {"libssh.", "libssl.", "libtelnet."}) {
        EXPECT_EQ(lean.find(library), std::string::npos) << library;
        EXPECT_NE(lines.find(library), std::string::npos) << library;
    }
}

// Without /proc the board cannot tell where it is: it says so, and never
// takes a board-lines or plug-ins from the folder it was started in.
TEST(Programs, WithoutProcNothingIsTakenFromTheWorkingFolder) {
    if (std::system("unshare -m true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no mount namespace here";
    Scratch s;
    writeFile(s.path("users.dat"), board::makeDemoUsers(3, 1024));
    writeFile(s.path("board-lines"), "#!/bin/sh\necho TAKEN\n");
    ::chmod(s.path("board-lines").c_str(), 0755);
    const std::string board = BOARD_PROGRAM;
    // A sanitizer's runtime reads its options and checks for leaks through
    // /proc too: without it, its exit fails whatever the board's was.
    const std::string unshare = "unshare -m sh -c ";
    const Ran serve = runShell(s,
                               unshare + "'umount -l /proc && cd " + s.path("") + " && " + board +
                                   " serve --users users.dat --telnet 127.0.0.1:0 --config none'");
    if (!kSanitized) {
        EXPECT_EQ(serve.status, 2) << serve.out << serve.err;
    }
    EXPECT_EQ(serve.out.find("TAKEN"), std::string::npos);
    EXPECT_NE(serve.err.find("board serve: cannot find board-lines: /proc is not mounted"), std::string::npos)
        << serve.err;
    const Ran console =
        runShell(s, unshare + "'umount -l /proc && " + board + " --users " + s.path("users.dat") + " --config none'");
    if (!kSanitized) {
        EXPECT_EQ(console.status, 2);
    }
    EXPECT_NE(console.err.find("no plug-in folder: the board finds its own through /proc"), std::string::npos)
        << console.err;
}

TEST(Package, TheDebHoldsTheTreeItsUnitsAndSaysWhatItNeeds) {
    Scratch s;
    const std::string build = BUILD_DIR;
    const Ran made = runShell(s, "cd " + build + " && cpack -G DEB -B " + s.path("deb"));
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    const std::string deb = s.path("deb") + "/quorvane_1.0.0_amd64.deb";
    const std::string files = runShell(s, "dpkg-deb -c " + deb).out;
    for (const char *f :
         {"./usr/bin/board", "./usr/lib/quorvane/board-lines", "./usr/lib/quorvane/plugins/RAVLO.pex",
          "./usr/lib/quorvane/plugins/RAVLOKEY.pex", "./usr/share/quorvane/page/index.html",
          "./usr/share/man/man1/board.1.gz", "./usr/share/bash-completion/completions/board",
          "./usr/share/zsh/site-functions/_board", "./usr/lib/systemd/system/board.service",
          "./usr/share/quorvane/deploy/board-telnet.service", "./usr/share/quorvane/deploy/board.toml",
          "./etc/quorvane/board.toml", "./usr/share/doc/quorvane/copyright", "./usr/share/doc/quorvane/changelog.gz"})
        EXPECT_NE(files.find(std::string(f) + "\n"), std::string::npos) << f;
    // Lean: the binaries stripped (their debugging data is 50 times their
    // size). A sanitizer's build is bigger by its checks, stripped or not.
    struct stat st {};
    ASSERT_EQ(::stat(deb.c_str(), &st), 0);
    if (!kSanitized) {
        EXPECT_LE(st.st_size, 8 << 20) << "bytes";
    }
    EXPECT_EQ(runShell(s, "dpkg-deb -I " + deb + " conffiles").out, "/etc/quorvane/board.toml\n");
    const std::string info = runShell(s, "dpkg-deb -I " + deb).out;
    for (const char *needs : {"libssh-4", "libssl3", "libtelnet2", "libqrencode4", "libtomlplusplus3", "adduser"})
        EXPECT_NE(info.find(needs), std::string::npos) << needs << "\n" << info;
    const std::string postinst = runShell(s, "dpkg-deb -I " + deb + " postinst").out;
    EXPECT_NE(postinst.find("adduser --system --group --home /srv/bbs"), std::string::npos);
    const std::string postrm = runShell(s, "dpkg-deb -I " + deb + " postrm").out;
    EXPECT_EQ(postrm.find("rm "), std::string::npos) << "removing the package removes the sysop's files";
    // Debian's own checks find no error (./test installs lintian).
    if (std::system("command -v lintian >/dev/null 2>&1") == 0) {
        const Ran checked = runShell(s, "lintian --no-tag-display-limit " + deb);
        EXPECT_EQ(checked.out.find("E: "), std::string::npos) << checked.out;
    }
}

TEST(Package, TheUnitIsHardenedAndItsExampleSettingsAreTaken) {
    if (std::system("command -v systemd-analyze >/dev/null 2>&1") != 0) GTEST_SKIP() << "no systemd-analyze here";
    Scratch s;
    const Ran security = runShell(
        s,
        "systemd-analyze security --offline=true --threshold=12 " + std::string(SOURCE_DIR) + "/deploy/board.service");
    EXPECT_EQ(security.status, 0) << "over 1.2: " << security.out << security.err;
    // The figure the install guide gives is the one systemd-analyze gives.
    const std::string said = "Overall exposure level for board.service: ";
    const size_t at = security.out.find(said);
    ASSERT_NE(at, std::string::npos) << security.out;
    const std::string figure = security.out.substr(at + said.size(), 3);
    const std::string readme = readFile(std::string(SOURCE_DIR) + "/doc/install.md");
    EXPECT_NE(readme.find("(`systemd-analyze security board.service`: " + figure + ","), std::string::npos) << figure;
    // The example settings read as they are, with a user file of its own.
    std::string toml = readFile(std::string(SOURCE_DIR) + "/deploy/board.toml");
    writeFile(s.path("users.dat"), board::makeDemoUsers(3, 1024));
    toml.replace(toml.find("/srv/bbs/USERS.BBS"), 18, s.path("users.dat"));
    writeFile(s.path("board.toml"), toml);
    chmod(s.path("board.toml").c_str(), 0600);
    const Ran config = runBoard(s, "config serve --config " + s.path("board.toml"));
    EXPECT_EQ(config.status, 0) << config.err;
    EXPECT_NE(config.out.find("require-second-factor-level = 200"), std::string::npos) << config.out;
}

}  // namespace

namespace {

// A key the starting command does not take (node for nodes) is said at the
// start, with who takes it and what was meant, on standard error and in the log.
TEST(Settings, AKeyOfAnotherCommandIsSaidAtTheStart) {
    Scratch s;
    const std::string toml = s.path("board.toml");
    writeFile(toml, "node = 8\ncount = 3\nnodes = 2\n");
    chmod(toml.c_str(), 0600);
    boardtest::Board b(board::makeDemoUsers(3, 1024), "--config " + toml);
    for (const std::string &said :
         {"settings: node at " + toml + " line 1 is for kick, say, not telnet (did you mean nodes?)",
          "settings: count at " + toml + " line 2 is for the console board, not telnet"}) {
        EXPECT_TRUE(b.logHas(said)) << b.log();
        EXPECT_NE(readFile(b.scratch.path("err")).find("board telnet: " + said + "\n"), std::string::npos)
            << readFile(b.scratch.path("err"));
    }
    EXPECT_EQ(b.log().find("nodes at"), std::string::npos) << "a key it takes is no warning";
}

// board doctor on what serve would use: each thing off a line with its
// fix, exit 1; the same mended, exit 0. Nothing is changed by looking.
TEST(Doctor, EachThingOffIsALineWithItsFixAndAMendedSetupIsClean) {
    Scratch s;
    const std::string users = s.path("users.dat"), toml = s.path("board.toml"), hostKey = s.path("host_key"),
                      cert = s.path("cert.pem"), key = s.path("key.pem");
    writeFile(users, board::makeDemoUsers(3, 1024));
    writeFile(toml, "node = 8\n");
    writeFile(hostKey, "not read by the doctor\n");
    const auto certificate = [&](int days) {
        return runShell(s,
                        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days " +
                            std::to_string(days) + " -subj /CN=board -keyout " + key + " -out " + cert)
            .status;
    };
    ASSERT_EQ(certificate(7), 0);
    for (const std::string &f : {users, hostKey, key}) ::chmod(f.c_str(), 0644);
    ::chmod(toml.c_str(), 0600);
    // A port something else holds.
    const int held = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(held, 1), 0);
    socklen_t length = sizeof at;
    ::getsockname(held, reinterpret_cast<sockaddr *>(&at), &length);
    const std::string port = std::to_string(ntohs(at.sin_port));
    const std::string lines =
        " --ssh 127.0.0.1:0 --host-key " + hostKey + " --web 127.0.0.1:0 --web-cert " + cert + " --web-key " + key;
    const std::string before = readFile(users);
    const Ran off = runBoard(s,
                             "doctor --users " + users + " --config " + toml + " --telnet 127.0.0.1:" + port + lines +
                                 " --require-second-factor-level 200");
    ::close(held);
    EXPECT_EQ(off.status, 1) << off.out << off.err;
    for (const std::string &line :
         {"settings: node at " + toml + " line 1 is for kick, say, not serve (did you mean nodes?)\n",
          users + " can be read by other users of this machine, and it holds passwords (chmod o-rwx " + users +
              " mends it)\n",
          hostKey + " can be read by other users of this machine, and it holds the SSH host key (chmod o-rwx " +
              hostKey + " mends it)\n",
          key + " can be read by other users of this machine, and it holds the certificate's key",
          "--telnet 127.0.0.1:" + port + ": cannot listen on 127.0.0.1:" + port + ": Address already in use",
          std::string("the editor opens on telnet, in the clear: --editor-lines ssh,web"),
          "user 1 (Sam Sysop) at level 255 has no second factor, so opens no editor over a line: board totp --users " +
              users + " enroll 1\n",
          cert + " ends in ", std::string("8 things found off.\n")})
        EXPECT_NE(off.out.find(line), std::string::npos) << line << "\n" << off.out;
    // Mended: the modes, the port, the key, the editor's lines, a certificate of months.
    ASSERT_EQ(certificate(90), 0);
    for (const std::string &f : {users, hostKey, key}) ::chmod(f.c_str(), 0600);
    writeFile(toml, "nodes = 8\neditor-lines = [\"ssh\", \"web\"]\n");
    ::chmod(toml.c_str(), 0600);
    const Ran clean = runBoard(s, "doctor --users " + users + " --config " + toml + " --telnet 127.0.0.1:0" + lines);
    EXPECT_EQ(clean.status, 0) << clean.out << clean.err;
    EXPECT_EQ(clean.out, "Nothing found off in what board serve would use.\n");
    EXPECT_EQ(readFile(users), before);
}

// SIGHUP reads the settings again and says what changed needs a restart.
TEST(Settings, SighupSaysWhichChangedSettingsNeedARestart) {
    Scratch s;
    const std::string toml = s.path("board.toml");
    writeFile(toml, "nodes = 3\n");
    chmod(toml.c_str(), 0600);
    boardtest::Board b(board::makeDemoUsers(3, 1024), "--config " + toml);
    writeFile(toml, "nodes = 5\nlogin-seconds = 30\n");
    ::kill(b.pid, SIGHUP);
    EXPECT_TRUE(b.logHas("settings: nodes changed in " + toml + ": it takes effect at the next start")) << b.log();
    EXPECT_TRUE(b.logHas("settings: login-seconds changed in " + toml)) << b.log();
    // A value a start would refuse, or a FIFO at the name: logged with why,
    // nothing taken, and the listener goes on serving.
    int refusals = 0;
    for (const char *bad : {"nodes = \"eight\"\n", "nodes = -1\n", "login-seconds = 999999\n"}) {
        writeFile(toml, bad);
        ::kill(b.pid, SIGHUP);
        EXPECT_TRUE(b.logHas("settings file not taken on reload: ", ++refusals)) << bad << b.log();
    }
    EXPECT_TRUE(b.logHas("(key login-seconds at " + toml + " line 1)")) << b.log();
    ::unlink(toml.c_str());
    ASSERT_EQ(::mkfifo(toml.c_str(), 0600), 0);
    ::kill(b.pid, SIGHUP);
    EXPECT_TRUE(b.logHas("refused: not a regular file (the settings as they were hold")) << b.log();
    boardtest::Client c(b.port);
    EXPECT_TRUE(c.waitFor("Name: "));
    EXPECT_EQ(b.log().find("changed in " + toml + ": it takes effect", b.log().find("settings file not taken")),
              std::string::npos);
}

}  // namespace
