#include "board/switchboard/node.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <functional>
#include <cstring>
#include <utility>
#include <vector>

#include "board/base/cp437.h"
#include "board/base/event_log.h"
#include "board/plugin_host/host.h"
#include "board/door/login_guard.h"
#include "board/base/printable.h"
#include "board/terminal/console.h"
#include "board/lines/line_login.h"
#include "board/door/call_log.h"
#include "board/door/login.h"
#include "board/lines/network_line.h"
#include "board/switchboard/node_chat.h"
#include "board/switchboard/own_second_factor.h"
#include "board/switchboard/node_inbox.h"
#include "board/live/node_status.h"
#include "board/door/second_factor.h"
#include "board/store/membership.h"
#include "board/store/user_store.h"
#include "record/user_record.h"

namespace board {

namespace {

// How far `s` (from an ESC on) is a cursor position report, ESC [ row ; column R.
enum class Report { No, Partly, Whole };
Report positionReport(const std::string &s) {
    if (s.size() > 16) return Report::No;
    size_t i = 1;
    if (i == s.size()) return Report::Partly;
    if (s[i++] != '[') return Report::No;
    for (int part = 0; part < 2; ++part) {
        const size_t digits = i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
        if (i == s.size()) return Report::Partly;
        if (i == digits || s[i++] != (part == 0 ? ';' : 'R')) return Report::No;
    }
    return i == s.size() ? Report::Whole : Report::No;
}

}  // namespace

Charset detectCharset(NetworkLine &caller) {
    // A glyph that is one cell in UTF-8 and two in CP437, then where is the cursor?
    caller.write("\r\xC3\xA9\x1b[6n");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    // What the caller typed meanwhile (a name sent at connect, a fast
    // typist) is theirs: only the report is taken out, the rest read again.
    std::string typed, report;
    int column = 0;
    while (column == 0) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        int b = caller.readByte(static_cast<int>(left));
        if (b < 0) break;
        if (b == 0x1B) {
            typed += report;
            report.clear();
        }
        if (report.empty() && b != 0x1B) {
            typed += static_cast<char>(b);
            continue;
        }
        report += static_cast<char>(b);
        switch (positionReport(report)) {
        case Report::Partly: break;
        case Report::No:
            typed += report;
            report.clear();
            break;
        case Report::Whole:
            column = static_cast<int>(std::strtol(report.c_str() + report.find(';') + 1, nullptr, 10));
            break;
        }
    }
    if (column == 0) typed += report;
    caller.putBack(typed);
    caller.write("\r\x1b[K");
    return column == 2 ? Charset::Utf8 : Charset::Cp437;
}

