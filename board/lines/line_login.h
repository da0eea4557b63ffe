// What a line whose protocol logs its caller in (SSH's authentication)
// asks of the login: the node's login desk stands behind it, so a line
// holds no login of its own, and a test gives it one of its own.
#pragma once

#include <functional>
#include <string>

namespace board {

class EventLog;

// start()'s answer for a caller who applies as a new user.
constexpr int kLineApplies = -2;

class LineLogin {
  public:
    enum class Answer { In, Wrong, NeedsCode, WrongBeforeCode, Blocked, Refused, Gone };
    virtual ~LineLogin() = default;
    // At the first request to log in: In, or Refused with `tell` what the
    // caller is told.
    virtual Answer admit(std::string &tell) = 0;
    // A try of `password` for `name` (UTF-8, as the protocol gives them).
    // In: `index` is the caller's record; NeedsCode: right, and a second
    // factor's code is to follow; WrongBeforeCode: wrong (counted), and a
    // code is to be asked for all the same; Wrong: counted; Blocked: `tell` says it;
    // Refused: no more tries; Gone: the caller hung up (`gone`, asked while
    // the try waits its turn) or the login's time ran out.
    virtual Answer tryPassword(const std::string &name, const std::string &password, int &index,
                               const std::function<bool()> &gone, std::string &tell) = 0;
    // The code for record `index` after NeedsCode: true when it is right.
    virtual bool tryCode(int index, const std::string &code) = 0;
    virtual bool hasSecond(int index) = 0;
    // The record whose name or alias is `name`, or -1.
    virtual int holderOf(const std::string &name) = 0;
    // Whether record `index`, as `typed`, may not log in here; `tell` says it.
    virtual bool nameBlocked(int index, const std::string &typed, std::string &tell) = 0;
    // Whether `name` logs in here with a key only.
    virtual bool keysOnly(const std::string &name) = 0;
    virtual bool newUsersOpen() = 0;
    // The wrong tries that end a login, and the log's word when they did.
    virtual int tries() const = 0;
    virtual void gaveUp() = 0;
    virtual EventLog &log() = 0;
};

}  // namespace board
