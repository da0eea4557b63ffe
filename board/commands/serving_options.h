// What board serve and board telnet share: the options every serving
// command takes beside its own lines, and the console's among them.
#pragma once

#include <set>
#include <span>
#include <string>
#include <vector>

#include "board/base/option_row.h"

namespace board {

// The rows, after each command's own; the console board shows the first
// four (the files beside the user file, the plug-ins, the date order) too.
std::span<const OptionRow> servingOptions();
// board serve's: each kind of line's, its own, then the serving commands'.
std::vector<OptionRow> serveOptions();
std::span<const OptionRow> consoleAndServingOptions();

// Why a start of serve or telnet with these words would refuse their values
// (empty when it would not); their lines may be left out. In board-lines
// alone (serve_run.cpp).
[[gnu::weak]] std::string servingValuesRefusal(const std::string &command, const std::vector<std::string> &words);

}  // namespace board
