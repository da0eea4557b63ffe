/*
 * Offers the accounting screen as a command loop and a separate drawing step.
 */
#pragma once

void runAccountingScreen();
void drawAccountingScreen();
