#include "board/net/login.h"

#include <strings.h>

#include <cstring>
#include <vector>

#include "board/base/cp437.h"
#include "board/base/printable.h"
#include "record/user_record.h"

namespace board {
namespace {

constexpr int kTries = 3;

// A line typed at the login, echoed as typed or as stars.
std::string readLoginLine(Caller &caller, bool masked, size_t most) {
    std::string line;
    for (;;) {
        int b = caller.readByte(-1);
        if (b == '\r' || b == '\n') break;
        if (b == 8 || b == 0x7F) {
            if (!line.empty()) {
                line.pop_back();
                caller.write("\b \b");
            }
            continue;
        }
        if (b < 0x20 || line.size() >= most) continue;
        line += static_cast<char>(b);
        caller.write(masked ? std::string_view("*") : std::string_view(&line.back(), 1));
    }
    caller.write("\r\n");
    return line;
}

std::string trimmed(const std::string &s) {
    size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// The record whose name or alias is `name` (any case), not deleted; -1 for none.
// Read a block at a time under one shared lock each, looked at where it lies.
int findCaller(UserFile &users, const std::string &name, unsigned char *record) {
    if (name.empty()) return -1;
    const auto size = static_cast<size_t>(users.recordSize());
    int found = -1;
    users.scan([&](int index, const unsigned char *r) {
        if (loadLe32(r + field::settings.offset) & settingsBit::deleted) return true;
        for (TextField f : {field::name, field::alias}) {
            const char *text = reinterpret_cast<const char *>(r + f.offset);
            if (strcasecmp(trimmed(std::string(text, strnlen(text, f.size))).c_str(), name.c_str()) == 0) {
                std::memcpy(record, r, size);
                found = index;
                return false;
            }
        }
        return true;
    });
    return found;
}

// Three tries at name and password; the record's index, or -1 to hang up.
}  // namespace

int logIn(Caller &caller, Charset charset, UserFile &users, LoginGuard &guard, EventLog &log,
          const std::string &address) {
    for (int attempt = 0; attempt < kTries; ++attempt) {
        caller.write("\r\nName: ");
        std::string typed = trimmed(readLoginLine(caller, false, 35));
        caller.write("Password: ");
        std::string password = readLoginLine(caller, true, 15);
        // The name in the line's own character set, compared with the
        // record's CP437 and logged in UTF-8: one form each, never raw.
        std::string name, shown = typed;
        if (charset == Charset::Cp437) {
            name = typed;
            shown = cp437Text(typed);
        } else if (!fromUtf8(typed, name)) {
            name.clear();  // a character no record can hold: nobody's name
        }
        unsigned char record[kMaxRecordSize] = {};
        int index = findCaller(users, name, record);
        bool ok = false;
        if (index >= 0) {
            UserRecord copy{};
            std::memcpy(copy.bytes, record, static_cast<size_t>(users.recordSize()));
            char stored[20];
            copyText(copy, field::password, stored, sizeof stored);
            ok = !password.empty() && password == stored;
        }
        if (ok) return index;
        // The name tried and where from; never the password.
        log.write(1, "login failed from " + address + " as \"" + printable(shown) + "\"");
        guard.failed(address);
        if (guard.refused(address)) {
            caller.write("Too many failed logins from your address: try again later.\r\n");
            return -1;
        }
        caller.write("Wrong name or password.\r\n");
    }
    caller.write("Goodbye.\r\n");
    log.write(1, "login from " + address + " given up after " + std::to_string(kTries) + " tries");
    return -1;
}

}  // namespace board
