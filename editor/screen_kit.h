// The fixed frame, the status lines and the small output helpers every
// screen shares. Positions are (column, row) from 1 on an 80 x 24 screen.
#pragma once

#include <cstdint>

#include "record/user_record.h"

void drawFrameTop();
void drawFrameBottom();
void clearWorkArea();
void clearStatusLines();
void gotoStatusLine1();
void gotoStatusLine2();
void gotoStatusLine3();
void showStatus(int16_t line, uint8_t colour, const char *text);
void printStatusNumber(int16_t column, int16_t value);
void printMasked(int16_t count, int16_t endLine);
void pressEnterPrompt();
void showHelpScreen();

// Rows of the frame.
inline constexpr int kWorkAreaTop = 4;
inline constexpr int kWorkAreaRows = 15;
inline constexpr int kStatusLine1Row = 20;

// The status lines of every screen's pass: the record number on line 1 and
// the screen's prompt on line 3; returns the key read, upper-cased.
int readCommandKey(const char *prompt);

// A field's text ready to print: bounded by the field's size, and with
// control bytes (colours, clear, hold) shown as dots so a value never
// steers the terminal.
struct DisplayText {
    char text[84];
    DisplayText(const UserRecord &r, TextField f);
};
