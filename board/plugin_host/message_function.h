// Menu function 27, a message to a user: the host's message screen, and
// the message appended whole (or not at all) to the message file.
#pragma once

#include <string>
#include <vector>

#include "board/base/side_file.h"

namespace board {

class Host;

// One entry of the message file (texts in CP437, as the records hold them).
std::string messageEntry(const std::string &from, const std::string &to, const std::string &subject,
                         const std::vector<std::string> &lines);
// Appends `entry` whole or not at all; false with `error` (errno) and, for a
// message file that may not be used, `refusal`.
bool appendMessage(const SidePath &where, const std::string &entry, int &error, std::string &refusal);

// Reads the recipient from 1 /T="NAME"; false when the text is not in that form.
bool parseMessageData(const std::string &text, std::string &recipient);

}  // namespace board
