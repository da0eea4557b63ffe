// A moment as local time in a strftime format: the log's stamps, the
// listings' times, the names of kept bytes and the messages' dates.
#pragma once

#include <cstdint>
#include <string>

namespace board {

std::string localStamp(int64_t seconds, const char *format);

}  // namespace board
