// The telnet board: the real board program listening on loopback, callers
// that speak telnet through libtelnet and read their screen back.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <libtelnet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <thread>

#include "board/door/second_factor.h"
#include "board/store/demo_users.h"
#include "record/user_record.h"
#include "tests/support/emulator.h"
#include "tests/support/telnet_client.h"
#include "tests/support/scratch.h"
#include "tests/support/board_process.h"

namespace {

using boardtest::Board;
using boardtest::callers;
using boardtest::changeRecord;
using boardtest::Client;
using boardtest::readFile;
using boardtest::recordOf;
using boardtest::Scratch;
using boardtest::writeFile;
using namespace std::chrono_literals;

// Bytes in one stored record: whole records are compared over this length, and record i starts at
// i * kSize in the user file.
constexpr int kSize = 1024;

UserRecord fromBytes(const std::string &bytes) { return boardtest::recordFromBytes(bytes); }

// Follows one edit from login to disk. The file is read only after the line has closed, and the
// expected record is the old one with just the city replaced, so a stray change to any other byte
// of it shows up.
TEST(TelnetBoard, ASysopLogsInEditsAUserByteForByteAndLogsOff) {
    Board b(callers(4, 255));
    std::string before = readFile(b.users);
    Client c(b.port);
    ASSERT_TRUE(c.logIn("caller 2"));  // the name without regard to case
    // The length is given because the text starts with a NUL; built from the bare literal, the
    // string would be empty.
    c.send(std::string("\0\x12", 2));  // Alt-E the DoorWay way: NUL, then its scan code
    ASSERT_TRUE(c.waitFor("Current User Number : 1"));
    c.send("=4\r");
    ASSERT_TRUE(c.waitFor("Current User Number : 4"));
    c.send("c");
    ASSERT_TRUE(c.waitFor("Enter NEW User City"));
    c.send("Tromso\r");
    ASSERT_TRUE(c.waitFor("Tromso"));
    c.send("q");
    ASSERT_TRUE(c.waitFor("I'm back!"));
    c.send("g");
    EXPECT_TRUE(c.waitFor("Goodbye!"));
    EXPECT_TRUE(c.waitClosed());
    std::string after = readFile(b.users);
    // User numbers count from 1 and record indexes from 0, so user 4 is record 3.
    UserRecord want = fromBytes(recordOf(before, 3));
    setText(want, field::city, "Tromso");
    EXPECT_EQ(recordOf(after, 3), std::string(reinterpret_cast<char *>(want.bytes), kSize));
    for (int i : {0, 1, 2, 4}) EXPECT_EQ(recordOf(after, i), recordOf(before, i)) << i;
    std::string log = b.log();
    EXPECT_NE(log.find("node 1: Caller 2 logged in from 127.0.0.1 by telnet (CP437)"), std::string::npos) << log;
    EXPECT_NE(log.find("node 1: user 4 changed by Caller 2 (journal 1): city"), std::string::npos) << log;
    EXPECT_EQ(b.stop(), 0);
}

// A terminal that sends the name before "Name:" (a macro, a script, a
// fast typist while the board asks the terminal): nothing of it is lost.
// Both as a terminal sends its lines and as inetutils' telnet sends a
// script's CR LF (CR NUL CR LF: one Enter).
TEST(TelnetBoard, ANameAndPasswordSentAtConnectLogIn) {
    Board b(callers(2, 10));
    for (const std::string &sent :
         {std::string("Caller 2\r\ndemo\r\n"), std::string("Caller 2\r\0\r\ndemo\r\0\r\n", 20)}) {
        Client c(b.port);
        c.sendRaw(sent);
        EXPECT_TRUE(c.waitFor("to log off:")) << c.screenText();
        c.send("g");
        EXPECT_TRUE(c.waitClosed());
    }
    EXPECT_TRUE(b.logHas("Caller 2 logged in from 127.0.0.1 by telnet", 2)) << b.log();
    EXPECT_EQ(b.log().find("login failed"), std::string::npos) << b.log();
}

// A second-factor file that cannot be used (junk, empty, cut short, readable
// by others, a link) asks no code and shuts the editor for every caller,
// enrolled or not; they log in as plain callers, and the log says why.
TEST(TelnetBoard, ASecondFactorFileThatCannotBeUsedShutsTheEditorForEveryone) {
    struct Damage {
        const char *what;
        std::function<void(const std::string &path, const std::string &whole)> make;
    } damages[] = {
        {"junk", [](const std::string &p, const std::string &) { writeFile(p, "garbage"); }},
        {"empty", [](const std::string &p, const std::string &) { writeFile(p, ""); }},
        {"cut short", [](const std::string &p, const std::string &w) { writeFile(p, w.substr(0, w.size() - 10)); }},
        {"readable by others", [](const std::string &p, const std::string &) { ::chmod(p.c_str(), 0604); }},
        {"a link",
         [](const std::string &p, const std::string &w) {
             writeFile(p + ".real", w);
             ::unlink(p.c_str());
             ASSERT_EQ(::symlink((p + ".real").c_str(), p.c_str()), 0);
         }},
    };
    for (const Damage &d : damages) {
        // Damaged while the board serves (one that starts on it refuses a link).
        Board b(callers(2, 255));
        board::enrollSecondFactor(b.users, 1, "Caller 1");
        const std::string path = board::secondFactorPath(b.users);
        d.make(path, readFile(path));
        for (const char *name : {"Caller 1", "Caller 2"}) {
            Client c(b.port);
            ASSERT_TRUE(c.waitFor("Name: ")) << d.what;
            c.send(std::string(name) + "\r\n");
            ASSERT_TRUE(c.waitFor("Password: ")) << d.what;
            c.send("demo\r\n");
            EXPECT_TRUE(c.waitFor("Press G to log off:")) << d.what << " " << name << "\n" << c.screenText();
            EXPECT_EQ(c.received().find("Code:"), std::string::npos) << d.what;
        }
        EXPECT_TRUE(b.logHas("let in as a plain caller: ", 2)) << d.what << "\n" << b.log();
    }
}

// Each caller runs in a thread of its own and reports through its slot in ok, which stays 0 if any
// step fails and the lambda returns early. The slots are ints because neighbouring elements of a
// vector<bool> share storage and could not be written from several threads at once.
TEST(TelnetBoard, EightCallersAtOnceKeepEveryChangeTwoOfThemOnOneRecord) {
    Board b(callers(10, 255), "--nodes 8");
    std::string before = readFile(b.users);
    std::vector<std::thread> threads;
    std::vector<int> ok(8, 0);
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            Client c(b.port);
            if (!c.logIn("Caller " + std::to_string(i + 1))) return;
            if (!c.openEditor()) return;
            // Callers 1-6 edit users 3-8; callers 7 and 8 both edit user 10.
            int user = i < 6 ? i + 3 : 10;
            c.send("=" + std::to_string(user) + "\r");
            if (!c.waitFor("Current User Number : " + std::to_string(user))) return;
            for (int round = 0; round < 3; ++round) {
                // Only the last caller (i = 7) edits the comment; the one before it edits the city
                // of the same user 10, so the two never compete for one field.
                bool city = i != 7;
                c.send(city ? "c" : "t");
                if (!c.waitFor(city ? "Enter NEW User City" : "Enter NEW User Comment")) return;
                // The text names caller and round, for example N7R0 and then N7R1, so the wait
                // below cannot be met by what an earlier round left on the screen.
                c.send("N" + std::to_string(i + 1) + "R" + std::to_string(round) + "\r");
                if (!c.waitFor("N" + std::to_string(i + 1) + "R" + std::to_string(round))) return;
            }
            c.send("q");
            if (!c.waitFor("I'm back!")) return;
            c.send("g");
            ok[static_cast<size_t>(i)] = c.waitClosed();
        });
    }
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(ok, std::vector<int>(8, 1));
    std::string after = readFile(b.users);
    // The caller at i edited user i + 3, which is record i + 2, and rounds run from 0 to 2: Caller
    // 1 leaves N1R2 in record 2.
    for (int i = 0; i < 6; ++i)
        EXPECT_STREQ(rawText(fromBytes(recordOf(after, i + 2)), field::city),
                     ("N" + std::to_string(i + 1) + "R2").c_str());
    // Both fields must hold their last value: had either caller written back a stale copy of the
    // whole record, the other's field would have gone back.
    UserRecord shared = fromBytes(recordOf(after, 9));
    EXPECT_STREQ(rawText(shared, field::city), "N7R2");
    EXPECT_STREQ(rawText(shared, field::comment), "N8R2");
    EXPECT_EQ(b.stop(), 0);
}

