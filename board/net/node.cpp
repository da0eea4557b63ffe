/*
 * Takes one accepted connection through a whole call. The steps build on each other: negotiation,
 * then the character set, which decides how a typed name is decoded, then the guard, the login,
 * and last the host that runs a plugin and the prompt for the record found. A caller who leaves
 * surfaces as CallerGone from whatever step was reading or writing, and runNode() catches it in
 * one place. The result is 0 for a call that ended in an ordinary way, refusals included, and 1
 * for an error.
 */
#include "board/net/node.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <vector>

#include "board/base/cp437.h"
#include "board/base/event_log.h"
#include "board/plugin_host/host.h"
#include "board/net/login_guard.h"
#include "board/base/printable.h"
#include "board/net/telnet_line.h"
#include "board/store/user_store.h"
#include "record/user_record.h"

namespace board {
namespace {

constexpr int kTries = 3;

// A line typed at the login, echoed as typed or as stars.
std::string readLoginLine(TelnetCaller &caller, bool masked, size_t most) {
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
        // Control bytes, and anything beyond `most` bytes, are dropped without an echo, so the
        // screen shows just what was kept.
        if (b < 0x20 || line.size() >= most) continue;
        line += static_cast<char>(b);
        caller.write(masked ? std::string_view("*") : std::string_view(&line.back(), 1));
    }
    caller.write("\r\n");
    return line;
}

std::string trimmed(const std::string &s) {
    // With "  Ann " a is 2 and b is 4, giving three characters from 2. A string of spaces alone
    // has no first match and comes back empty.
    size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// The record whose name or alias is `name` (any case), not deleted; -1 for none.
// Read a block at a time under one shared lock each, looked at where it lies.
int findCaller(UserFile &users, const std::string &name, unsigned char *record) {
    // A blank alias trims to an empty string too, so without this an empty name would match the
    // first record that has one.
    if (name.empty()) return -1;
    constexpr int kBlock = 256;
    const int count = users.count();
    const auto size = static_cast<size_t>(users.recordSize());
    std::vector<unsigned char> block(kBlock * size);
    for (int first = 0; first < count;) {
        // May bring fewer records than asked for, so `first` moves on by what came; nothing at all
        // ends the search.
        int got = users.loadBlock(first, kBlock, block.data());
        if (got <= 0) break;
        for (int k = 0; k < got; ++k) {
            const unsigned char *r = block.data() + static_cast<size_t>(k) * size;
            if (loadLe32(r + field::settings.offset) & settingsBit::deleted) continue;
            for (TextField f : {field::name, field::alias}) {
                const char *text = reinterpret_cast<const char *>(r + f.offset);
                // strnlen stops at the field's size, since a text that fills its field has no
                // terminator within it.
                if (strcasecmp(trimmed(std::string(text, strnlen(text, f.size))).c_str(), name.c_str()) == 0) {
                    std::memcpy(record, r, size);
                    return first + k;
                }
            }
        }
        first += got;
    }
    return -1;
}

// Three tries at name and password; the record's index, or -1 to hang up.
int logIn(TelnetCaller &caller, Charset charset, UserFile &users, LoginGuard &guard, EventLog &log,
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
            // A record with an empty password can't be entered: an empty entry fails before the
            // comparison. Unlike the name, the password must match in case.
            ok = !password.empty() && password == stored;
        }
        if (ok) return index;
        // The name tried and where from; never the password.
        log.write(1, "login failed from " + address + " as \"" + printable(shown) + "\"");
        // Recorded before the guard is asked, so this very failure counts towards the refusal.
        guard.failed(address);
        if (guard.refused(address)) {
            caller.write("Too many failed logins from your address: try again later.\r\n");
            return -1;
        }
        // The same words for an unknown name and a wrong password, so the answer doesn't tell
        // which names exist.
        caller.write("Wrong name or password.\r\n");
    }
    caller.write("Goodbye.\r\n");
    log.write(1, "login from " + address + " given up after " + std::to_string(kTries) + " tries");
    return -1;
}

}  // namespace

