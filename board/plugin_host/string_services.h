// The string and number routines the host lends its plug-ins.
#pragma once

#include <cstdarg>
#include <string>

#include "host/host_api.h"

namespace board {

// Fills the table's string and number members.
void fillStringServices(HostServices &services);

// Decimal text to 32 bits as the standard conversion reads it (blanks, a
// sign, digits up to the first other character); wraps instead of overflowing.
int32_t decimalToInt32(const char *text);

// printf-style formatting into a string of whatever length it takes.
std::string formatText(const char *format, va_list values);

}  // namespace board