TEST(TelnetBoard, ACallerWhoDropsTheLineAtEveryPromptLeavesTheOthersServed) {
    Board b(callers(3, 255), "--nodes 2");
    {
        Client c(b.port);
        c.hangUp();  // during the negotiation
    }
    {
        Client c(b.port);
        ASSERT_TRUE(c.waitFor("Name: "));
        c.send("Cal");
        c.hangUp();
    }
    {
        Client c(b.port);
        ASSERT_TRUE(c.logIn("Caller 1"));
        c.hangUp();
    }
    {
        Client c(b.port);
        ASSERT_TRUE(c.logIn("Caller 1"));
        ASSERT_TRUE(c.openEditor());
        c.send("n");
        ASSERT_TRUE(c.waitFor("Enter NEW User Name"));
        c.send("Half typ");
        c.hangUp();
    }
    ASSERT_TRUE(b.logHas("caller gone", 4)) << b.log();  // the nodes noticed and ended
    ASSERT_TRUE(b.noCallerOn()) << b.log();  // and are free
    Client one(b.port), two(b.port);
    EXPECT_TRUE(one.logIn("Caller 2"));
    EXPECT_TRUE(two.logIn("Caller 3"));  // both nodes were free again
    EXPECT_EQ(readFile(b.users).find("Half typ"), std::string::npos);
    EXPECT_NE(b.log().find("caller gone: the caller hung up"), std::string::npos);
}

