// board who --watch: the nodes of every board serving the user file, the
// addresses the login guard refuses and the log's last lines, redrawn every
// second on the board's own screen model and terminal writer (only what
// changed goes out). The terminal is the console's: raw while the view runs,
// restored on every way out, a stop signal's included.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstring>
#include <ctime>
#include <sstream>

#include "board/base/cp437.h"
#include "board/base/printable.h"
#include "board/base/side_file.h"
#include "board/commands/command_args.h"
#include "board/commands/live_view.h"

#include "board/commands/today_figures.h"
#include "board/door/login_guard.h"
#include "board/terminal/console.h"
#include "board/terminal/screen_model.h"
#include "board/terminal/terminal_writer.h"

namespace board {
namespace {

using Clock = std::chrono::steady_clock;

// Runs the full-screen view of callers, refused addresses and log lines. watchBoards() makes sure
// of a terminal and hands over to WatchView::run(), whose loop lays out anew after a resize, calls
// gather() about once a second, paints with draw() and passes a key to act(). gather() fills the
// members that draw() reads, so drawing asks no board and opens no file. ask() has a loop of its
// own inside act(), during which the gathered data stands still. Output goes through one screen
// model and writer, and whatever else writes to the terminal must be followed by invalidate().
constexpr int kTableRow = 3, kLogRows = 4;
// Seven rows are the least that Layout::of() can fill: title, today's figures, table heading, one
// node, page line, question line and key line.
constexpr int kLeastColumns = 40, kLeastRows = 7;

// Set by the signal handler and cleared by run(). A volatile sig_atomic_t may be written from a
// handler; asking for the size and painting are left to the loop.
volatile std::sig_atomic_t resized = 0;
void onResize(int) { resized = 1; }

// Where each part goes on a terminal of `columns` x `rows` (80 x 24 at most,
// the screen model's size): the nodes take what the rest leaves, the log's
// lines and then the refused addresses give way to at least three of them.
struct Layout {
    // The defaults are what of(80, 24) works out: the page line falls on row 3 + 1 + 10 = 14, the
    // refused part on 15 to 17, the log on 18 to 22, the question on 23 and the keys on 24.
    int columns = 80, rows = 24;
    int nodeRows = 10, refusedRow = 15, logRow = 18, logLines = kLogRows, askRow = 23;
    bool fits = true;
    // Gives up parts in a fixed order until three nodes fit. With 14 rows nodeRows starts at 0 and
    // takes three log lines, leaving one. With 12 it starts at -2, takes all four and the
    // heading's row, and gets 3. With 11 it reaches just 2, so the refused part goes too and
    // nodeRows becomes 5. A row of 0 marks a part that is not shown.
    static Layout of(int columns, int rows) {
        Layout l;
        l.columns = std::min(columns, ScreenModel::kColumns);
        l.rows = std::min(rows, ScreenModel::kRows);
        // Tests the size passed in, not the clamped one. On a smaller terminal draw() shows a
        // single message and none of the rows worked out here.
        l.fits = columns >= kLeastColumns && rows >= kLeastRows;
        bool refused = true;
        l.nodeRows = l.rows - 14;
        while (l.nodeRows < 3 && l.logLines > 0) ++l.nodeRows, --l.logLines;
        if (l.logLines == 0 && l.nodeRows < 3) ++l.nodeRows;  // the log's heading goes too
        if (l.nodeRows < 3) refused = false, l.nodeRows += 3;
        const int pageLine = kTableRow + 1 + l.nodeRows;
        l.refusedRow = refused ? pageLine + 1 : 0;
        l.logRow = l.logLines > 0 ? (refused ? l.refusedRow + 3 : pageLine + 1) : 0;
        l.askRow = l.rows - 1;
        // pages() divides by nodeRows, so it must not be 0 or less, even for a size that does not
        // fit.
        l.nodeRows = std::max(l.nodeRows, 1);
        return l;
    }
};

// Some terminals report a size of 0, which is treated like a failed call and taken as 80 x 24.
Layout terminalLayout() {
    winsize w{};
    if (::ioctl(1, TIOCGWINSZ, &w) != 0 || w.ws_col == 0 || w.ws_row == 0) return Layout::of(80, 24);
    return Layout::of(w.ws_col, w.ws_row);
}

std::string logPathOf(const std::string &users) { return inUsersFolder(users, "board.log"); }

// The log's last `count` lines, as they may be shown.
std::vector<std::string> logTail(const std::string &path, size_t count) {
    std::vector<std::string> lines;
    // O_NONBLOCK keeps the view from hanging if the path is a pipe, and O_NOFOLLOW refuses a
    // symbolic link as its last part. A log that cannot be opened gives no lines and no message.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return lines;
    char buffer[8192];
    const off_t end = ::lseek(fd, 0, SEEK_END);
    // At most the last 8192 bytes are read, however large the log is: a file of 10000 bytes is
    // read from 1808, a shorter one from 0.
    const off_t from = std::max<off_t>(0, end - static_cast<off_t>(sizeof buffer));
    const ssize_t n = end > 0 ? ::pread(fd, buffer, sizeof buffer, from) : 0;
    ::close(fd);
    std::istringstream in(std::string(buffer, static_cast<size_t>(std::max<ssize_t>(n, 0))));
    for (std::string line; std::getline(in, line);) lines.push_back(printable(line));
    // Reading from the middle most likely starts inside a line, so the first piece is dropped.
    // When the file was read from its start the first line is whole and stays.
    if (from > 0 && !lines.empty()) lines.erase(lines.begin());  // cut in the middle
    if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<long>(count));
    return lines;
}

class WatchView {
  public:
    WatchView(const std::string &users, int recordSize)
        : users_(users), recordSize_(recordSize), terminal_(0, 1), writer_(Charset::Utf8) {}

