// Text from outside (a record, a command line, a data text) on its way to a
// screen, a log or a file: control bytes become '?', so it can neither steer
// a terminal nor start a line of its own.
#pragma once

#include <string>
#include <string_view>

namespace board {

inline std::string printable(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

}  // namespace board
