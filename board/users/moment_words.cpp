/*
 * Turns a date or time as typed into seconds since the epoch. momentWord() tries the shapes in
 * turn: the today words, hours back from `now`, then a written date with or without a time. The
 * day forms go through localMoment() to mktime, while hours are subtracted directly.
 */
#include "board/users/moment_words.h"

#include <charconv>
#include <cctype>
#include <ctime>

#include "board/base/local_stamp.h"

namespace board {
namespace {

bool digitsAt(const std::string &text, size_t at, size_t n, int &out) {
    const char *from = text.data() + at;
    auto [end, error] = std::from_chars(from, from + n, out);
    // from_chars would take a minus sign, so the first byte must be a digit as well. The caller
    // has already checked that `n` bytes lie at `at`.
    return error == std::errc() && end == from + n && std::isdigit(static_cast<unsigned char>(*from));
}

bool inCalendar(int y, int m, int d) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12 || d < 1) return false;
    // 2000 is a leap year by the last test, 1900 is not.
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= days[m - 1] + (m == 2 && leap);
}

// Local time of a civil date and time of day; mktime settles summer time.
int64_t localMoment(int y, int m, int d, int hour, int minute) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = m - 1;
    t.tm_mday = d;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&t));
}

}  // namespace

bool isTodayWord(const std::string &text) { return text.rfind("today", 0) == 0; }

std::optional<long> todayOffset(const std::string &text) {
    if (!isTodayWord(text)) return std::nullopt;
    const std::string rest = text.substr(5);
    if (rest.empty()) return 0;
    long n = 0;
    if (rest.size() < 3 || (rest[0] != '+' && rest[0] != '-') || rest.back() != 'd') return std::nullopt;
    auto [end, error] = std::from_chars(rest.data() + 1, rest.data() + rest.size() - 1, n);
    // The upper limit keeps the offset within int for momentWord()'s cast, and n < 0 refuses a
    // second sign, as in today--3d.
    if (error != std::errc() || end != rest.data() + rest.size() - 1 || n < 0 || n > 100000) return std::nullopt;
    return rest[0] == '+' ? n : -n;
}

bool isoDateWord(const std::string &text, int &year, int &month, int &day) {
    return text.size() == 10 && text[4] == '-' && text[7] == '-' && digitsAt(text, 0, 4, year) &&
        digitsAt(text, 5, 2, month) && digitsAt(text, 8, 2, day);
}

std::optional<int64_t> momentWord(const std::string &text, int64_t now, std::string &why) {
    // Set before anything is read, so it means something only when nothing is returned.
    why = "takes YYYY-MM-DD, YYYY-MM-DD HH:MM (local time), today, today-Nd or Nh (hours ago), not \"" + text + "\"";
    int y = 0, m = 0, d = 0;
    if (isTodayWord(text)) {
        const auto offset = todayOffset(text);
        if (!offset) return std::nullopt;
        const std::time_t t = static_cast<std::time_t>(now);
        std::tm local{};
        localtime_r(&t, &local);
        // mktime carries days outside the month: on 3 March of a common year, today-5d asks for
        // day -2, which is 26 February. Counting days instead of seconds keeps the result at
        // midnight when the clocks change in between.
        return localMoment(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday + static_cast<int>(*offset), 0, 0);
    }
    if (text.size() >= 2 && text.back() == 'h') {
        long hours = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size() - 1, hours);
        if (error != std::errc() || end != text.data() + text.size() - 1 || !std::isdigit(text[0]) ||
            hours > 24L * 366 * 100)
            return std::nullopt;
        // 48h gives `now` less 172800 seconds.
        return now - static_cast<int64_t>(hours) * 3600;
    }
    int hour = 0, minute = 0;
    const bool timed = text.size() == 16 && text[10] == ' ' && text[13] == ':';
    if (!isoDateWord(timed ? text.substr(0, 10) : text, y, m, d) ||
        (timed && (!digitsAt(text, 11, 2, hour) || !digitsAt(text, 14, 2, minute) || hour > 23 || minute > 59)))
        return std::nullopt;
    // 2023-02-29 gets this far, since its digits are all in place, and is refused here.
    if (!inCalendar(y, m, d) || y < 1970) {
        why = "takes a date in the calendar, not \"" + text + "\"";
        return std::nullopt;
    }
    return localMoment(y, m, d, hour, minute);
}

std::string momentText(int64_t moment) { return localStamp(moment, "%Y-%m-%d %H:%M:%S local time (%z)"); }

}  // namespace board
