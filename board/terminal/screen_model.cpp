/*
 * Keeps a grid of cells addressed from 1, with a cursor and a current colour that write() moves
 * and changes byte by byte. Printing and putCells() raise generation_ only for a cell that really
 * differs, while clearing, erasing and scrolling raise it regardless.
 */
#include "board/terminal/screen_model.h"

#include <algorithm>

namespace board {

void ScreenModel::write(std::string_view text, const std::function<void()> &onHold) {
    for (char c : text) {
        // Plain char may be signed, which would turn CP437 codes from 0x80 up negative.
        auto b = static_cast<unsigned char>(c);
        if (b >= 1 && b <= 7)
            color_ = b;
        else if (b == 0x0C)
            clear();
        else if (b == '\n')
            newLine();
        else if (b == '\r')
            column_ = 1;
        else if (b == '\t') {
            if (onHold) onHold();
        } else
            put(b);
    }
}

void ScreenModel::clear() {
    for (auto &row : cells_)
        for (auto &cell : row) cell = Cell{' ', color_};
    column_ = 1;
    row_ = 1;
    ++generation_;
    ++clears_;
}

void ScreenModel::gotoXY(int column, int row) {
    // Out-of-range positions land on the nearest edge: (0, 30) becomes column 1, row 24.
    column_ = std::clamp(column, 1, kColumns);
    row_ = std::clamp(row, 1, kRows);
}

void ScreenModel::clearToEndOfLine() {
    for (int c = column_; c <= kColumns; ++c) cells_[row_ - 1][c - 1] = Cell{' ', color_};
    ++generation_;
}

void ScreenModel::putCells(int column, int row, const std::vector<Cell> &cells) {
    if (row < 1 || row > kRows) return;
    for (size_t i = 0; i < cells.size() && column + static_cast<int>(i) <= kColumns; ++i) {
        Cell &cell = cells_[row - 1][column - 1 + static_cast<int>(i)];
        if (!(cell == cells[i])) {
            cell = cells[i];
            ++generation_;
        }
    }
}

void ScreenModel::setColor(int color) {
    if (color >= 1 && color <= 7) color_ = static_cast<uint8_t>(color);
}

void ScreenModel::put(unsigned char ch) {
    // Column 81 means the row is full; text is dropped until a newline, a return, a clear or
    // gotoXY() moves the cursor back.
    if (column_ > kColumns) return;  // never wrap: the row below is not ours to blank
    Cell &cell = cells_[row_ - 1][column_ - 1];
    Cell next{ch, color_};
    if (!(cell == next)) {
        cell = next;
        ++generation_;
    }
    ++column_;
}

void ScreenModel::newLine() {
    column_ = 1;
    if (row_ < kRows) {
        ++row_;
        return;
    }
    // Going from the top down, each row is copied up before it is overwritten itself.
    for (int r = 1; r < kRows; ++r) std::copy(cells_[r], cells_[r] + kColumns, cells_[r - 1]);
    for (auto &cell : cells_[kRows - 1]) cell = Cell{' ', color_};
    ++generation_;
}

std::string ScreenModel::rowText(int row, bool trimmed) const {
    std::string s;
    for (const Cell &cell : cells_[row - 1]) s.push_back(static_cast<char>(cell.ch));
    // On a blank row the search gives npos, and npos + 1 wraps to 0, so the whole string goes.
    if (trimmed) s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

std::string ScreenModel::textAt(int column, int row, int length) const {
    // substr stops at the row's end: 10 characters from column 78 give 3.
    return rowText(row).substr(column - 1, length);
}

std::string ScreenModel::text() const {
    std::string s;
    for (int r = 1; r <= kRows; ++r) {
        s += rowText(r, true);
        if (r < kRows) s += '\n';
    }
    return s;
}

}  // namespace board
