// The login every network caller goes through, whatever their line: name
// (or alias) and password, three tries, each failure counted by the guard.
#pragma once

#include <string>

#include "board/base/cp437.h"
#include "board/base/event_log.h"
#include "board/net/address.h"
#include "board/net/login_guard.h"
#include "board/store/user_file.h"
#include "board/terminal/caller.h"

namespace board {

// The caller's record index, or -1 to hang up (told why on the line).
// `charset` is the line's: typed names are decoded by it first.
int logIn(Caller &caller, Charset charset, UserFile &users, LoginGuard &guard, EventLog &log, const Address &from);

// What a caller hears when the guard refuses them, or cannot work.
extern const char kGuardDown[], kTooMany[];

}  // namespace board