namespace {

// A membership that ran out ends at the login, before the caller's level
// decides what they may do: told once (the date is cleared with it). An
// expiry that would leave the board without a sysop is not applied.
void expireAtLogin(NetworkLine &caller, UserStore &store, int index, int sysopLevel, EventLog &log) {
    UserFile &users = store.file();
    unsigned char now[kMaxRecordSize] = {}, after[kMaxRecordSize] = {};
    if (!users.readRecord(index, now) || !membershipEnded(now)) return;
    std::memcpy(after, now, sizeof now);
    endMembership(after);
    if (loadLe16(now + field::level.offset) >= sysopLevel && loadLe16(after + field::level.offset) < sysopLevel &&
        !anotherSysop(users, index, sysopLevel)) {
        log.write(2,
                  "the membership of user " + std::to_string(index + 1) +
                      " ran out, not ended: no other user is at the sysop's level");
        return;
    }
    const StoreReport r = store.update(index, now, after, "expiry");
    if (r.status == StoreStatus::Written) caller.write("\r\nYour membership has expired.\r\n");
}

// Whether a user whose level asks for a second factor came in without one
// (--require-second-factor-level; --sysop-keys-only off SSH): a plain
// caller then (logged; the caller is told above the prompt).
bool withoutSecondFactor(NetworkLine &caller, LoginDesk &desk, UserFile &users, int index, const NodeSettings &s,
                         EventLog &log) {
    unsigned char record[kMaxRecordSize] = {};
    if (!users.readRecord(index, record)) return false;
    const int level = loadLe16(record + field::level.offset);
    // A second-factor file that cannot be used shuts the editor for every
    // caller until it is mended: damage never switches a sysop's factor off.
    if (level >= std::min(s.sysopLevel, s.cosysopLevel))
        if (auto why = secondFactorsUnusable(s.usersPath)) {
            log.write(2,
                      "user " + std::to_string(index + 1) + " let in as a plain caller: " + printable(*why) + ": " +
                          kSecondFactorsMend);
            return true;
        }
    const bool asked = (s.requireSecondLevel > 0 && level >= s.requireSecondLevel) ||
        (s.sysopKeysOnly && level >= s.sysopLevel && std::string(caller.kind()) != "ssh");
    if (!asked || desk.hasSecond(index)) return false;
    log.write(1, "user " + std::to_string(index + 1) + " let in as a plain caller: no second factor");
    return true;
}

// The login desk as a line that logs its caller in (SSH) asks for it.
class DeskForLine final : public LineLogin {
  public:
    explicit DeskForLine(LoginDesk &desk) : desk_(desk) {}
    Answer admit(std::string &tell) override {
        switch (desk_.admit()) {
        case LoginDesk::Answer::In: return Answer::In;
        case LoginDesk::Answer::Refused: tell = kTooMany; return Answer::Refused;
        default: tell = kGuardDown; return Answer::Refused;
        }
    }
    Answer tryPassword(const std::string &name, const std::string &password, int &index,
                       const std::function<bool()> &gone, std::string &tell) override {
        switch (desk_.tryPassword(name, Charset::Utf8, password, index, gone)) {
        case LoginDesk::Answer::In: return Answer::In;
        case LoginDesk::Answer::NeedsCode: return Answer::NeedsCode;
        case LoginDesk::Answer::WrongBeforeCode: return Answer::WrongBeforeCode;
        case LoginDesk::Answer::Wrong: return Answer::Wrong;
        case LoginDesk::Answer::Blocked: tell = kNameBlocked; return Answer::Blocked;
        case LoginDesk::Answer::Gone: return Answer::Gone;
        case LoginDesk::Answer::Refused:
        case LoginDesk::Answer::GuardDown:
        case LoginDesk::Answer::Busy: break;
        }
        return Answer::Refused;
    }
    bool tryCode(int index, const std::string &code) override {
        return desk_.tryCode(index, code) == LoginDesk::Answer::In;
    }
    bool hasSecond(int index) override { return desk_.hasSecond(index); }
    int holderOf(const std::string &name) override { return desk_.holderOf(name); }
    bool nameBlocked(int index, const std::string &typed, std::string &tell) override {
        if (!desk_.nameBlocked(index, typed)) return false;
        tell = kNameBlocked;
        return true;
    }
    bool keysOnly(const std::string &name) override { return desk_.keysOnly(name); }
    bool newUsersOpen() override { return desk_.newUsersOpen(); }
    int tries() const override { return kLoginTries; }
    void gaveUp() override { desk_.gaveUp(); }
    EventLog &log() override { return desk_.log(); }

  private:
    LoginDesk &desk_;
};

// The caller's line as the host writes it, mirrored to a sysop who watches
// (board watch): the same bytes, after the whole screen sent again at the
// start, so the watcher's screen is the caller's. A watcher who cannot
// take them at once, or is gone, is let go; the caller is told either way.
class WatchedCaller final : public Caller {
  public:
    WatchedCaller(Caller &line, bool cp437, EventLog &log, std::function<std::pair<int, int>()> size)
        : line_(line), cp437_(cp437), log_(log), size_(std::move(size)) {}
    std::function<void()> repaint;  // the host's whole screen, to both