    int run() {
        terminal_.write("\x1b[?25l\x1b[H\x1b[2J");
        // The screen was cleared past the writer, which must not go on comparing with what it
        // believes is there.
        writer_.invalidate();
        struct sigaction resize {
        }, before{};
        resize.sa_handler = onResize;
        sigemptyset(&resize.sa_mask);
        ::sigaction(SIGWINCH, &resize, &before);
        layout_ = terminalLayout();
        try {
            // next starts at the present moment, so the first pass gathers before it draws.
            for (auto next = Clock::now();;) {
                if (resized) {
                    // Laid out anew and painted whole: what the old size left is gone.
                    resized = 0;
                    layout_ = terminalLayout();
                    writer_.invalidate();
                }
                if (Clock::now() >= next) {
                    gather();
                    // Counted from the end of gather(), so slow boards stretch the interval and do
                    // not cause a row of gatherings to catch up.
                    next = Clock::now() + std::chrono::seconds(1);
                }
                draw();
                // What is left of the second after drawing. It can be negative after a slow draw,
                // hence the lower bound of 1 in the wait.
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
                // A resize is seen within a quarter of a second.
                const int key = terminal_.readByte(static_cast<int>(std::clamp<long long>(left, 1, 250)));
                // No key came in time: the loop goes round to look for a resize and for the next
                // second.
                if (key < 0) continue;
                if (!act(key)) break;
            }
        } catch (const CallerGone &) {
            // A stop signal or a closed terminal: the view ends as a quit does.
        }
        ::sigaction(SIGWINCH, &before, nullptr);
        // Undoes what the start set: normal colours, the cursor visible again and a clear screen
        // for the shell.
        terminal_.write("\x1b[0m\x1b[?25h\x1b[H\x1b[2J");
        return 0;
    }

  private:
    void gather() {
        std::ostringstream problems;
        boards_ = askEveryBoard(users_, problems, "who");
        table_ = whoTable(boards_);
        // Several boards may have failed, but the question line has room for one problem, so the
        // text is cut at its first line end.
        problem_ = problems.str().substr(0, problems.str().find('\n'));
        refused_.clear();
        try {
            // The guard's file is read anew each time. An exception becomes a line in the refused
            // part, so trouble with that file does not end the view.
            LoginGuard guard(afterUsersName(users_, ".logins"));
            for (const LoginGuard::Locked &l : guard.locked())
                refused_.push_back(printable(l.address) + ": " + std::to_string(l.failures) + " failed logins, until " +
                                   stamp(l.until / 1000).substr(11));
        } catch (const std::exception &e) {
            refused_.push_back(printable(e.what()));
        }
        log_ = logTail(logPathOf(users_), kLogRows);
        try {
            // Has to follow askEveryBoard(), as the figures are worked out from the boards just
            // gathered.
            today_ = todayFigures(users_, recordSize_, boards_).words();
        } catch (const std::exception &e) {
            today_ = printable(e.what());
        }
        // Callers may have left since the last gathering, or N may have gone past the end; either
        // way the last page is shown.
        page_ = std::min(page_, pages() - 1);
    }

