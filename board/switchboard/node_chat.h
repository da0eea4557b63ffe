// A chat between the sysop and the caller on a node (board chat): both see
// one screen, the top half the sysop's lines as they type them, the bottom
// half the caller's; Esc alone on either side ends it (an arrow key's
// sequence does not).
#pragma once

#include "board/terminal/caller.h"

namespace board {

// Runs the chat on `line` (a CP437 caller with `cp437`, a terminal of
// `columns` x `rows` as the node knows it) and the sysop's socket `fd`
// until either side ends it, or the sysop's socket closes. Throws
// CallerGone when the caller hangs up.
void runChat(Caller &line, bool cp437, int fd, int columns, int rows);

}  // namespace board
