// A caller who is not yet a member applies (with --new-users open): a name,
// an alias if they like, a password twice and a city, each refused with a
// word of why, and they may leave at any question (nothing is stored). The
// record is added through the one store path under the lock every adder
// takes, so two applicants never get one name; the sysop hears of it in the
// log and the message file, and the caller is logged in at the new-user
// level.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "board/base/cp437.h"
#include "board/base/side_file.h"

namespace board {

class Caller;
class LoginDesk;
class UserFile;
class Journal;
class EventLog;

struct NewUserRules {
    bool open = false;
    int level = 10;
    uint32_t flags = 0;
    int passwordMin = 6;
    int perAddress = 1;  // a day, from one address
    int perHour = 20;  // the whole board's
    std::chrono::seconds deadline{300};  // from NEW
};

struct Applicant {
    Caller &line;
    // Ends the call at a time whatever the caller sends (the line's).
    std::function<void(std::chrono::steady_clock::time_point, const std::string &farewell)> endAt;
    Charset charset;
    LoginDesk &desk;
    UserFile &users;
    Journal &journal;
    EventLog &log;
    SidePath messages;
    int node;
};

// The new member's record index, logged in; -1 when they left, or were
// refused (told why).
int applyAsNewUser(Applicant &a, const NewUserRules &rules);

// Why `name` (UTF-8 as typed, `cp437` as the record would hold it) cannot
// be a new user's, or empty: too short or long, controls, NEW or SYSOP.
std::string newNameRefusal(const std::string &cp437, size_t most);

}  // namespace board