TEST(TelnetBoard, JunkFloodsAndOversizedNegotiationsNeitherCrashNorHangANode) {
    Board b(callers(2, 255), "--nodes 3");
    // A fixed seed gives the same junk in every run, so a failure can be repeated.
    std::mt19937 dice(11);
    {
        Client c(b.port);
        ASSERT_TRUE(c.waitFor("Name: "));
        std::string junk;
        for (int i = 0; i < 20000; ++i) junk += static_cast<char>(dice());
        // Raw sending goes round libtelnet, which would double each 0xFF byte and so turn the
        // commands below into plain data.
        c.sendRaw(junk);
        c.sendRaw("\xff\xfa\x18" + std::string(200000, 'x') + "\xff\xf0");  // a subnegotiation of 200 KB
        c.sendRaw(std::string(1 << 20, 'y'));  // a flood at the login
        c.sendRaw("\xff\xfd\x63\xff\xfb\x64\xff\xfa\x07\xff\xf0");  // options nobody knows
        // The result is not checked, as the board may close this line or keep it. With three nodes
        // there is room for the next caller either way, and that caller's login is what counts.
        c.waitClosed(3s);
    }
    Client after(b.port);
    EXPECT_TRUE(after.logIn("Caller 1"));
    EXPECT_TRUE(after.openEditor());
}

TEST(TelnetBoard, TheCallerBeyondTheLastNodeHearsAllAreBusy) {
    Board b(callers(2, 255), "--nodes 1");
    Client first(b.port);
    // The first caller must have its prompt, and so the only node, before the second connects;
    // otherwise either could be the one turned away.
    ASSERT_TRUE(first.waitFor("Name: "));
    Client second(b.port);
    EXPECT_TRUE(second.waitFor("All nodes are busy, call again later."));
    EXPECT_TRUE(second.waitClosed());
    EXPECT_TRUE(first.logIn("Caller 1"));  // the first goes on
    EXPECT_NE(b.log().find("turned away: all nodes are busy"), std::string::npos);
}

