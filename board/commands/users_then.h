// --as-of TIME for the commands that read users: the file as it was then,
// rebuilt in memory (never on a disk: it holds the passwords) and opened as
// a user file of its own, so that list, show and export read it as they read
// the file itself.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "board/base/side_file.h"
#include "board/store/user_file.h"
#include "board/store/users_as_of.h"

namespace board {

struct UsersThen {
    int64_t moment = 0;
    UsersAsOf then;
    std::unique_ptr<UserFile> file;  // the records then, read only
    int fd = -1;  // the memory they are in
    UsersThen() = default;
    UsersThen(const UsersThen &) = delete;
    UsersThen &operator=(const UsersThen &) = delete;
    ~UsersThen();
};

// The users at the moment `word` names, said on `err` as "COMMAND: ..." when
// it cannot be (a word no moment, a moment before the journal reaches).
// Opened as `file` (their bytes then let go) when `asFile`.
std::unique_ptr<UsersThen> usersThen(const std::string &word, const UserFile &now, const SidePath &journal,
                                     const char *command, bool asFile, std::ostream &err);
// "as of MOMENT: N entries since; the journal reaches back to T"
std::string asOfLine(const UsersThen &then);

}  // namespace board
