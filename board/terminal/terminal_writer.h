// Turns the screen model into the bytes that bring a terminal up to date.
// It remembers what the terminal shows, skips cells that are already right,
// picks the cheapest cursor move and changes colour only when it must.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "board/base/cp437.h"
#include "board/terminal/screen_model.h"

namespace board {

class TerminalWriter {
  public:
    explicit TerminalWriter(Charset charset) : charset_(charset) {}

    // The bytes that make the terminal show `model`, the cursor included
    // when `parkCursor` (left where the last cell put it otherwise).
    std::string render(const ScreenModel &model, bool parkCursor = true);

    // Forget what the terminal shows: the next render repaints everything.
    void invalidate() {
        valid_ = false;
        generation_ = ~uint64_t{0};
    }

    // Cells that differed from the terminal, over all renders.
    uint64_t cellsChanged() const { return cellsChanged_; }
    // The least any writer could have sent for them: each changed cell in its
    // encoded bytes, and a 4-byte move to the start of each run of them.
    uint64_t leastBytes() const { return leastBytes_; }

  private:
    void moveTo(std::string &out, int column, int row);
    void setColor(std::string &out, uint8_t color);
    void putCell(std::string &out, const Cell &cell);
    bool shows(int column, int row, const Cell &want) const;
    std::string_view glyph(unsigned char ch) const;
    std::string resend(int row, int from, int to, size_t most, bool &ok) const;
    void count(const ScreenModel &model);
    std::string paint(const ScreenModel &model, bool byColour, bool parkCursor);
    // What the writer believes the terminal shows, to try two ways of painting.
    struct Shown {
        Cell cells[ScreenModel::kRows][ScreenModel::kColumns];
        int column, row, color;
    };
    Shown shownState() const {
        Shown s;
        std::copy(&shown_[0][0], &shown_[0][0] + ScreenModel::kRows * ScreenModel::kColumns, &s.cells[0][0]);
        s.column = column_;
        s.row = row_;
        s.color = color_;
        return s;
    }
    void restore(const Shown &s) {
        std::copy(&s.cells[0][0], &s.cells[0][0] + ScreenModel::kRows * ScreenModel::kColumns, &shown_[0][0]);
        column_ = s.column;
        row_ = s.row;
        color_ = s.color;
    }

    Charset charset_;
    bool valid_ = false;
    Cell shown_[ScreenModel::kRows][ScreenModel::kColumns];
    int column_ = 1, row_ = 1;  // the terminal's cursor; column 81 means "wrap pending"
    int color_ = -1;  // colour in effect on the terminal, -1 unknown
    uint64_t cellsChanged_ = 0;
    uint64_t leastBytes_ = 0;
    uint64_t generation_ = ~uint64_t{0};  // of the model last rendered
    static constexpr uint64_t kFewCells = 8;
};

// The SGR sequence of host colour 1-7 on this host's palette.
const char *paletteSequence(int color);

}  // namespace board