    // The heading is no caller, and the division rounds down, hence the 2: with 10 node rows, 10
    // callers give (11 - 2) / 10 + 1 = 1 page and 11 give 2. Without callers the sum can fall to
    // 0, which max() lifts to 1.
    int pages() const { return std::max<int>(1, (static_cast<int>(table_.size()) - 2) / layout_.nodeRows + 1); }

    // Cut at the terminal's right edge; never below its last row.
    void put(int row, const std::string &utf8, int color = 7, int column = 1) {
        if (row < 1 || row > layout_.rows || column > layout_.columns) return;
        model_.gotoXY(column, row);
        model_.setColor(color);
        const int room = layout_.columns - column + 1;
        // In CP437 a character is one byte, so after the conversion cutting by bytes is cutting by
        // columns. UTF-8 could be split inside a character.
        model_.write(printableCp437(toCp437(utf8)).substr(0, static_cast<size_t>(room)));
    }

    void draw() {
        model_.clear();
        if (!layout_.fits) {
            put(1, "Needs " + std::to_string(kLeastColumns) + " x " + std::to_string(kLeastRows) + " at least.", 6);
            model_.gotoXY(1, 1);
            terminal_.write(writer_.render(model_));
            return;
        }
        char clock[16];
        const std::time_t now = std::time(nullptr);
        std::strftime(clock, sizeof clock, "%H:%M:%S", std::localtime(&now));
        put(1, "Who is on " + printable(users_), 3);
        // The eight characters of the time end at the last column: 80 - 7 = 73, up to 80. It is
        // put after the title and so covers a long one.
        if (layout_.columns >= 80) put(1, clock, 3, layout_.columns - 7);
        put(2, today_, 7);
        const size_t callers = table_.size() - 1;
        if (boards_.empty())
            put(kTableRow, "No board is serving this file on this machine.", 6);
        else if (callers == 0)
            put(kTableRow, "No caller is on.", 6);
        else
            drawTable();
        if (const int at = layout_.refusedRow) {
            put(at, "Refused by the login guard:", 3);
            for (size_t k = 0; k < 2; ++k)
                put(at + 1 + static_cast<int>(k), k < refused_.size() ? refused_[k] : k == 0 ? "none" : "");
            if (refused_.size() > 2) put(at + 2, "and " + std::to_string(refused_.size() - 1) + " more");
        }
        if (const int at = layout_.logRow) {
            put(at, "The log's last lines:", 3);
            // A low screen shows fewer lines than were read. They are taken from the end: with
            // four read and room for one, it is log_[3], the newest.
            const size_t shown = std::min(log_.size(), static_cast<size_t>(layout_.logLines));
            for (size_t k = 0; k < shown; ++k) put(at + 1 + static_cast<int>(k), log_[log_.size() - shown + k]);
        }
        // One row serves three uses: a question being typed comes first, then the outcome of the
        // last key, then a problem from gathering.
        put(layout_.askRow, asking_.empty() ? (message_.empty() ? problem_ : message_) : asking_ + typed_,
            asking_.empty() ? 6 : 7);
        put(layout_.rows,
            layout_.columns >= 50 ? "K kick  W watch  C chat  S say  N/P pages  Q quit"
                                  : "K kick W watch C chat S say Q quit",
            2);
        model_.gotoXY(asking_.empty() ? layout_.columns
                                      : std::min(layout_.columns, 1 + static_cast<int>(columnsOf(asking_ + typed_))),
                      asking_.empty() ? layout_.rows : layout_.askRow);
        terminal_.write(writer_.render(model_));
    }

    void drawTable() {
        // The whole table is laid out, not just the page, so the columns keep their widths when
        // turning pages.
        const std::vector<std::string> lines = tableLines(table_);
        put(kTableRow, lines[0], 3);
        const size_t rows = static_cast<size_t>(layout_.nodeRows);
        const size_t first = 1 + static_cast<size_t>(page_) * rows;
        for (size_t k = 0; k < rows && first + k < table_.size(); ++k)
            put(kTableRow + 1 + static_cast<int>(k), lines[first + k]);
        if (pages() > 1)
            put(kTableRow + 1 + layout_.nodeRows,
                "page " + std::to_string(page_ + 1) + " of " + std::to_string(pages()), 6);
    }

