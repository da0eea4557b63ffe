#include "editor/accounting_screen.h"

void runAccountingScreen() {}
void drawAccountingScreen() {}
