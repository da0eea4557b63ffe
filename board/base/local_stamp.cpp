/*
 * Formats a count of seconds through localtime_r and strftime; a result that does not fit 64 bytes
 * comes back empty.
 */
#include "board/base/local_stamp.h"

#include <ctime>

namespace board {

std::string localStamp(int64_t seconds, const char *format) {
    char text[64];
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&t, &local);
    const size_t n = std::strftime(text, sizeof text, format, &local);
    return std::string(text, n);
}

}  // namespace board
