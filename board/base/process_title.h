// What ps and top show for this process. Every user of the machine may
// read a process's command line, so a title never holds a caller's name or
// address: "board: node 3 ssh editor", "board: listening (4 nodes)".
#pragma once

#include <string>

namespace board {

// At the start of main, before anything reads the environment: the strings
// of argv and of the environment become the title's room (both are copied
// elsewhere first, so argv and getenv go on working), so that a title is
// whole however short the command line was.
void keepProcessTitleRoom(int argc, char **argv);
// The title from now on (cut to the room there is); also the short name
// top shows by default.
void setProcessTitle(const std::string &title);

}  // namespace board
