// Helpers for the host program's tests: a scripted caller and a terminal
// emulator that plays back what the writer sent.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "tests/support/script_caller.h"
#include "board/base/cp437.h"
#include "board/terminal/screen_model.h"
#include "board/terminal/terminal_writer.h"

namespace boardtest {

// Just enough of an ANSI terminal to check what the writer sends: cursor
// moves, erase, SGR colours of our palette, UTF-8 or CP437 text. Writing
// past column 80 is a failure: the writer must never make a terminal wrap.
struct Emulator {
    // Each cell keeps its whole glyph as a string, because one UTF-8 character can take up to four
    // bytes. Indices are zero-based as [row][column], while the screen model counts from 1.
    std::string cell[24][80];
    // Palette colours 1 to 7 as paletteSequence() numbers them, not SGR codes.
    int color[24][80];
    // The column may reach 80 after a glyph lands in the last cell; that alone is no failure, only
    // a further glyph there is.
    int row = 0, column = 0, current = 7;
    // Stays set once raised: clear() leaves it alone, so an overrun early in a long output still
    // fails matches().
    bool wrapped = false;
    bool cp437 = false;

    // The raw SGR state, kept between sequences because one sequence may change only brightness or
    // only the colour digit.
    bool bright = false;
    int digit = 7;

    Emulator() { clear(); }
    // Works on the caller's pair of values, so feed() can apply it to the live state and to a
    // trial state alike. "1;33" sets bright, then digit 3; codes it doesn't list change nothing.
    static void applySgr(const std::string &params, bool &bright, int &digit) {
        size_t at = 0;
        // The <= lets an empty parameter string go round once: atoi("") gives 0, so a bare ESC [ m
        // resets.
        while (at <= params.size()) {
            size_t end = params.find(';', at);
            if (end == std::string::npos) end = params.size();
            int p = std::atoi(params.substr(at, end - at).c_str());
            if (p == 0) {
                bright = false;
                digit = 7;
            } else if (p == 1)
                bright = true;
            else if (p == 22)
                bright = false;
            else if (p >= 30 && p <= 37)
                digit = p - 30;
            at = end + 1;
        }
    }
    void clear() {
        for (auto &r : cell)
            for (auto &c : r) c = " ";
        for (auto &r : color)
            for (int &c : r) c = 7;
    }
    void feed(const std::string &bytes) {
        for (size_t i = 0; i < bytes.size();) {
            unsigned char b = static_cast<unsigned char>(bytes[i]);
            if (b == 0x1B && i + 1 < bytes.size() && bytes[i + 1] == '[') {
                // Looks for the final byte that ends the sequence. No partial sequence is kept for
                // the next call, so each call must be given whole ones.
                size_t end = i + 2;
                while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7E)) ++end;
                std::string params = bytes.substr(i + 2, end - i - 2);
                char final = bytes[end];
                std::string whole = bytes.substr(i, end - i + 1);
                i = end + 1;
                // A missing count becomes 0 here, and the four moves below treat 0 as 1.
                int a = params.empty() ? 0 : std::atoi(params.c_str());
                if (final == 'H') {
                    size_t semi = params.find(';');
                    // The sequence counts from 1: "5;10H" gives row 4, column 9, and missing
                    // numbers mean the top left corner.
                    row = (params.empty() ? 1 : std::atoi(params.c_str())) - 1;
                    column = (semi == std::string::npos ? 1 : std::atoi(params.c_str() + semi + 1)) - 1;
                } else if (final == 'C') {
                    column += a ? a : 1;
                } else if (final == 'D') {
                    column = std::max(0, column - (a ? a : 1));
                } else if (final == 'A') {
                    row = std::max(0, row - (a ? a : 1));
                } else if (final == 'B') {
                    row = std::min(23, row + (a ? a : 1));
                } else if (final == 'J') {
                    clear();
                } else if (final == 'K') {
                    // Colours stay as they were, which is harmless because matches() ignores the
                    // colour of a blank.
                    for (int c = column; c < 80; ++c) cell[row][c] = " ";
                } else if (final == 'm') {
                    applySgr(params, bright, digit);
                    current = 7;
                    // Finds the palette number whose sequence leads to the same brightness and
                    // digit. substr drops the leading ESC [ and the closing m, so the seven bytes
                    // of ESC [0;31m become "0;31". With no match, current stays 7.
                    for (int k = 1; k <= 7; ++k) {
                        // A palette colour is what its full sequence sets from a reset.
                        bool b = false;
                        int d = 7;
                        std::string full = board::paletteSequence(k);
                        applySgr(full.substr(2, full.size() - 3), b, d);
                        if (b == bright && d == digit) current = k;
                    }
                }
                continue;
            }
            if (b == '\r') {
                column = 0;
                ++i;
                continue;
            }
            if (b == '\n' && row == 23) {
                wrapped = true;
                ++i;
                continue;
            }  // a line feed that would scroll
            if (b == '\n') {
                ++row;
                ++i;
                continue;
            }
            // The lead byte gives the UTF-8 length, for example 0xE2 means three bytes; in CP437
            // every character is one byte.
            size_t n = cp437 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
            if (column >= 80 || row >= 24) {
                wrapped = true;
            } else {
                cell[row][column] = bytes.substr(i, n);
                color[row][column] = current;
            }
            ++column;
            i += n;
        }
    }
    // Every cell as the model has it (blanks in any colour).
    ::testing::AssertionResult matches(const board::ScreenModel &m) const {
        if (wrapped) return ::testing::AssertionFailure() << "wrote past column 80";
        for (int r = 1; r <= 24; ++r)
            for (int c = 1; c <= 80; ++c) {
                const board::Cell &want = m.at(c, r);
                std::string glyph = !cp437              ? board::cp437ToUtf8(want.ch)
                    : want.ch == 0x11                   ? "<"
                    : want.ch < 0x20 || want.ch == 0x7F ? "."
                                                        : std::string(1, static_cast<char>(want.ch));
                // In CP437 mode the model's 0x11 is expected as "<" and other control bytes as
                // ".".
                if (cell[r - 1][c - 1] != glyph || (want.ch != ' ' && color[r - 1][c - 1] != want.color))
                    return ::testing::AssertionFailure()
                        << "cell (" << c << "," << r << ") shows \"" << cell[r - 1][c - 1] << "\" in "
                        << color[r - 1][c - 1] << ", wants byte " << int(want.ch) << " in " << int(want.color);
            }
        // The model's column may lie past 80: 81 becomes index 79. This emulator stands at 80
        // after filling the last cell, so a match there needs the cursor moved back onto it.
        int wantColumn = std::min(m.cursorColumn(), 80) - 1;
        if (row != m.cursorRow() - 1 || column != wantColumn)
            return ::testing::AssertionFailure() << "cursor at (" << column + 1 << "," << row + 1 << ")";
        return ::testing::AssertionSuccess();
    }
};

}  // namespace boardtest
