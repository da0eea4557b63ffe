/*
 * Runs and draws the screen that flips a record's settings bits.
 */
#pragma once

void runFlagsScreen();
void drawFlagsScreen();
