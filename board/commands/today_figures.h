// Today's figures of a user file's boards, as board stats and who --watch
// show them: from the last calls, the user file and the boards serving it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board/commands/live_view.h"

namespace board {

struct TodayFigures {
    int calls = 0, newUsers = 0, failedLogins = 0, callersNow = 0;
    int64_t longestSeconds = 0;
    std::string words() const;  // "Today: 3 calls, 1 new user, 0 failed logins. Now: 2 callers, the longest 5m2s."
};

// Throws what reading the files throws.
TodayFigures todayFigures(const std::string &users, int recordSize, const std::vector<BoardNodes> &boards);

}  // namespace board
