// A demo user file for trying the editor out.
#pragma once

#include <string>

namespace board {

// `count` records of `recordSize` bytes: record 0 the sysop (ANSI), then
// varied users: names, aliases, cities, levels, flags, dates, settings.
std::string makeDemoUsers(int count, int recordSize);

}  // namespace board
