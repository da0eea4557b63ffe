#include "board/door/login.h"

#include <strings.h>

#include <climits>
#include <ctime>
#include <cstring>
#include <thread>
#include <vector>

#include "board/base/cp437.h"
#include "board/base/printable.h"
#include "board/door/second_factor.h"
#include "record/user_record.h"

namespace board {

std::string readLoginLine(Caller &caller, bool masked, size_t most, std::string *end) {
    // What came at once is echoed at once: one write for a packet's bytes,
    // not a write (and a wakeup of the caller's end) for each.
    std::string line, echo;
    for (;;) {
        int b = caller.readByte(0);
        if (b == -1) {
            if (!echo.empty()) caller.write(echo);
            echo.clear();
            b = caller.readByte(-1);
        }
        if (b == '\r' || b == '\n') break;
        if (b == 8 || b == 0x7F) {
            if (!line.empty()) {
                line.pop_back();
                echo += "\b \b";
            }
            continue;
        }
        if (b < 0x20 || line.size() >= most) continue;
        line += static_cast<char>(b);
        echo += masked ? '*' : line.back();
    }
    if (end) {
        *end = echo + "\r\n";
    } else {
        caller.write(echo + "\r\n");
    }
    return line;
}

std::string trimmed(const std::string &s) {
    size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

namespace {

// The first record whose name or alias is `name` (any case), not deleted;
// -1 for none. The whole file is read whatever the name, so that a name
// that exists and one that does not cost the same (no one learns which
// names exist from how long a wrong answer takes).
// `deletedOne` hears whether a deleted record holds the name (a user's name
// all the same, for the log).
int findCaller(UserFile &users, const std::string &name, unsigned char *record, bool *deletedOne = nullptr) {
    const auto size = static_cast<size_t>(users.recordSize());
    int found = -1;
    users.scan([&](int index, const unsigned char *r) {
        if (found >= 0 || name.empty()) return true;
        const bool deleted = loadLe32(r + field::settings.offset) & settingsBit::deleted;
        if (deleted && (!deletedOne || *deletedOne)) return true;
        for (TextField f : {field::name, field::alias}) {
            const char *text = reinterpret_cast<const char *>(r + f.offset);
            if (strcasecmp(trimmed(std::string(text, strnlen(text, f.size))).c_str(), name.c_str()) == 0) {
                if (deleted) {
                    *deletedOne = true;
                    return true;
                }
                std::memcpy(record, r, size);
                found = index;
                return true;
            }
        }
        return true;
    });
    return found;
}

// The same comparison whether the bytes differ early or late, or there is no user.
bool samePassword(const std::string &typed, const char *stored) {
    const size_t length = std::strlen(stored);
    unsigned diff = typed.size() != length;
    for (size_t i = 0; i < 16; ++i) {
        const unsigned char a = i < typed.size() ? static_cast<unsigned char>(typed[i]) : 0;
        const unsigned char b = i < length ? static_cast<unsigned char>(stored[i]) : 0;
        diff |= a ^ b;
    }
    return diff == 0 && !typed.empty();
}

}  // namespace

const char kGuardDown[] = "Logins are not possible right now.\r\n";
const char kTooMany[] = "Too many failed logins from your address: try again later.\r\n";
const char kNameBusy[] = "Too many logins for that name at once: try again later.\r\n";
const char kNameBlocked[] = "This name cannot log in here.\r\n";

LoginDesk::LoginDesk(UserFile &users, LoginGuard &guard, EventLog &log, Address from,
                     std::chrono::steady_clock::time_point deadline)
    : users_(users), guard_(guard), log_(log), from_(from), deadline_(deadline), blocks_(users.path(), &log) {}

bool LoginDesk::nameBlocked(int index, const std::string &typedUtf8) {
    const BlockList &list = blocks_.now();
    if (list.entries.empty()) return false;
    const int64_t now = std::time(nullptr);
    std::vector<std::string> names{typedUtf8};
    unsigned char record[kMaxRecordSize] = {};
    if (index >= 0 && users_.readRecord(index, record)) {
        for (TextField f : {field::name, field::alias}) {
            const char *text = reinterpret_cast<const char *>(record + f.offset);
            names.push_back(cp437Text(trimmed(std::string(text, strnlen(text, f.size)))));
        }
    }
    for (const std::string &name : names)
        if (list.blocksName(name, now)) {
            log_.write(
                1, "login from " + from_.text() + " as \"" + printable(typedUtf8) + "\" refused: the name is blocked");
            return true;
        }
    return false;
}

LoginDesk::Answer LoginDesk::admit() {
    const std::string address = from_.text();
    switch (guard_.admit(from_)) {
    case LoginGuard::Verdict::Allowed: return Answer::In;
    case LoginGuard::Verdict::Refused: {
        long long notLogged = 0;
        if (guard_.logRefusal(from_, notLogged))
            log_.write(1,
                       "caller from " + address + " refused: too many failed logins" +
                           (notLogged ? " (and " + std::to_string(notLogged) + " more in the last minutes)" : ""));
        return Answer::Refused;
    }
    case LoginGuard::Verdict::Unavailable:
    case LoginGuard::Verdict::NoTurn: break;  // no turn is asked for here
    }
    log_.write(2, "caller from " + address + " refused: the login guard cannot use " + guard_.path());
    return Answer::GuardDown;
}

int LoginDesk::holderOf(const std::string &utf8) {
    std::string name;
    if (!fromUtf8(utf8, name)) name.clear();
    unsigned char record[kMaxRecordSize] = {};
    return findCaller(users_, trimmed(name), record);
}

namespace {

std::string recordName(const unsigned char *record) {
    const char *text = reinterpret_cast<const char *>(record + field::name.offset);
    return std::string(text, strnlen(text, field::name.size));
}

}  // namespace

bool LoginDesk::keysOnly(const std::string &name) {
    if (keysOnlyLevel_ <= 0) return false;
    const int index = holderOf(name);
    unsigned char record[kMaxRecordSize] = {};
    return index >= 0 && users_.readRecord(index, record) && loadLe16(record + field::level.offset) >= keysOnlyLevel_;
}

bool LoginDesk::hasSecond(int index) {
    unsigned char record[kMaxRecordSize] = {};
    return index >= 0 && users_.readRecord(index, record) && hasSecondFactor(users_.path(), index, recordName(record));
}

LoginDesk::Answer LoginDesk::tryCode(int index, const std::string &code) {
    unsigned char record[kMaxRecordSize] = {};
    if (index >= 0 && users_.readRecord(index, record) &&
        takeCode(users_.path(), index, recordName(record), code) == CodeVerdict::Taken) {
        guard_.takeBack(from_);
        return Answer::In;
    }
    guard_.failed(from_);
    if (failed_) failed_();
    log_.write(
        1,
        "login failed from " + from_.text() + " as \"" + printable(cp437Text(recordName(record))) + "\": a wrong code");
    return Answer::Wrong;
}

LoginDesk::Answer LoginDesk::tryPassword(const std::string &given, Charset charset, const std::string &password,
                                         int &index, const std::function<bool()> &gone,
                                         const std::function<std::string()> &askCode,
                                         const std::function<void()> &noCode) {
    const std::string address = from_.text();
    const std::string typed = trimmed(given);
    // The name in the line's own character set, compared with the record's
    // CP437 and logged in UTF-8: one form each, never raw.
    std::string name, shown = typed;
    if (charset == Charset::Cp437) {
        name = typed;
        shown = cp437Text(typed);
    } else if (!fromUtf8(typed, name)) {
        name.clear();  // a character no record can hold: nobody's name
    }
    // The record first (the whole file read whatever the name): a name and
    // its alias share one turn.
    unsigned char record[kMaxRecordSize] = {};
    bool deletedOne = false;
    index = findCaller(users_, name, record, &deletedOne);
    if (nameBlocked(index, shown)) {
        index = -1;
        return Answer::Blocked;
    }
    // A code asked for after every password, right or wrong: the prompt
    // never tells which the password was.
    const bool second = index >= 0 && hasSecondFactor(users_.path(), index, recordName(record));
    std::string code;
    if (second && askCode)
        code = askCode();
    else if (noCode)
        noCode();
    // Counted as a failure before the password is looked at, taken back
    // when it matches: parallel guesses all count.
    using Clock = std::chrono::steady_clock;
    const int64_t nowMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const int64_t latest = deadline_ == Clock::time_point::max()
        ? INT64_MAX
        : nowMs + std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    std::chrono::milliseconds turn{0};
    switch (guard_.beginTry(from_, index >= 0 ? "#" + std::to_string(index) : name, latest, turn)) {
    case LoginGuard::Verdict::Allowed: break;
    case LoginGuard::Verdict::Refused:
        log_.write(1, "login from " + address + " refused: too many failed logins");
        return Answer::Refused;
    case LoginGuard::Verdict::Unavailable:
        log_.write(2, "login from " + address + " refused: the login guard cannot use " + guard_.path());
        return Answer::GuardDown;
    case LoginGuard::Verdict::NoTurn:
        log_.write(1, "login from " + address + " refused: the name's turns are taken until the login's deadline");
        return Answer::Busy;
    }
    // The name's turn, before the compare: guessing stays slow for
    // everyone, and no wait outlives the login.
    for (const auto until = Clock::now() + turn; Clock::now() < until;) {
        if (Clock::now() >= deadline_ || (gone && gone())) {
            guard_.takeBack(from_);
            index = -1;
            return Answer::Gone;
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(until - Clock::now(), std::chrono::milliseconds(50)));
    }
    UserRecord copy{};
    std::memcpy(copy.bytes, record, static_cast<size_t>(users_.recordSize()));
    char stored[20] = "\x01no such user";  // compared all the same
    if (index >= 0) copyText(copy, field::password, stored, sizeof stored);
    // A UTF-8 line's password in the record's CP437, as its name is.
    std::string typedPassword = password;
    if (charset == Charset::Utf8 && !fromUtf8(password, typedPassword)) typedPassword = password;
    if (samePassword(typedPassword, stored) && index >= 0) {
        if (!second) {
            guard_.takeBack(from_);
            return Answer::In;
        }
        if (!askCode) return Answer::NeedsCode;  // the try stays counted until the code comes
        if (takeCode(users_.path(), index, recordName(record), code) == CodeVerdict::Taken) {
            guard_.takeBack(from_);
            return Answer::In;
        }
    }
    const bool known = index >= 0 || deletedOne;
    const bool codeToFollow = second && !askCode;
    index = -1;
    guard_.failed(from_);
    if (failed_) failed_();
    // Where from, and the name tried when it is a user's: a name that is
    // nobody's is often a password typed a line early, never logged. The
    // log says which factor failed; the caller is never told.
    log_.write(
        1,
        "login failed from " + address + " as " + (known ? "\"" + printable(shown) + "\"" : "an unknown name") +
            (second ? (askCode && samePassword(typedPassword, stored) ? ": a wrong code" : ": a wrong password") : ""));
    return codeToFollow ? Answer::WrongBeforeCode : Answer::Wrong;
}

void LoginDesk::gaveUp() {
    log_.write(1, "login from " + from_.text() + " given up after " + std::to_string(kLoginTries) + " tries");
}

int logIn(Caller &caller, Charset charset, LoginDesk &desk, bool newUsersOpen) {
    for (int attempt = 0; attempt < kLoginTries; ++attempt) {
        caller.write(newUsersOpen && attempt == 0 ? "\r\nNew here? Type NEW as your name.\r\nName: " : "\r\nName: ");
        std::string typed = readLoginLine(caller, false, 35);
        if (newUsersOpen && strcasecmp(trimmed(typed).c_str(), "NEW") == 0) return kApplies;
        caller.write("Password: ");
        // The password's line end goes out with what comes next: the code's
        // prompt in one write, one round trip less for the caller's end.
        std::string end;
        std::string password = readLoginLine(caller, true, 15, &end);
        auto ended = [&] {
            if (!end.empty()) caller.write(end);
            end.clear();
        };
        int index = -1;
        auto code = [&] {
            caller.write(end + "Code: ");
            end.clear();
            return trimmed(readLoginLine(caller, false, 16));
        };
        const auto answer = desk.tryPassword(
            typed, charset, password, index, [&] { return caller.hungUp(); }, code, ended);
        ended();
        switch (answer) {
        case LoginDesk::Answer::In: return index;
        case LoginDesk::Answer::Refused: caller.write(kTooMany); return -1;
        case LoginDesk::Answer::GuardDown: caller.write(kGuardDown); return -1;
        case LoginDesk::Answer::Busy: caller.write(kNameBusy); return -1;
        case LoginDesk::Answer::Blocked: caller.write(kNameBlocked); return -1;
        case LoginDesk::Answer::NeedsCode:
        case LoginDesk::Answer::WrongBeforeCode: return -1;  // never with a code asked for
        case LoginDesk::Answer::Gone: caller.readByte(0); return -1;  // the line's own ending: deadline, stop, hang-up
        case LoginDesk::Answer::Wrong: caller.write("Wrong name or password.\r\n"); break;
        }
    }
    caller.write("Goodbye.\r\n");
    desk.gaveUp();
    return -1;
}

}  // namespace board
