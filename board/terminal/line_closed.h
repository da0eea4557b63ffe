// Whether a caller's line is closed for good: the far end gone and nothing
// it sent still waiting to be read.
#pragma once

namespace board {

// A line whose far end closed still counts as open while bytes it sent
// before closing are unread: the caller's last keys (an Enter that stores
// an edit) are theirs to have acted on.
bool lineClosedAndDrained(int fd);

}  // namespace board
