// A moment as a sysop types it, one reading for every command that takes a
// date or a time: a record's dates (and so the filter's), and how far back
// --as-of and undo --since look.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace board {

// today, today+Nd, today-Nd: the days from today; none when `text` is not
// one of them (it may start with "today" and still not be: why says so).
bool isTodayWord(const std::string &text);
std::optional<long> todayOffset(const std::string &text);
// YYYY-MM-DD as its numbers, digits where digits go; the calendar is the
// caller's to check (a record may hold a date outside it).
bool isoDateWord(const std::string &text, int &year, int &month, int &day);

// The moment `text` names, in seconds since the epoch: YYYY-MM-DD, today,
// today-Nd (the start of that day, local time), YYYY-MM-DD HH:MM (local
// time) or Nh (N hours before `now`). None, with `why` said, otherwise.
std::optional<int64_t> momentWord(const std::string &text, int64_t now, std::string &why);
// A moment as the answers say it: "2027-01-03 12:00:00 local time (+0100)".
std::string momentText(int64_t moment);

}  // namespace board
