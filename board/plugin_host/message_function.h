// Menu function 27, a message to a user: the host's message screen, and
// the message appended whole (or not at all) to the message file.
#pragma once

#include <string>

namespace board {

class Host;

// Runs the message screen for the data text 1 /T="NAME" and saves the message.
void writeMessage(Host &host, const std::string &dataText);

// Reads the recipient from 1 /T="NAME"; false when the text is not in that form.
bool parseMessageData(const std::string &text, std::string &recipient);

}  // namespace board
