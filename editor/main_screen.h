// The editor's home screen.
#pragma once

void runMainScreen();
void drawMainScreen();