    // The line the sysop types after `prompt`; nothing when they press Esc.
    std::optional<std::string> ask(const std::string &prompt) {
        asking_ = prompt;
        typed_.clear();
        for (;;) {
            draw();
            const int key = terminal_.readByte(-1);
            // Esc or Ctrl-C gives no value, while Enter on an empty line gives an empty one. The
            // callers rely on the difference: an empty reason still kicks, an empty node for S
            // means every caller.
            if (key == 27 || key == 3) {
                asking_.clear();
                return std::nullopt;
            }
            if (key == '\r' || key == '\n') break;
            if (key == 8 || key == 0x7F) {
                while (!typed_.empty() && (static_cast<unsigned char>(typed_.back()) & 0xC0) == 0x80) typed_.pop_back();
                // The loop above has removed the trailing bytes of a UTF-8 character; this takes
                // its first byte, so one key press deletes one whole character.
                if (!typed_.empty()) typed_.pop_back();
            } else if (key >= 0x20 && columnsOf(typed_) < 79) {
                typed_ += static_cast<char>(key);
            }
        }
        asking_.clear();
        return typed_;
    }

    // What a key does; false to quit.
    bool act(int key) {
        // An outcome stays on the screen until the next key.
        message_.clear();
        switch (key) {
        case 'q':
        case 'Q':
        case 3: return false;
        case 'n':
        case 'N':
        case ' ':
            // May go past the last page; gather() brings it back into range.
            ++page_;
            gather();
            return true;
        case 'p':
        case 'P': page_ = std::max(0, page_ - 1); return true;
        case 'k':
        case 'K': {
            const auto node = ask("Kick which node? ");
            if (!node || node->empty()) return true;
            const auto why = ask("Why (Enter for no reason)? ");
            if (!why) return true;
            tellNode(*node, {LiveRequest::Ask::Kick, 0, *why}, "The call on node " + *node + " is ended.");
            return true;
        }
        case 'w':
        case 'W':
        case 'c':
        case 'C': {
            const bool chat = key == 'c' || key == 'C';
            const auto node = ask(chat ? "Chat with which node? " : "Watch which node? ");
            if (!node || node->empty()) return true;
            std::string said;
            watchNode(users_, *node, terminal_, said, chat);
            message_ = said;
            // The other view has painted over the screen, so what the writer remembers no longer
            // holds.
            writer_.invalidate();  // the whole view drawn again
            return true;
        }
        case 's':
        case 'S': {
            const auto node = ask("Say to which node (Enter: every caller)? ");
            if (!node) return true;
            const auto text = ask("Say: ");
            if (!text || text->empty()) return true;
            if (node->empty()) {
                int told = 0;
                for (const BoardNodes &b : boards_) {
                    LiveAnswer answer;
                    std::string why;
                    // The text goes to the boards of the last gathering, with node 0 for every
                    // caller. A board counts when it answered and reports the request done.
                    told += askBoard(liveSocketPath(users_, b.pid), {LiveRequest::Ask::Say, 0, *text}, answer, why) ==
                            LiveReach::Answered &&
                        answer.done;
                }
                message_ = told ? "Said to every caller." : "No caller is on.";
                return true;
            }
            tellNode(*node, {LiveRequest::Ask::Say, 0, *text}, "Said to node " + *node + ".");
            return true;
        }
        default: return true;
        }
    }

    // The request comes in with node 0, which is replaced once the typed node is resolved.
    // gather() runs at the end so that the table shows the result without waiting for the next
    // second.
    void tellNode(const std::string &node, LiveRequest request, const std::string &done) {
        std::string why;
        const auto target = nodeTarget(users_, node, why);
        if (!target || target->pid < 0) {
            message_ = why;
            return;
        }
        request.node = target->node;
        std::ostringstream problem;
        message_ = askOne(*target, request, "who", users_, problem) == 0 ? printable(done) : problem.str();
        // askOne() ends its text with a line feed, which must not reach the single row of the
        // message.
        message_ = message_.substr(0, message_.find('\n'));
        gather();
    }

    std::string users_;
    int recordSize_;
    Terminal terminal_;
    ScreenModel model_;
    TerminalWriter writer_;
    std::vector<BoardNodes> boards_;
    std::string today_;  // row 2
    // Starts with one empty row in the heading's place, because callers are counted as the size
    // minus 1.
    std::vector<std::vector<std::string>> table_{{}};
    std::vector<std::string> refused_, log_;
    std::string problem_, message_, asking_, typed_;
    int page_ = 0;
    Layout layout_;
};

}  // namespace

int watchBoards(const std::string &users, int recordSize, std::ostream &err) {
    // Both ends are tested, as keys are read from 0 and the screen is written to 1. This comes
    // before the view is built, since that takes hold of the terminal.
    if (!::isatty(0) || !::isatty(1)) {
        err << "board who: --watch needs a terminal\n";
        return 2;
    }
    WatchView view(users, recordSize);
    return view.run();
}

}  // namespace board
