#include "board/commands/today_figures.h"

#include <algorithm>
#include <ctime>

#include "board/door/call_log.h"
#include "board/store/user_file.h"
#include "board/users/user_values.h"

namespace board {

namespace {

int64_t midnight(int64_t now) {
    const time_t at = static_cast<time_t>(now);
    tm local{};
    localtime_r(&at, &local);
    local.tm_hour = local.tm_min = local.tm_sec = 0;
    local.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&local));
}

std::string counted(int n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string TodayFigures::words() const {
    std::string text = "Today: " + counted(calls, "call", "calls") + ", " + counted(newUsers, "new user", "new users") +
        ", " + counted(failedLogins, "failed login", "failed logins") +
        ". Now: " + counted(callersNow, "caller", "callers");
    if (callersNow)
        text +=
            ", the longest " + std::to_string(longestSeconds / 60) + "m" + std::to_string(longestSeconds % 60) + "s";
    return text + ".";
}

TodayFigures todayFigures(const std::string &users, int recordSize, const std::vector<BoardNodes> &boards) {
    TodayFigures f;
    const int64_t now = std::time(nullptr);
    const CallLog::Reading r = CallLog(users).read(now);
    f.failedLogins = r.failedToday;
    const int64_t since = midnight(now);
    for (const CallRow &c : r.calls) f.calls += c.began >= since;
    UserFile file(users, recordSize, UserFile::Shape::Checked, UserFile::Access::ReadOnly);
    const RecordField &first = *userFieldNamed("firstLoginDate");
    const long day = today();
    file.scan([&](int, const unsigned char *record) {
        f.newUsers += dayNumber(record + first.offset) == day;
        return true;
    });
    for (const BoardNodes &b : boards)
        for (const NodeRow &row : b.answer.rows) {
            if (row.place == NodePlace::Login) continue;
            ++f.callersNow;
            f.longestSeconds = std::max(f.longestSeconds, now - row.since);
        }
    return f;
}

}  // namespace board
