// The hot-key launcher: stays resident and starts the editor on Alt-E.
#pragma once

#include <cstdint>

int launcherMain(int argc, char **argv);

// 1 when the key was Alt-E and the editor has run; 0 for every other key.
int handleHotKey(uint16_t key);
