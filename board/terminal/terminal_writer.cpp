#include "board/terminal/terminal_writer.h"

#include "board/base/cp437.h"

namespace board {

// A BBS palette on black: errors red, highlights magenta, key letters cyan,
// frame blue, masks and Yes green, values yellow, labels light grey.
struct Ink {
    bool bright;
    char digit;  // the SGR foreground digit, 30 + digit
};
constexpr Ink kPalette[8] = {{false, '7'}, {true, '1'}, {true, '5'}, {true, '6'},
                             {true, '4'},  {true, '2'}, {true, '3'}, {false, '7'}};

const char *paletteSequence(int color) {
    static const char *const full[8] = {
        "\x1b[0;37m",   "\x1b[0;1;31m", "\x1b[0;1;35m", "\x1b[0;1;36m",
        "\x1b[0;1;34m", "\x1b[0;1;32m", "\x1b[0;1;33m", "\x1b[0;37m",
    };
    return full[(color >= 1 && color <= 7) ? color : 7];
}

namespace {
bool blank(const Cell &c) { return c.ch == ' '; }
}  // namespace

// What a cell sends: one column of glyph and never a byte the terminal
// obeys. In CP437 the control range and DEL go as stand-ins.
std::string_view TerminalWriter::glyph(unsigned char ch) const {
    if (charset_ == Charset::Utf8) return cp437ToUtf8(ch);
    static const char raw[256] = {
#define ROW(b) \
    char(b), char((b) + 1), char((b) + 2), char((b) + 3), char((b) + 4), char((b) + 5), char((b) + 6), char((b) + 7)
        ROW(0x00), ROW(0x08), ROW(0x10), ROW(0x18), ROW(0x20), ROW(0x28), ROW(0x30), ROW(0x38),
        ROW(0x40), ROW(0x48), ROW(0x50), ROW(0x58), ROW(0x60), ROW(0x68), ROW(0x70), ROW(0x78),
        ROW(0x80), ROW(0x88), ROW(0x90), ROW(0x98), ROW(0xA0), ROW(0xA8), ROW(0xB0), ROW(0xB8),
        ROW(0xC0), ROW(0xC8), ROW(0xD0), ROW(0xD8), ROW(0xE0), ROW(0xE8), ROW(0xF0), ROW(0xF8),
#undef ROW
    };
    if (ch == 0x11) return "<";
    if (ch < 0x20 || ch == 0x7F) return ".";
    return std::string_view(&raw[ch], 1);
}

// A blank shows the same in every colour: the background is always black.
bool TerminalWriter::shows(int column, int row, const Cell &want) const {
    const Cell &have = shown_[row - 1][column - 1];
    return have.ch == want.ch && (have.color == want.color || blank(want));
}

// From a known colour only what differs is sent: the digit, and the
// brightness when it changes. Back to normal goes by a reset (ESC[0m is
// grey on black itself), which ANSI.SYS-era terminals all know.
void TerminalWriter::setColor(std::string &out, uint8_t color) {
    if (color_ == color) return;
    const Ink &to = kPalette[color];
    if (color_ >= 0 && kPalette[color_].bright == to.bright) {
        if (kPalette[color_].digit != to.digit) out += std::string("\x1b[3") + to.digit + "m";
    } else if (to.bright) {
        out += color_ < 0 ? paletteSequence(color) : (std::string("\x1b[1;3") + to.digit + "m").c_str();
    } else {
        out += to.digit == '7' ? std::string("\x1b[0m") : std::string("\x1b[0;3") + to.digit + "m";
    }
    color_ = color;
}

namespace {

// A relative move of n: ESC[C for one, ESC[nC for more.
std::string relative(int n, char final) {
    return n == 1 ? std::string("\x1b[") + final : "\x1b[" + std::to_string(n) + final;
}

}  // namespace

// The cells from column `from` up to `to` on `row` sent again, when all are
// already right and in the colour in effect (blanks show in any): a move that
// costs their bytes. Empty with `ok` false when that cannot be done.
std::string TerminalWriter::resend(int row, int from, int to, size_t most, bool &ok) const {
    std::string again;
    ok = true;
    for (int c = from; c < to; ++c) {
        const Cell &cell = shown_[row - 1][c - 1];
        if ((!blank(cell) && cell.color != color_) || again.size() >= most) {
            ok = false;
            return {};
        }
        again += glyph(cell.ch);
    }
    return again;
}

// The cheapest way to the cell, as tmux picks its cursor moves: every
// candidate is priced and the shortest wins.
void TerminalWriter::moveTo(std::string &out, int column, int row) {
    if (row_ == row && column_ == column) return;
    // An absolute move: always right, whatever the terminal's state.
    std::string best = column == 1 && row == 1 ? std::string("\x1b[H")
        : column == 1                          ? "\x1b[" + std::to_string(row) + "H"
                                               : "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
    auto consider = [&](std::string candidate) {
        if (candidate.size() < best.size()) best = std::move(candidate);
    };
    // Up or down to the row: line feeds (never past the last row, so they
    // never scroll) or CUD, CUU.
    std::string vertical;
    if (row > row_)
        vertical = row - row_ <= 3 ? std::string(static_cast<size_t>(row - row_), '\n') : relative(row - row_, 'B');
    if (row < row_) vertical = relative(row_ - row, 'A');
    // Then along it: from where the cursor is, or from column 1 after CR.
    // Waiting to wrap (column 81), only CR is sure of where it lands.
    auto along = [&](int from) -> std::string {
        if (column == from) return {};
        if (column < from) return relative(from - column, 'D');
        std::string move = relative(column - from, 'C');
        bool ok = false;
        std::string again = resend(row, from, column, move.size(), ok);
        return ok && again.size() < move.size() ? again : move;
    };
    if (column_ <= ScreenModel::kColumns) consider(vertical + along(column_));
    consider("\r" + vertical + along(1));
    out += best;
    column_ = column;
    row_ = row;
}

void TerminalWriter::putCell(std::string &out, const Cell &cell) {
    if (!blank(cell)) setColor(out, cell.color);
    out += glyph(cell.ch);
    shown_[row_ - 1][column_ - 1] = cell;
    ++column_;  // past column 80 the terminal waits to wrap; we never let it
}

// Counts what changed: for the figures, before any bytes are chosen.
void TerminalWriter::count(const ScreenModel &model) {
    int lastRow = 0, lastColumn = 0;
    for (int row = 1; row <= ScreenModel::kRows; ++row)
        for (int column = 1; column <= ScreenModel::kColumns; ++column) {
            const Cell &want = model.at(column, row);
            if (shows(column, row, want)) continue;
            ++cellsChanged_;
            if (!(row == lastRow && column == lastColumn + 1)) leastBytes_ += 4;  // a move to each run
            leastBytes_ += glyph(want.ch).size();
            lastRow = row;
            lastColumn = column;
        }
}

// Sends every cell that differs. In rows, top to bottom; or colour by
// colour (the colour in effect first, blanks with it), which saves the
// colour changes of a screen whose changed values alternate with labels.
std::string TerminalWriter::paint(const ScreenModel &model, bool byColour, bool parkCursor) {
    std::string out;
    int passes[8] = {-1};
    int passCount = 1;
    if (byColour) {
        passes[0] = color_ < 0 ? 7 : color_;
        for (int k = 1; k <= 7; ++k)
            if (k != passes[0]) passes[passCount++] = k;
    }
    for (int pass = 0; pass < passCount; ++pass) {
        for (int row = 1; row <= ScreenModel::kRows; ++row) {
            for (int column = 1; column <= ScreenModel::kColumns; ++column) {
                const Cell &want = model.at(column, row);
                if (shows(column, row, want)) continue;
                if (byColour && !(want.color == passes[pass] || (pass == 0 && blank(want)))) continue;
                // A row that is blank from here on: erase it in one go when that is cheaper.
                bool restBlank = true;
                int stale = 0;
                for (int c = column; c <= ScreenModel::kColumns && restBlank; ++c) {
                    restBlank = blank(model.at(c, row));
                    stale += !blank(shown_[row - 1][c - 1]);
                }
                moveTo(out, column, row);
                if (restBlank && stale > 3) {
                    out += "\x1b[K";  // erases in the background, black whatever the colour
                    for (int c = column; c <= ScreenModel::kColumns; ++c) shown_[row - 1][c - 1] = Cell{' ', 7};
                    break;
                }
                putCell(out, want);
            }
        }
    }
    if (!parkCursor) return out;
    int column = model.cursorColumn() > ScreenModel::kColumns ? ScreenModel::kColumns : model.cursorColumn();
    moveTo(out, column, model.cursorRow());
    return out;
}

std::string TerminalWriter::render(const ScreenModel &model, bool parkCursor) {
    std::string out;
    if (!valid_) {
        out += "\x1b[0m\x1b[H\x1b[2J";
        for (auto &row : shown_)
            for (auto &cell : row) cell = Cell{' ', 7};
        column_ = row_ = 1;
        color_ = -1;
        valid_ = true;
    }
    // Nothing changed since the last render: at most the cursor moves.
    if (model.generation() == generation_ && out.empty()) {
        if (parkCursor) {
            int column = model.cursorColumn() > ScreenModel::kColumns ? ScreenModel::kColumns : model.cursorColumn();
            moveTo(out, column, model.cursorRow());
        }
        return out;
    }
    generation_ = model.generation();
    uint64_t changedBefore = cellsChanged_;
    count(model);
    // A few cells go as they come; for more, both orders are tried and the
    // shorter goes out.
    if (cellsChanged_ - changedBefore < kFewCells) return out + paint(model, false, parkCursor);
    Shown before = shownState();
    std::string inRows = paint(model, false, parkCursor);
    Shown afterRows = shownState();
    restore(before);
    std::string byColour = paint(model, true, parkCursor);
    if (inRows.size() <= byColour.size()) {
        restore(afterRows);
        return out + inRows;
    }
    return out + byColour;
}

}  // namespace board
