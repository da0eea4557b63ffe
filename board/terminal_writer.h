// Turns the screen model into the bytes that bring a terminal up to date.
// It remembers what the terminal shows, skips cells that are already right,
// picks the cheapest cursor move and changes colour only when it must.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "board/screen_model.h"

namespace board {

enum class Charset { Utf8, Cp437 };

class TerminalWriter {
  public:
    explicit TerminalWriter(Charset charset) : charset_(charset) {}

    // The bytes that make the terminal show `model`, cursor included.
    std::string render(const ScreenModel &model);

    // Forget what the terminal shows: the next render repaints everything.
    void invalidate() { valid_ = false; }

    // Cells that differed from the terminal, over all renders.
    uint64_t cellsChanged() const { return cellsChanged_; }

  private:
    void moveTo(std::string &out, int column, int row);
    void setColor(std::string &out, uint8_t color);
    void putCell(std::string &out, const Cell &cell);
    bool shows(int column, int row, const Cell &want) const;
    std::string_view glyph(unsigned char ch) const;

    Charset charset_;
    bool valid_ = false;
    Cell shown_[ScreenModel::kRows][ScreenModel::kColumns];
    int column_ = 1, row_ = 1;  // the terminal's cursor; column 81 means "wrap pending"
    int color_ = -1;            // colour in effect on the terminal, -1 unknown
    uint64_t cellsChanged_ = 0;
};

// The SGR sequence of host colour 1-7 on this host's palette.
const char *paletteSequence(int color);

}  // namespace board
