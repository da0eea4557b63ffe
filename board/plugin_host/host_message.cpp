// The message function's entry, as the host runs it for a plug-in: the
// subject and text asked for at the caller's line, then the entry stored
// (message_function.h).
#include <cstring>

#include "board/base/cp437.h"
#include "board/base/printable.h"
#include "board/plugin_host/host.h"
#include "board/plugin_host/message_function.h"

namespace board {

// The prompts run in order at the caller's console, and appendMessage comes last, so each early
// return leaves the message file untouched.
void Host::writeMessage(const std::string &dataText) {
    Host &host = *this;
    std::string recipient;
    if (!parseMessageData(dataText, recipient)) {
        host.log(2, "message function: cannot read the data text \"" + printable(cp437Text(dataText)) + "\"");
        host.notice("The message function cannot read its data text; nothing stored.");
        return;
    }
    if (recipient.empty()) {
        host.notice("This user has no name: a message needs one to be addressed to.");
        return;
    }
    host.say("\x0c\x07Message to \x06" + recipient + "\x07 from \x06" + host.callerName() + "\n\n\x07Subject: ");
    // One byte more than the 60 passed to input, leaving room for the ending zero; the
    // 75-character line below has 76 for the same reason.
    char subject[61];
    host.input(subject, 60, HOST_INPUT_FREE);
    host.say(
        "\n\n\x07"
        "Enter the text; an empty line ends it.\n");
    std::vector<std::string> lines;
    // The hundredth line ends the entry by itself, with no empty line needed; what was typed so
    // far is kept.
    while (lines.size() < 100) {
        host.say("\x03> \x07");
        char line[76];
        host.input(line, 75, HOST_INPUT_FREE);
        host.say("\n");
        // Tested after the newline is printed and before the line is stored, so the empty line
        // that ends the text never becomes part of it.
        if (line[0] == 0) break;
        lines.emplace_back(line);
    }
    // Only an entry with neither subject nor text is dropped: a subject alone, or text without a
    // subject, still goes on to be stored.
    if (subject[0] == 0 && lines.empty()) {
        host.say("\x01Message not sent.\x07\n");
        host.notice("Nothing to send.");
        return;
    }
    const std::string entry = messageEntry(host.callerName(), recipient, subject, lines);

    // On failure a non-empty refusal gives the reason; when it is empty, error holds the system's
    // error number.
    int error = 0;
    std::string refusal;
    const bool saved = appendMessage(host.settings().messagesPath, entry, error, refusal);
    if (saved) {
        bool logged = host.eventLog().write(
            1, "message from " + cp437Text(host.callerName()) + " to " + cp437Text(recipient) + " saved");
        host.tell("Message saved.", logged);
    } else {
        bool logged = host.eventLog().write(
            2,
            "message to " + cp437Text(recipient) + " NOT saved: " +
                (refusal.empty() ? host.settings().messagesPath.path + ": " + std::strerror(error) : refusal));
        // The caller hears no server path.
        host.tell(refusal.empty() ? std::string("Message NOT saved: ") + std::strerror(error) + "."
                                  : std::string("Message NOT saved: the message file may not be used."),
                  logged);
    }
}

}  // namespace board