// Three standings are tried on one board: level 150, above the co-sysop level of 100 but below the
// sysop's 255, then an ordinary caller, then that same caller raised to 255 while still logged in.
TEST(TelnetBoard, LevelsDecideThePromptAndTheEditorAndAChangeTakesEffectAtOnce) {
    std::string bytes = callers(3, 10);
    UserRecord co = fromBytes(recordOf(bytes, 2));
    writeField(co, field::level, uint16_t{150});
    // The changed record goes back at offset 2 * 1024 = 2048 before the board starts, so the board
    // finds level 150 in its file from the beginning.
    std::memcpy(&bytes[2 * kSize], co.bytes, kSize);
    Board b(bytes, "--cosysop-level 100");
    {
        Client c(b.port);  // a co-sysop: the editor, restricted
        ASSERT_TRUE(c.logIn("Caller 2"));
        ASSERT_TRUE(c.openEditor());
        c.send("1");
        EXPECT_TRUE(c.waitFor("You cannot edit this field."));
        c.send("\r");
        c.send("q");
        ASSERT_TRUE(c.waitFor("I'm back!"));
        c.send("g");
        c.waitClosed();
    }
    Client plain(b.port);  // an ordinary caller: G only, Alt-E does nothing
    ASSERT_TRUE(plain.waitFor("Name: "));
    plain.send("Caller 3\r\ndemo\r\n");
    ASSERT_TRUE(plain.waitFor("Press G to log off:"));
    // The literal is split because a hex escape takes every hex digit that follows: written as one
    // piece, the e would join the escape as 0x1BE, which does not fit a char.
    plain.send(
        "\x1b"
        "e");
    // Proving that nothing appears costs the whole wait, hence one second instead of the default
    // ten.
    EXPECT_FALSE(plain.waitFor("Hang on", 1s));
    // The sysop raises the caller's level meanwhile: the next prompt offers the editor.
    changeRecord(b.users, 3, [](UserRecord &r) { writeField(r, field::level, uint16_t{255}); });
    plain.send("x");  // any key: the prompt is shown again
    plain.send(
        "\x1b"
        "e");
    EXPECT_TRUE(plain.waitFor("Hang on"));
}

// Where the editor may not be opened, the sysop too is a plain caller.
TEST(TelnetBoard, EditorLinesKeepTheEditorOffTheLinesNotNamed) {
    Board b(callers(1, 255), "--editor-lines ssh", "", BOARD_PROGRAM, "127.0.0.1:0", "serve --telnet");
    Client c(b.port);
    ASSERT_TRUE(c.waitFor("Name: "));
    c.send("Caller 1\r\ndemo\r\n");
    ASSERT_TRUE(c.waitFor("Press G to log off:")) << c.screenText() << b.log();
    // The sysop is told why, above the prompt's own blank line.
    int prompt = -1;
    for (int r = 1; r <= 24; ++r)
        if (c.row(r).rfind("Press G to log off:", 0) == 0) prompt = r;
    ASSERT_GT(prompt, 2) << c.screenText();
    EXPECT_EQ(c.row(prompt - 2), "The editor is not offered on telnet here." + std::string(39, ' ')) << c.screenText();
    c.send(
        "\x1b"
        "e");
    EXPECT_FALSE(c.waitFor("Hang on", 1s));
}

// Half a name without Enter is no login, so the two-second limit still applies; the wait of five
// seconds leaves room for a slow machine.
TEST(TelnetBoard, ACallerIdleAtTheLoginIsHungUpWithAWord) {
    Board b(callers(1, 255), "--login-seconds 2");
    Client c(b.port);
    ASSERT_TRUE(c.waitFor("Name: "));
    c.send("Cal");
    EXPECT_TRUE(c.waitFor("No login in time: goodbye.", 5s));
    EXPECT_TRUE(c.waitClosed());
    EXPECT_NE(b.log().find("caller gone: no login in time"), std::string::npos) << b.log();
}

// The caller is inside the editor when the board is stopped, so the node has to end from there and
// not from an idle prompt.
TEST(TelnetBoard, SigtermEndsEveryNodeCleanlyThenTheListener) {
    Board b(callers(2, 255), "--nodes 2");
    Client c(b.port);
    ASSERT_TRUE(c.logIn("Caller 1"));
    ASSERT_TRUE(c.openEditor());
    EXPECT_EQ(b.stop(), 0);
    // The client notices the close only by reading, so this takes in whatever the board sent last
    // before it reaches the end of the stream.
    EXPECT_TRUE(c.waitClosed());
    std::string log = b.log();
    EXPECT_NE(log.find("caller gone: the node was told to stop"), std::string::npos) << log;
    EXPECT_NE(log.find("board stopped"), std::string::npos);
}

}  // namespace

