#include "board/switchboard/node_chat.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "board/base/cp437.h"
#include "board/base/printable.h"

namespace board {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kEscapeAlone = std::chrono::milliseconds(80);  // no more of a key's sequence after it: Esc alone

// One side's typing: its lines, the last one being typed, and where it is
// in a key's escape sequence.
struct Typist {
    size_t rows = 10, columns = 78;  // its half of the screen
    std::vector<std::string> lines{""};  // UTF-8
    enum { Plain, Escaped, Sequence } state = Plain;
    Clock::time_point escapedAt{};
    bool ended = false;

    // A byte typed; `cp437` reads it as CP437. True when the screen changed.
    bool key(unsigned char c, bool cp437) {
        if (state == Escaped) {
            state = c == '[' || c == 'O' ? Sequence : Plain;
            if (state == Plain) ended = true;  // Esc and some other key: Esc all the same
            return false;
        }
        if (state == Sequence) {
            if (c >= 0x40 && c <= 0x7E) state = Plain;  // the sequence's last byte: an arrow, a function key
            return false;
        }
        if (c == 27) {
            state = Escaped;
            escapedAt = Clock::now();
            return false;
        }
        if (c == '\r' || c == '\n') {
            if (c == '\n' && lines.back().empty() && lines.size() > 1) return false;  // CR LF: one new line
            lines.emplace_back();
            if (lines.size() > rows) lines.erase(lines.begin());
            return true;
        }
        if (c == 8 || c == 0x7F) {
            std::string &l = lines.back();
            while (!l.empty() && (static_cast<unsigned char>(l.back()) & 0xC0) == 0x80) l.pop_back();
            if (!l.empty()) l.pop_back();
            return true;
        }
        if (c < 0x20 || columnsOf(lines.back()) >= columns) return false;
        lines.back() += cp437 ? cp437Text(std::string(1, static_cast<char>(c))) : std::string(1, static_cast<char>(c));
        return true;
    }
    // Esc with nothing after it in time: the end.
    void tick() {
        if (state == Escaped && Clock::now() - escapedAt > kEscapeAlone) ended = true;
    }
};

// The chat on a screen of the caller's size: the sysop's half on top, a
// rule, the caller's half below.
std::string screenOf(const Typist &sysop, const Typist &caller, int columns) {
    std::string out = "\x1b[0m\x1b[H\x1b[2J\x1b[1;1HChat with the sysop (Esc ends it)";
    auto half = [&](const Typist &t, int top) {
        for (size_t k = 0; k < t.lines.size(); ++k)
            out += "\x1b[" + std::to_string(top + static_cast<int>(k)) + ";1H" + printable(t.lines[k]);
    };
    const int rule = 2 + static_cast<int>(sysop.rows);
    half(sysop, 2);
    out += "\x1b[" + std::to_string(rule) + ";1H";
    for (int c = 0; c < columns; ++c) out += "\u2500";
    half(caller, rule + 1);
    const size_t row = static_cast<size_t>(rule + 1) + caller.lines.size() - 1;
    out += "\x1b[" + std::to_string(row) + ";" + std::to_string(columnsOf(caller.lines.back()) + 1) + "H";
    return out;
}

}  // namespace

void runChat(Caller &line, bool cp437, int fd, int columns, int rows) {
    columns = std::clamp(columns, 40, 255);
    rows = std::clamp(rows, 8, 255);
    Typist sysop, caller;
    // The title row, the rule, and a last row kept free; the rest halved.
    sysop.rows = static_cast<size_t>((rows - 3) / 2);
    caller.rows = static_cast<size_t>(rows - 3) - sysop.rows;
    sysop.columns = caller.columns = static_cast<size_t>(columns - 2);
    auto draw = [&] {
        const std::string screen = screenOf(sysop, caller, columns);
        line.write(cp437 ? toCp437(screen) : screen);
        (void)::send(fd, screen.data(), screen.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    };
    draw();
    char bytes[512];
    while (!sysop.ended && !caller.ended) {
        bool changed = false;
        const int b = line.readByte(20);
        if (b >= 0) changed = caller.key(static_cast<unsigned char>(b), cp437);
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0) {
            const ssize_t n = ::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
            if (n <= 0) break;  // the sysop's end went away
            for (ssize_t k = 0; k < n; ++k) changed = sysop.key(static_cast<unsigned char>(bytes[k]), false) || changed;
        }
        sysop.tick();
        caller.tick();
        if (changed) draw();
    }
}

}  // namespace board
