// A caller replacing their own second factor, from the prompt (F): the
// present factor's code asked again, the new secret shown on their own
// screen, live only once its first code is given. Over SSH and the
// browser only: telnet carries the secret in the clear.
#pragma once

#include <string>

#include "board/base/cp437.h"
#include "board/base/event_log.h"
#include "board/store/user_file.h"
#include "board/terminal/caller.h"

namespace board {

// Runs it on `line` for record `index` (whose line is of kind `kind`);
// what the caller is told at the prompt after.
std::string replaceOwnSecondFactor(Caller &line, const char *kind, Charset charset, const UserFile &users, int index,
                                   EventLog &log);

}  // namespace board
