// The pass loop of the flags, accounting and statistics screens: read the
// record, draw it, read a key, offer it to the record commands, then the screen's
// own keys, until Q.
#pragma once

struct SubScreen {
    const char *prompt;          // status line 3
    void (*draw)();              // the work area, from editRecord
    bool (*ownKey)(int key);     // the screen's field keys
};

void runSubScreen(const SubScreen &screen);

// "[■] Name  : " and the name at (1,4): the name is not edited on these screens.
void printNameLine();
