#include "board/terminal_writer.h"

#include "board/cp437.h"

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
#define ROW(b) char(b), char(b + 1), char(b + 2), char(b + 3), char(b + 4), char(b + 5), char(b + 6), char(b + 7)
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
// brightness when it changes.
void TerminalWriter::setColor(std::string &out, uint8_t color) {
    if (color_ == color) return;
    const Ink &to = kPalette[color];
    if (color_ < 0) {
        out += paletteSequence(color);
    } else if (kPalette[color_].bright == to.bright) {
        if (kPalette[color_].digit != to.digit) out += std::string("\x1b[3") + to.digit + "m";
    } else {
        out += std::string(to.bright ? "\x1b[1;3" : "\x1b[22;3") + to.digit + "m";
    }
    color_ = color;
}

void TerminalWriter::moveTo(std::string &out, int column, int row) {
    if (row_ == row && column_ == column) return;
    if (row_ == row && column > column_ && column_ <= ScreenModel::kColumns) {
        int gap = column - column_;
        std::string move = "\x1b[" + (gap == 1 ? std::string() : std::to_string(gap)) + "C";
        // Cells already right can be sent again when that is shorter than the
        // move and needs no colour change: blanks, or cells in the colour in effect.
        std::string again;
        for (int c = column_; c < column && again.size() < move.size(); ++c) {
            const Cell &cell = shown_[row - 1][c - 1];
            if (!blank(cell) && cell.color != color_) {
                again = move;
                break;
            }
            again += glyph(cell.ch);
        }
        out += again.size() < move.size() ? again : move;
    } else if (column == 1 && row == row_ + 1) {
        out += "\r\n";
    } else if (column == 1 && row == row_) {
        out += "\r";
    } else if (column == 1 && row == 1) {
        out += "\x1b[H";
    } else {
        out += "\x1b[" + std::to_string(row) + (column == 1 ? "H" : ";" + std::to_string(column) + "H");
    }
    column_ = column;
    row_ = row;
}

void TerminalWriter::putCell(std::string &out, const Cell &cell) {
    if (!blank(cell)) setColor(out, cell.color);
    out += glyph(cell.ch);
    shown_[row_ - 1][column_ - 1] = cell;
    ++column_;  // past column 80 the terminal waits to wrap; we never let it
}

std::string TerminalWriter::render(const ScreenModel &model) {
    std::string out;
    if (!valid_) {
        out += "\x1b[0m\x1b[H\x1b[2J";
        for (auto &row : shown_)
            for (auto &cell : row) cell = Cell{' ', 7};
        column_ = row_ = 1;
        color_ = -1;
        valid_ = true;
    }
    for (int row = 1; row <= ScreenModel::kRows; ++row) {
        for (int column = 1; column <= ScreenModel::kColumns; ++column) {
            const Cell &want = model.at(column, row);
            if (shows(column, row, want)) continue;
            // A row that is blank from here on: erase it in one go when that is cheaper.
            bool restBlank = true;
            int stale = 0;
            for (int c = column; c <= ScreenModel::kColumns && restBlank; ++c) {
                restBlank = blank(model.at(c, row));
                stale += !blank(shown_[row - 1][c - 1]);
            }
            ++cellsChanged_;
            moveTo(out, column, row);
            if (restBlank && stale > 3) {
                out += "\x1b[K";  // erases in the background, black whatever the colour
                for (int c = column; c <= ScreenModel::kColumns; ++c) {
                    cellsChanged_ += !blank(shown_[row - 1][c - 1]) && c != column;
                    shown_[row - 1][c - 1] = Cell{' ', 7};
                }
                break;
            }
            putCell(out, want);
        }
    }
    int column = model.cursorColumn() > ScreenModel::kColumns ? ScreenModel::kColumns : model.cursorColumn();
    moveTo(out, column, model.cursorRow());
    return out;
}

}  // namespace board