    int readByte(int timeoutMs) override {
        for (;;) {
            attach();
            chat();
            // A status line taken while an escape sequence was read waits no longer.
            if (!status_.empty()) return kNotice;
            const int b = line_.readByte(timeoutMs);
            if (b != kNotice) return b;
            // A watch or a chat wakes the wait, at the prompt or in the
            // editor: taken here, it leaves the host's screen as it was, and
            // the wait goes on unless the sysop's lines wait for the prompt
            // or a status line waits for the host.
            for (std::string &s : line_.takeStatus()) status_.push_back(std::move(s));
            if (!status_.empty()) return kNotice;
            if (!waking_) continue;
            std::vector<std::string> notices = line_.takeNotices();
            std::erase(notices, std::string(kChatAsked));
            held_.insert(held_.end(), notices.begin(), notices.end());
            if (!held_.empty()) return kNotice;
        }
    }
    void write(std::string_view bytes) override {
        line_.write(bytes);
        const int watcher = nodeWatcher();
        if (watcher < 0 || bytes.empty()) return;
        if (::send(watcher, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL) !=
            static_cast<ssize_t>(bytes.size()))
            dropNodeWatcher();
    }
    bool hungUp() override { return line_.hungUp(); }
    void wakeForNotices(bool on) override {
        waking_ = on;
        line_.wakeForNotices(on);
    }
    std::vector<std::string> takeNotices() override {
        std::vector<std::string> notices = std::move(held_);
        held_.clear();
        for (std::string &n : line_.takeNotices()) notices.push_back(std::move(n));
        std::erase(notices, std::string(kChatAsked));
        attach();
        return notices;
    }
    std::vector<std::string> takeStatus() override {
        std::vector<std::string> lines = std::exchange(status_, {});
        for (std::string &s : line_.takeStatus()) lines.push_back(std::move(s));
        return lines;
    }

  private:
    // A new watcher gets the whole screen first.
    void attach() {
        unsigned generation = 0;
        const int watcher = nodeWatcher(generation);
        if (watcher < 0 || generation == seen_) return;
        seen_ = generation;
        int buffer = 256 * 1024;  // a screen's worth and more: the caller never waits on the watcher
        ::setsockopt(watcher, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
        if (repaint) repaint();
    }

    // A chat the sysop asked for, run here, wherever the caller was: put
    // back as it was after, the editor's screen drawn again whole.
    void chat() {
        const int fd = takeNodeChat();
        if (fd < 0) return;
        log_.write(1, "chat with the sysop begun");
        line_.wakeForNotices(false);  // the sysop's lines wait until the chat is over
        try {
            const auto [columns, rows] = size_();
            runChat(line_, cp437_, fd, columns, rows);
        } catch (...) {
            ::close(fd);
            log_.write(1, "chat with the sysop ended: the caller is gone");
            throw;
        }
        ::close(fd);
        line_.wakeForNotices(waking_);
        log_.write(1, "chat with the sysop ended");
        if (repaint) repaint();
    }

    Caller &line_;
    bool cp437_;
    EventLog &log_;
    std::function<std::pair<int, int>()> size_;  // the caller's terminal, as the node knows it
    unsigned seen_ = 0;
    bool waking_ = false;
    std::vector<std::string> held_;  // the sysop's lines taken while looking for a chat
    std::vector<std::string> status_;  // status lines taken while looking, not yet the host's
};

// The caller at record `index`, logged in, at the host's prompt (the
// editor's key theirs when their level and line allow it) until they leave.
void serveLoggedIn(NetworkLine &caller, const NodeSettings &s, UserFile &users, LoginDesk &desk, int index,
                   Charset charset, EventLog &log) {
    const std::string address = s.address.text();
    const Actor who = actorOf(users, index, s.node);
    nodeLoggedIn(toCp437(who.who));
    Journal journal(s.journalPath);
    UserStore store(users, journal, &log, who);
    expireAtLogin(caller, store, index, s.sysopLevel, log);
    HostSettings hs;
    hs.pluginFolder = s.pluginFolder;
    hs.messagesPath = s.messagesPath;
    hs.charset = charset;
    hs.operatorIndex = index;
    hs.dateOrder = s.dateOrder;
    // Where the editor may not be opened (a line in the clear), the
    // sysop too is a plain caller.
    const bool withoutSecond = withoutSecondFactor(caller, desk, users, index, s, log);
    const bool lineOffersEditor = s.editorLines.empty() || s.editorLines.count(caller.kind()) > 0;
    const bool editorHere = lineOffersEditor && !withoutSecond;
    const int sysop = editorHere ? s.sysopLevel : 1 << 30, cosysop = editorHere ? s.cosysopLevel : 1 << 30;
    hs.cosysopNewUsers = s.cosysopNewUsers;
    hs.roleOf = [sysop, cosysop](const unsigned char *live) {
        // A caller deleted meanwhile keeps the prompt, nothing more.
        if (loadLe32(live + field::settings.offset) & settingsBit::deleted) return CallerRole::Caller;
        int level = loadLe16(live + field::level.offset);
        return level >= sysop ? CallerRole::Sysop : level >= cosysop ? CallerRole::CoSysop : CallerRole::Caller;
    };
    hs.running = [](const std::string &plugin, bool restricted) {
        nodeAt(plugin != "RAVLO" ? NodePlace::Prompt : restricted ? NodePlace::RestrictedEditor : NodePlace::Editor);
    };
    hs.screenTooSmall = [&caller] {
        const auto [columns, rows] = caller.terminalSize();
        return terminalTooSmall(columns, rows);
    };
    WatchedCaller watched(caller, charset == Charset::Cp437, log, [&caller] { return caller.terminalSize(); });
    hs.newSecondFactor = [&watched, &caller, charset, &users, index, &log] {
        return replaceOwnSecondFactor(watched, caller.kind(), charset, users, index, log);
    };
    Host host(hs, watched, store, log);
    watched.repaint = [&host] { host.repaint(); };
    log.write(1,
              who.who + " logged in from " + address + " by " + caller.kind() +
                  (charset == Charset::Utf8 ? " (UTF-8)" : " (CP437)"));
    host.runPlugin("RAVLOKEY");
    if (withoutSecond) host.say("\x01The editor needs a second factor: ask the sysop to enroll one.\x07\n");
    // A sysop is told why their key is missing, not left to wonder.
    unsigned char own[UserFile::kMaxRecordSize];
    if (!lineOffersEditor && users.readRecord(index, own) && loadLe16(own + field::level.offset) >= s.cosysopLevel)
        host.say(std::string("\x01The editor is not offered on ") + caller.kind() + " here.\x07\n");
    host.prompt();
    host.flush();
    log.write(1, who.who + " logged off");
}

}  // namespace

// The call's row in the last calls: opened at the login, completed as the
// call ends, or written whole for one that never logged in. The log's own
// trouble is logged and never ends a call.
struct CallEntry {
    CallLog calls;
    const NodeSettings &s;
    const char *line;
    EventLog &log;
    uint64_t id = 0;
    std::string how = "hung-up";
    int64_t began = std::time(nullptr);  // the connection's, for both kinds of row

