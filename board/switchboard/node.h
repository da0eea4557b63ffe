// One node of the board: a network caller, whatever their line, on a
// connection of their own in a process of their own. The line starts (its
// protocol's own opening), the character set is chosen by what the terminal
// shows, the caller logs in, and their record is the host's operator from
// then on, with the prompt their level allows.
#pragma once

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "board/base/side_file.h"
#include "board/base/address.h"
#include "board/door/application.h"
#include "board/terminal/terminal_writer.h"

namespace board {

class NetworkLine;
class Caller;

struct NodeSettings {
    int node = 1;
    Address address;  // the caller's, for the log and the login guard
    std::vector<AddressRange> trusted;  // never locked out nor capped
    std::string usersPath, pluginFolder, loginGuardPath;
    SidePath logPath, messagesPath, journalPath;
    int recordSize = 1024;
    int dateOrder = 0;
    int sysopLevel = 255;
    int cosysopLevel = 255;
    int cosysopNewUsers = 5;  // new records a co-sysop may store in one call
    std::chrono::milliseconds loginIdle{60000};  // the login's one deadline, from the connection
    std::chrono::milliseconds writeLimit{60000};  // a caller who takes no output this long is hung up
    std::chrono::milliseconds promptIdle{600000};
    std::set<std::string> editorLines;  // kinds of line the editor may be opened on; empty: all
    NewUserRules newUsers;
    int requireSecondLevel = 0;  // users at or above it without a second factor are plain callers; 0: off
    bool sysopKeysOnly = false;  // sysops log in over SSH with a key only
    bool guardEscalates = false;  // --guard-escalates
    std::chrono::seconds guardHour{3600};
};

// Serves the caller on `line` until they leave, hang up or the node is told
// to stop; returns the node's exit status.
int serveCaller(NetworkLine &line, const NodeSettings &settings);

// UTF-8 when the terminal shows a two-byte UTF-8 glyph as one cell (asked
// with a cursor position report); CP437, the BBS way, otherwise or when no
// answer comes within a second. What the caller typed meanwhile is kept
// for what reads next.
Charset detectCharset(NetworkLine &caller);

}  // namespace board
