// A socket the board cannot listen on (a port taken, a path too long): the
// listener's and the live desk's, said by board serve in one line.
#pragma once

#include <stdexcept>

namespace board {

struct ListenError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace board