    CallEntry(const NodeSettings &s, const char *line, EventLog &log)
        : calls(s.usersPath), s(s), line(line), log(log) {}
    CallEntry(const CallEntry &) = delete;
    CallEntry &operator=(const CallEntry &) = delete;
    CallRow row(const std::string &name) const {
        CallRow r;
        r.began = began;
        r.node = s.node;
        r.pid = static_cast<int>(::getpid());
        r.line = line;
        r.address = s.address.text();
        r.name = name;
        return r;
    }
    void loggedIn(const std::string &name) {
        try {
            id = calls.begin(row(name));
        } catch (const std::exception &e) {
            log.write(2, std::string("the call is not in the last calls: ") + e.what());
        }
    }
    void failedLogin() {
        try {
            calls.countFailure(std::time(nullptr));
        } catch (const std::exception &e) {
            log.write(2, std::string("a failed login is not counted in the last calls: ") + e.what());
        }
    }
    ~CallEntry() {
        try {
            if (id) {
                calls.end(id, how, std::time(nullptr));
            } else {
                CallRow r = row("");
                r.ended = std::time(nullptr);
                r.how = how;
                calls.refused(r);
            }
        } catch (const std::exception &e) {
            log.write(2, std::string("the call's end is not in the last calls: ") + e.what());
        }
    }
};

// How a call that ended on `gone` reads in the last calls.
std::string howItEnded(const CallerGone &gone) {
    if (kickedBySysop()) return "kicked";
    if (nodeStopAsked()) return "board-stopped";
    const std::string why = gone.what();
    if (why == "no login in time" || why == "the caller was idle too long") return "timed-out";
    return "hung-up";
}

int serveCaller(NetworkLine &caller, const NodeSettings &s) {
    EventLog log(s.logPath);
    log.setTag("node " + std::to_string(s.node) + ": ");
    const std::string address = s.address.text();
    std::optional<Charset> shownIn;  // once known
    CallEntry call(s, caller.kind(), log);
    try {
        // One deadline for the whole login, whatever the caller sends: a drip
        // of bytes cannot hold the node.
        const auto loginDeadline = std::chrono::steady_clock::now() + s.loginIdle;
        caller.setIdleLimit(s.loginIdle, "\r\nNo login in time: goodbye.\r\n");
        caller.setDeadline(loginDeadline, "\r\nNo login in time: goodbye.\r\n");
        UserFile users(s.usersPath, s.recordSize);
        LoginGuard guard(s.loginGuardPath, s.trusted);
        if (s.guardEscalates) guard.escalateTo({s.usersPath, s.guardHour});
        LoginDesk desk(users, guard, log, s.address, loginDeadline);
        if (s.newUsers.open) desk.openToNewUsers();
        if (s.sysopKeysOnly) desk.keysOnlyFrom(s.sysopLevel);
        desk.onFailure([&call] { call.failedLogin(); });
        DeskForLine lineLogin(desk);
        std::optional<int> loggedIn = caller.start(lineLogin);
        if (loggedIn == kLineApplies) loggedIn = kApplies;
        const Charset charset = caller.charset() ? *caller.charset() : detectCharset(caller);
        shownIn = charset;
        int index = loggedIn.value_or(-1);
        if (!loggedIn) {
            const LoginDesk::Answer admitted = desk.admit();
            if (admitted == LoginDesk::Answer::Refused || admitted == LoginDesk::Answer::GuardDown) {
                call.how = "refused-by-the-guard";
                caller.write(admitted == LoginDesk::Answer::Refused ? kTooMany : kGuardDown);
                return 0;
            }
        }
        caller.write("\r\nQuorvane BBS, node " + std::to_string(s.node) + ".\r\n");
        if (!loggedIn) index = logIn(caller, charset, desk, s.newUsers.open);
        if (index == kApplies) {
            Journal applications(s.journalPath);
            auto endAt = [&caller](std::chrono::steady_clock::time_point at, const std::string &farewell) {
                caller.setDeadline(at, farewell);
            };
            Applicant applicant{caller, endAt, charset, desk, users, applications, log, s.messagesPath, s.node};
            index = applyAsNewUser(applicant, s.newUsers);
        }
        if (index < 0) {
            call.how = "not-logged-in";
            return 0;
        }
        caller.setDeadline(std::chrono::steady_clock::time_point::max(), "");
        caller.setIdleLimit(s.promptIdle, "\r\nIdle too long: goodbye.\r\n");

        call.loggedIn(actorOf(users, index, s.node).who);
        serveLoggedIn(caller, s, users, desk, index, charset, log);
        call.how = "logged-off";
    } catch (const CallerGone &e) {
        call.how = howItEnded(e);
        if (kickedBySysop()) {
            // The sysop's reason in the caller's own character set, as the
            // sysop's lines are: text from outside never reaches a terminal raw.
            const std::string why = kickReason();
            const std::string reason = why.empty() ? std::string()
                : shownIn == Charset::Cp437        ? printableCp437(toCp437(why)) + "\r\n"
                                                   : printable(why) + "\r\n";
            try {
                caller.write("\r\n\r\nThe sysop has ended your call.\r\n" + reason);
            } catch (const std::exception &) {}
        } else if (nodeStopAsked()) {
            // Told on a line of its own before the line closes.
            try {
                caller.write("\r\n\r\nThe board is shutting down. Goodbye.\r\n");
            } catch (const std::exception &) {}
        }
        log.write(1, "caller gone: " + printable(e.what()));  // an SSH error may quote the client
    } catch (const std::exception &e) {
        call.how = "ended-by-an-error";
        log.write(2, std::string("node ended by an error: ") + e.what());
        try {
            caller.write("\r\nThe board has a problem; please call again later.\r\n");
        } catch (const std::exception &) {}
        return 1;
    }
    return 0;
}

}  // namespace board
