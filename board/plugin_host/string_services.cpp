/*
 * Supplies the table's text and number routines and the formatter behind the host's print and log
 * services. Copying, searching and measuring go straight to the C library, while number reading,
 * upper-casing and shifting are coded here, so that locale and overflow cannot change their
 * results.
 */
#include "board/plugin_host/string_services.h"

#include <charconv>

#include <cctype>
#include <cstdio>
#include <cstring>

namespace board {

int32_t decimalToInt32(const char *text) {
    while (*text == ' ' || *text == '\t') ++text;
    bool negative = false;
    if (*text == '-' || *text == '+') negative = *text++ == '-';
    // Unsigned, because signed overflow is undefined: "4294967295" wraps to -1. Text without
    // digits gives 0.
    uint32_t value = 0;
    while (*text >= '0' && *text <= '9') value = value * 10u + static_cast<uint32_t>(*text++ - '0');
    return static_cast<int32_t>(negative ? 0u - value : value);
}

std::string formatText(const char *format, va_list values) {
    // A bare number (the search prints one per record) skips the formatter.
    if (format[0] == '%' && format[1] == 'd' && format[2] == 0) {
        // The longest int, -2147483648, takes 11 characters, so the conversion cannot run out of
        // room. It writes no terminator, hence the string built from two ends.
        char digits[16];
        auto end = std::to_chars(digits, digits + sizeof digits, va_arg(values, int)).ptr;
        return std::string(digits, end);
    }
    char small[512];
    va_list copy;
    // Formatting uses up an argument list; the copy keeps the original fresh for a second pass.
    va_copy(copy, values);
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return {};
    // The count leaves out the terminator: 511 characters still fit, 512 need the second pass.
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    std::string s(static_cast<size_t>(n), '\0');
    std::vsnprintf(s.data(), s.size() + 1, format, values);
    return s;
}

namespace {
char *copyText(char *d, const char *s) { return std::strcpy(d, s); }
char *copyBounded(char *d, const char *s, size_t n) { return std::strncpy(d, s, n); }
const char *findText(const char *t, const char *p) { return std::strstr(t, p); }
const char *findChar(const char *t, int c) { return std::strchr(t, c); }
size_t textLength(const char *t) { return std::strlen(t); }
int upper(int c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }
char *upperText(char *t) {
    for (char *p = t; *p; ++p) *p = static_cast<char>(upper(static_cast<unsigned char>(*p)));
    return t;
}
// Keeps the low 16 bits: "40000" gives -25536.
int16_t toInt16(const char *t) { return static_cast<int16_t>(static_cast<uint16_t>(decimalToInt32(t))); }
int32_t toInt32(const char *t) { return decimalToInt32(t); }
int format(char *b, size_t n, const char *f, va_list v) { return std::vsnprintf(b, n, f, v); }
// C++ leaves shifts by a negative count or by 32 and more undefined; here they give 0.
uint32_t shiftLeft(uint32_t v, int bits) { return (bits < 0 || bits > 31) ? 0u : v << bits; }
}  // namespace

void fillStringServices(HostServices &s) {
    s.host_strcpy = copyText;
    s.host_strncpy = copyBounded;
    s.host_strstr = findText;
    s.host_strchr = findChar;
    s.host_strlen = textLength;
    s.host_toupper = upper;
    s.host_strupr = upperText;
    s.host_atoi = toInt16;
    s.host_atol = toInt32;
    s.host_vsnprintf = format;
    s.host_shl32 = shiftLeft;
}

}  // namespace board
