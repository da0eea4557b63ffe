// The login every network caller goes through, whatever their line: a name
// (or alias) and a password, three tries, each try counted by the guard
// before it is answered. Telnet asks at the prompts (logIn); SSH answers
// its client's authentication requests with the same desk.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "board/base/cp437.h"
#include "board/base/event_log.h"
#include "board/base/address.h"
#include "board/door/block_list.h"
#include "board/door/login_guard.h"
#include "board/store/user_file.h"
#include "board/terminal/caller.h"

namespace board {

constexpr int kLoginTries = 3;

class LoginDesk {
  public:
    // `deadline`: the login's, from the connection; no try waits past it.
    LoginDesk(UserFile &users, LoginGuard &guard, EventLog &log, Address from,
              std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

    // Busy: the name's turns are taken up to the deadline (a spray of tries
    // at it): refused before the compare, counting nothing. Gone: the caller
    // hung up, the login's time ran out or the node was told to stop while
    // the try waited for its turn. Blocked: the name (or the record's name
    // or alias) is on the block list (logged).
    // NeedsCode: the password was right and the record has a second factor,
    // but no code was asked for (SSH asks for it after: tryCode).
    // WrongBeforeCode: the same record's password was wrong (counted and
    // logged): the line asks for a code all the same and refuses after it,
    // so that no answer tells a password right from a wrong one.
    enum class Answer { In, Wrong, Refused, GuardDown, Busy, Gone, Blocked, NeedsCode, WrongBeforeCode };

    // At the connection: Refused or GuardDown when no login may be tried
    // from this address now (logged).
    Answer admit();
    // One try: `name` as the caller's line gave it (decoded by `charset`),
    // the password as typed. The try waits for its name's turn first (one
    // every 2 s for a name and its alias alike), then the password is
    // compared, right or wrong, so an early hang-up learns nothing. In:
    // `index` is the caller's record. Wrong: counted and logged. `gone`,
    // asked while the turn is waited for, says the caller hung up (or the
    // node was told to stop).
    // For a record with a second factor (second_factor.h), `askCode` asks
    // the caller for a code after the password, right or wrong, and the
    // try is In only when both are right; `noCode` hears as soon as it is
    // known that none is asked.
    Answer tryPassword(const std::string &name, Charset charset, const std::string &password, int &index,
                       const std::function<bool()> &gone = nullptr,
                       const std::function<std::string()> &askCode = nullptr,
                       const std::function<void()> &noCode = nullptr);
    // The code for record `index` after NeedsCode: In, or Wrong (a failed
    // try, as a wrong password is).
    Answer tryCode(int index, const std::string &code);
    // Whether record `index` has a second factor.
    bool hasSecond(int index);
    // The record whose name or alias is `name` (UTF-8, any case), not
    // deleted; -1 for none. Reads the whole file whatever the name.
    int holderOf(const std::string &name);
    // The caller used up their tries (logged).
    void gaveUp();
    // Whether record `index` (or the name typed, `typedUtf8`) may not log in
    // here: the block list's names (logged when so).
    bool nameBlocked(int index, const std::string &typedUtf8);

    const Address &from() const { return from_; }
    LoginGuard &guard() { return guard_; }
    // Whether `name`'s record (UTF-8) is at or above the level whose users
    // log in over SSH with a key only (--sysop-keys-only).
    bool keysOnly(const std::string &name);
    void keysOnlyFrom(int level) { keysOnlyLevel_ = level; }
    // Hears each failed try (a wrong password or code): the day's count.
    void onFailure(std::function<void()> failed) { failed_ = std::move(failed); }
    // Whether a caller may apply as a new user (NEW at the login).
    bool newUsersOpen() const { return newUsersOpen_; }
    void openToNewUsers() { newUsersOpen_ = true; }
    EventLog &log() { return log_; }

  private:
    UserFile &users_;
    LoginGuard &guard_;
    EventLog &log_;
    Address from_;
    std::chrono::steady_clock::time_point deadline_;
    BlockWatch blocks_;
    bool newUsersOpen_ = false;
    int keysOnlyLevel_ = 0;  // 0: passwords are taken from everyone
    std::function<void()> failed_;
};

// Asks for the name and password on the line; the caller's record index, or
// -1 to hang up (told why on the line). With `newUsersOpen`, a caller who
// types NEW at "Name:" gets kApplies: they apply (application.h).
constexpr int kApplies = -2;
int logIn(Caller &caller, Charset charset, LoginDesk &desk, bool newUsersOpen = false);

// A line typed at the login, echoed as typed or as stars, of `most` bytes
// at most (more are not taken). With `end`, the echo's last part (the line's
// end) is left there, to go out with what the board says next.
std::string readLoginLine(Caller &caller, bool masked, size_t most, std::string *end = nullptr);
std::string trimmed(const std::string &s);

// What a caller hears when the guard refuses them, or cannot work, or the
// name's turns are all taken.
extern const char kGuardDown[], kTooMany[], kNameBusy[], kNameBlocked[];

}  // namespace board
