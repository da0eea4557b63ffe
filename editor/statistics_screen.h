/*
 * Entry to the statistics screen, and its drawing step, which expects editRecord loaded.
 */
#pragma once

void runStatisticsScreen();
void drawStatisticsScreen();
