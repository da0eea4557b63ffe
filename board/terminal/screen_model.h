// The caller's screen as cells: what the plug-ins have printed, interpreted
// the way the host's terminal output works. The test host reads it directly;
// the terminal writer renders it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace board {

struct Cell {
    unsigned char ch = ' ';  // code page 437
    uint8_t color = 7;  // host colour 1-7
    bool operator==(const Cell &) const = default;
};

class ScreenModel {
  public:
    static constexpr int kColumns = 80;
    static constexpr int kRows = 24;

    ScreenModel() { clear(); }

    // Interprets text: bytes 1-7 pick a colour and take no cell, 0x0C clears,
    // "\n" goes to column 1 of the next row (scrolling at the bottom), "\r" to
    // column 1. A tab takes no cell; `onHold` runs where it stands, with the
    // text before it already on the screen. Text past column 80 is dropped.
    void write(std::string_view text, const std::function<void()> &onHold = {});

    void clear();
    void gotoXY(int column, int row);
    void clearToEndOfLine();
    void setColor(int color);
    // Puts cells back as they were (what a host notice covered); no cursor move.
    void putCells(int column, int row, const std::vector<Cell> &cells);

    const Cell &at(int column, int row) const { return cells_[row - 1][column - 1]; }
    int cursorColumn() const { return column_; }
    int cursorRow() const { return row_; }
    int color() const { return color_; }

    // A row's 80 characters as CP437 bytes; `trimmed` drops trailing blanks.
    std::string rowText(int row, bool trimmed = false) const;
    // `length` characters from (column, row).
    std::string textAt(int column, int row, int length) const;
    // All rows, trimmed, joined with "\n".
    std::string text() const;

    // Bumped on every change of a cell; lets a writer skip clean frames.
    uint64_t generation() const { return generation_; }
    // Bumped on every clear of the whole screen.
    uint64_t clears() const { return clears_; }

  private:
    void put(unsigned char ch);
    void newLine();

    Cell cells_[kRows][kColumns];
    int column_ = 1;
    int row_ = 1;
    uint8_t color_ = 7;
    uint64_t generation_ = 0;
    uint64_t clears_ = 0;
};

}  // namespace board
