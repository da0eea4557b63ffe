// Key codes as host_get_key hands them over, by name: the editor's tables
// and the tests both spell keys this way.
#pragma once

// Ctrl and a letter: codes 1 to 26 (Ctrl-A is 1).
constexpr int ctrl(char letter) { return letter - 'A' + 1; }

inline constexpr int kEnter = 13;
inline constexpr int kBackspace = 8;
inline constexpr int kEscape = 27;
// The key that leaves a screen (keys are upper-cased before they are matched).
inline constexpr int kQuit = 'Q';