// Asks the terminal where its cursor stands after the two bytes of one UTF-8 letter. From column 1
// a UTF-8 terminal ends in column 2 and a CP437 one in column 3. A terminal that doesn't answer
// within a second leaves the column at 0 and is taken for CP437.
Charset detectCharset(TelnetCaller &caller) {
    // A glyph that is one cell in UTF-8 and two in CP437, then where is the cursor?
    caller.write("\r\xC3\xA9\x1b[6n");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    std::string reply;
    int column = 0;
    while (column == 0) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        // Also keeps a negative wait from reaching readByte(), where it would mean no timeout of
        // its own.
        if (left <= 0) break;
        int b = caller.readByte(static_cast<int>(left));
        if (b < 0) break;
        // An escape starts the reply afresh, so keys typed before it don't spoil it.
        if (b == 0x1B) reply.clear();
        reply += static_cast<char>(b);
        if (b == 'R' && reply.size() > 3 && reply[1] == '[') {
            size_t semi = reply.find(';');
            // The reply is ESC [ row ; column R: for "[12;2R" after the escape, atoi reads "2R"
            // from behind the semicolon and gives 2.
            if (semi != std::string::npos) column = std::atoi(reply.c_str() + semi + 1);
        }
        if (reply.size() > 16) reply.clear();
    }
    // Wipes the test letter, whichever way it was shown.
    caller.write("\r\x1b[K");
    return column == 2 ? Charset::Utf8 : Charset::Cp437;
}

int runNode(int socket, const NodeSettings &s) {
    // The caller and the log stand outside the try, so the handlers below can still use them.
    TelnetCaller caller(socket);
    EventLog log(s.logPath);
    log.setTag("node " + std::to_string(s.node) + ": ");
    try {
        caller.setIdleLimit(s.loginIdle, "\r\nNo login in time: goodbye.\r\n");
        caller.negotiate();
        Charset charset = detectCharset(caller);
        LoginGuard guard(s.loginGuardPath);
        // Asked before the user file is opened, so a refused address gets no try at a password.
        if (guard.refused(s.address)) {
            caller.write("Too many failed logins from your address: try again later.\r\n");
            log.write(1, "caller from " + s.address + " refused: too many failed logins");
            return 0;
        }
        UserFile users(s.usersPath, s.recordSize);
        caller.write("\r\nQuorvane BBS, node " + std::to_string(s.node) + ".\r\n");
        int index = logIn(caller, charset, users, guard, log, s.address);
        if (index < 0) return 0;
        // From here on the prompt's limit and farewell replace the login's.
        caller.setIdleLimit(s.promptIdle, "\r\nIdle too long: goodbye.\r\n");

        UserRecord who{};
        users.load(index, who.bytes);
        char name[40];
        copyText(who, field::name, name, sizeof name);
        Journal journal(s.journalPath);
        UserStore store(users, journal, &log, Actor{printable(cp437Text(name)), s.node});
        HostSettings hs;
        hs.pluginFolder = s.pluginFolder;
        hs.messagesPath = s.messagesPath;
        hs.charset = charset;
        hs.operatorIndex = index;
        hs.dateOrder = s.dateOrder;
        const int sysop = s.sysopLevel, cosysop = s.cosysopLevel;
        // Works out the role from the record bytes handed in at each call, not from `who`. The
        // higher level is tested first: with 100 for sysop and 50 for co-sysop, level 70 fails the
        // first test and is a CoSysop. The two levels are captured by value.
        hs.roleOf = [sysop, cosysop](const unsigned char *live) {
            int level = loadLe16(live + field::level.offset);
            return level >= sysop ? CallerRole::Sysop : level >= cosysop ? CallerRole::CoSysop : CallerRole::Caller;
        };
        Host host(hs, caller, store, log);
        log.write(1,
                  printable(cp437Text(name)) + " logged in from " + s.address +
                      (charset == Charset::Utf8 ? " (UTF-8)" : " (CP437)"));
        host.runPlugin("RAVLOKEY");
        host.prompt();
        host.flush();
        log.write(1, printable(cp437Text(name)) + " logged off");
    } catch (const CallerGone &e) {
        log.write(1, std::string("caller gone: ") + e.what());
    } catch (const std::exception &e) {
        log.write(2, std::string("node ended by an error: ") + e.what());
        // The line may be what failed, so a throw from this last message is swallowed and the node
        // still returns 1.
        try {
            caller.write("\r\nThe board has a problem; please call again later.\r\n");
        } catch (const std::exception &) {}
        return 1;
    }
    return 0;
}

}  // namespace board
