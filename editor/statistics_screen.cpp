#include "editor/statistics_screen.h"

void runStatisticsScreen() {}
void drawStatisticsScreen() {}