namespace {

TEST(TelnetBoard, ListensOnIPv6LoopbackAndTheCallerIsServedThere) {
    // Port 0 lets the system choose a free port, and b.port is the one to call.
    Board b(callers(1, 255), "", "", BOARD_PROGRAM, "[::1]:0");
    Client c(b.port, "::1");
    ASSERT_TRUE(c.connected());
    ASSERT_TRUE(c.logIn("Caller 1"));
    EXPECT_TRUE(c.openEditor());
    EXPECT_NE(b.log().find("Caller 1 logged in from ::1"), std::string::npos) << b.log();
    EXPECT_NE(b.log().find("listening: telnet [::1]:"), std::string::npos);
}

// What a caller sees with a real telnet client when the sysop stops the board.
TEST(TelnetBoard, ARealClientHearsTheShutdownBeforeTheLineCloses) {
    Board b(callers(1, 255));
    const std::string seen = b.scratch.path("seen");
    // Opened for writing so that the client's input stays an open pipe until pclose, while its
    // output goes to a file that can be polled.
    FILE *client = popen(("telnet 127.0.0.1 " + std::to_string(b.port) + " >" + seen + " 2>&1").c_str(), "w");
    ASSERT_NE(client, nullptr);
    // Up to 50 looks 100 ms apart, about five seconds, for the client to start and show the
    // prompt.
    for (int i = 0; i < 50 && readFile(seen).find("Name: ") == std::string::npos; ++i)
        std::this_thread::sleep_for(100ms);
    ASSERT_NE(readFile(seen).find("Name: "), std::string::npos) << readFile(seen);
    EXPECT_EQ(b.stop(), 0);
    for (int i = 0; i < 50 && readFile(seen).find("closed by foreign host") == std::string::npos; ++i)
        std::this_thread::sleep_for(100ms);
    pclose(client);
    const std::string text = readFile(seen);
    const size_t notice = text.find("The board is shutting down. Goodbye.");
    EXPECT_NE(notice, std::string::npos) << text;
    // Both are offsets into the same output, so the smaller one was shown first.
    EXPECT_LT(notice, text.find("Connection closed by foreign host."));
}

// SIGHUP, as logrotate sends it: the log is reopened under its name and
// every caller stays on.
TEST(TelnetBoard, SighupReopensTheLogAndKeepsTheCallers) {
    Board b(callers(2, 255));
    Client on(b.port);
    ASSERT_TRUE(on.logIn("Caller 1"));
    const std::string log = b.scratch.path("board.log");
    // Renaming does not disturb an open file: until the board reopens its log, its lines go on
    // into board.log.1.
    ASSERT_EQ(rename(log.c_str(), (log + ".1").c_str()), 0);
    ::kill(b.pid, SIGHUP);
    // The signal is handled in the board's own time, so the test waits for this line before Caller
    // 2 logs in; otherwise that login could land in the old file.
    ASSERT_TRUE(b.logHas("log reopened (SIGHUP)"));
    ASSERT_TRUE(on.openEditor());  // still on
    Client next(b.port);
    ASSERT_TRUE(next.logIn("Caller 2"));
    on.send("q");
    ASSERT_TRUE(on.waitFor("to log off:"));
    on.send("g");
    on.waitClosed();
    // The wait lets the log-off line be written before the files are read directly below, where
    // the old file must hold the first login and the new one all that came after the signal.
    EXPECT_TRUE(b.logHas("node 1: Caller 1 logged off"));
    EXPECT_NE(readFile(log).find("Caller 2 logged in"), std::string::npos) << readFile(log);
    EXPECT_NE(readFile(log).find("node 1: Caller 1 logged off"), std::string::npos) << readFile(log);
    EXPECT_NE(readFile(log + ".1").find("Caller 1 logged in"), std::string::npos);
}

}  // namespace
