#include "board/net/network_line.h"

#include <csignal>

namespace board {
namespace {

volatile std::sig_atomic_t stopAsked = 0;

}  // namespace

void requestLineStop() { stopAsked = 1; }
bool lineStopAsked() { return stopAsked != 0; }

}  // namespace board
