#include "editor/flags_screen.h"

void runFlagsScreen() {}
void drawFlagsScreen() {}
