// board watch: a node's screen live in the sysop's terminal, read-only,
// through the board serving it (the node sends its caller's bytes on).
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "board/base/printable.h"
#include "board/commands/command_row.h"
#include "board/commands/live_view.h"
#include "board/live/live_protocol.h"
#include "board/terminal/console.h"

namespace board {
namespace {

const char kWatchUsage[] =
    "usage: board watch --users FILE NODE\n"
    "\n"
    "Shows the screen of the caller on NODE (N, or PID:N as board who shows\n"
    "it) live in this terminal, read-only, from the prompt on; Q ends it. The\n"
    "caller reads \"The sysop is watching this call.\" when it starts and is\n"
    "told when it ends; the log says who watched. Needs a terminal of 80 x 24\n"
    "at least; a larger one shows the screen framed.\n";

// The frame around the caller's 80 x 24, on a larger terminal: drawn again
// after what the caller's screen does to it.
std::string frame(int columns, int rows, bool chat) {
    // The literal is split because a hex escape takes every hex digit after it: "\x1b7" would be
    // one character. ESC 7 saves the cursor and ESC 8 at the end restores it, so drawing the frame
    // does not move the caller's cursor.
    std::string f =
        "\x1b"
        "7\x1b[0m";
    // Column 81 is the first one outside the caller's screen, and row 25 below is the first line
    // under it. A terminal of exactly 80 x 24 gets neither.
    if (columns > 80)
        for (int r = 1; r <= 24; ++r) f += "\x1b[" + std::to_string(r) + ";81H\u2502";
    if (rows > 24) {
        f += "\x1b[25;1H";
        for (int c = 0; c < 80; ++c) f += "\u2500";
        f += std::string(columns > 80 ? "\u2518" : "") + (chat ? " Esc ends the chat" : " Q ends the watch");
    }
    return f +
        "\x1b"
        "8";
}

// board watch and board chat: one node, one terminal, the same run.
int onNode(CommandSetup &setup, std::ostream &out, std::ostream &err, bool chat) {
    const CommandArgs &a = setup.args;
    const std::string command = chat ? "chat" : "watch";
    if (a.words.size() != 1) {
        err << "board " << command << ": say which node (board " << command << " --help)\n";
        return 2;
    }
    // Both ends must be a terminal: keys are read from descriptor 0 and the screen is drawn on 1.
    if (!::isatty(0) || !::isatty(1)) {
        err << "board " << command << ": needs a terminal\n";
        return 2;
    }
    std::string said;
    bool done = false;
    {
        // The inner block destroys the Terminal before the closing sentence is printed.
        Terminal terminal(0, 1);
        done = watchNode(setup.users, a.words[0], terminal, said, chat);
    }
    (done ? out : err) << (done ? "" : "board " + command + ": ") << said << "\n";
    return done ? 0 : 1;
}

int watchCommand(CommandSetup &setup, std::ostream &out, std::ostream &err) { return onNode(setup, out, err, false); }

const char kChatUsage[] =
    "usage: board chat --users FILE NODE\n"
    "\n"
    "A chat with the caller on NODE (N, or PID:N as board who shows it): the\n"
    "top half of the screen is what you type, the bottom half what the caller\n"
    "types, both as they are typed, and both of you see both. Esc alone, on\n"
    "either side, ends it; the caller is put back where they were (the\n"
    "prompt, or the editor drawn again). The log says who chatted with which\n"
    "node and when; never the words.\n";

int chatCommand(CommandSetup &setup, std::ostream &out, std::ostream &err) { return onNode(setup, out, err, true); }

}  // namespace

// Returns true once a session was opened, however it ended, and false when none was. Either way
// `said` is the sentence onNode prints, to `out` with status 0 or to `err` with status 1.
bool watchNode(const std::string &users, const std::string &node, Terminal &terminal, std::string &said, bool chat) {
    winsize w{};
    // The size is read once, so the frame keeps these measures for the whole session. If the call
    // fails, w is still zero and the message says 0 x 0.
    if (::ioctl(1, TIOCGWINSZ, &w) != 0 || w.ws_col < 80 || w.ws_row < 24) {
        said = "needs a terminal of 80 x 24 at least (this one is " + std::to_string(w.ws_col) + " x " +
            std::to_string(w.ws_row) + ")";
        return false;
    }
    const auto target = nodeTarget(users, node, said);
    if (!target || target->pid < 0) return false;
    LiveAnswer answer;
    int fd = -1;
    const LiveRequest request{chat ? LiveRequest::Ask::Chat : LiveRequest::Ask::Watch, target->node, ""};
    const LiveReach reach = askBoard(target->path, request, answer, said, &fd);
    // Being answered is not enough: the board can answer and refuse, and then its own error is
    // told. For a reach that is neither Gone nor Answered, `said` stays as askBoard left it.
    if (reach != LiveReach::Answered || !answer.done) {
        if (reach == LiveReach::Gone) said = noBoardWords(users);
        if (reach == LiveReach::Answered) said = printable(answer.error);
        return false;
    }
    // Set in advance as the normal ending; only a watched call that ends by itself replaces it.
    said = std::string(chat ? "The chat with node " : "The watch of node ") + printable(node) + " is over.";
    const std::string border = frame(w.ws_col, w.ws_row, chat);
    terminal.write("\x1b[H\x1b[2J" + border);
    char bytes[65536];
    for (bool watching = true; watching && !Terminal::stopRequested();) {
        pollfd p{fd, POLLIN, 0};
        // Waiting at most 50 ms lets the loop come round to the keys and the stop request even
        // when the caller's screen is still.
        if (::poll(&p, 1, 50) > 0) {
            const ssize_t n = ::recv(fd, bytes, sizeof bytes, 0);
            // Zero means the other side closed the connection, a negative value that reading
            // failed. Both end the session.
            if (n <= 0) {
                if (!chat) said = "The call on node " + printable(node) + " ended.";
                break;
            }
            // The border follows every chunk, since the caller's bytes may have cleared or
            // scrolled it away.
            terminal.write(std::string(bytes, static_cast<size_t>(n)) + border);
        }
        try {
            // A chat's keys go to the node, which ends it at Esc alone.
            for (int key; (key = terminal.readByte(0)) >= 0;) {
                // In a chat Q is an ordinary letter and Esc is sent on like any key; the loop then
                // ends when the node closes the connection. MSG_NOSIGNAL keeps a send to a closed
                // connection from raising SIGPIPE, which would end the process by default.
                const char c = static_cast<char>(key);
                if (chat)
                    (void)::send(fd, &c, 1, MSG_NOSIGNAL);
                else if (key == 'q' || key == 'Q')
                    watching = false;
            }
        } catch (const CallerGone &) {
            watching = false;
        }
    }
    // Resets the colours and clears the screen, so nothing of the caller's display or the frame
    // stays behind.
    terminal.write("\x1b[0m\x1b[H\x1b[2J");
    ::close(fd);
    return true;
}

// A const at namespace scope is private to its file by default; extern lets other files refer to
// this row. The limit of one word does not demand one, so onNode checks for a missing node itself.
extern const CommandRow kWatchCommand{
    .name = "watch",
    .summary = "a caller's screen, live and read-only",
    .usage = [] { return kWatchUsage; },
    .mostWords = 1,
    .run = watchCommand,
};

extern const CommandRow kChatCommand{
    .name = "chat",
    .summary = "a chat with a caller, each on half of the screen",
    .usage = [] { return kChatUsage; },
    .mostWords = 1,
    .run = chatCommand,
};

}  // namespace board
