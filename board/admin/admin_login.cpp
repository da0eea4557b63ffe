// The admin's door: a login as every line's (the guard's counting and
// pacing, the block list, the second factor), for co-sysops and sysops
// only; a session of its own at each; its logout.
#include <chrono>

#include "board/admin/admin_call.h"
#include "board/door/login.h"
#include "board/door/second_factor.h"
#include "board/users/user_values.h"

namespace board {

namespace {

// A missing key reads as an empty text, so callers test only for empty; a value of another type is
// a 400.
std::string text(const Json &body, const char *key) {
    auto it = body.find(key);
    if (it == body.end()) return "";
    if (!it->is_string()) throw AdminRefusal(400, std::string(key) + " is not a text");
    return it->get<std::string>();
}

// Why the record that logged in may not use the admin, or empty.
std::string notHere(const AdminCall &call, LoginDesk &desk, int index, const unsigned char *record,
                    const std::string &name) {
    // The level comes from the record just read. The two rules after it are off when their setting
    // is 0.
    const long level = numberOf(*userFieldNamed("level"), record);
    if (level < call.settings.cosysopLevel) return "only sysops and co-sysops use the admin";
    if (call.settings.keysOnlyLevel && desk.keysOnly(name))
        return "this board takes an SSH key from sysops, not a password";
    if (call.settings.requireSecondLevel && level >= call.settings.requireSecondLevel && !desk.hasSecond(index))
        return "enroll a second factor first (board totp enroll), then log in here";
    return "";
}

}  // namespace

HttpReply loginVerb(AdminCall &call) {
    const std::string name = text(call.body, "name"), password = text(call.body, "password");
    std::string code = text(call.body, "code");
    // Bounds the input before the guard or the file is touched: 64 bytes pass, 65 do not. The code
    // may be empty, as not every user has one.
    if (name.empty() || name.size() > 64 || password.size() > 64 || code.size() > 64)
        throw AdminRefusal(400, "give a name and a password");
    // As the editor stays shut: a sysop's second factor is never off by accident.
    if (auto why = secondFactorsUnusable(call.settings.users))
        throw AdminRefusal(503, "the second factors cannot be read: logins are shut until it is mended");
    UserFile &file = call.files.file;
    LoginGuard guard(call.settings.loginGuard, call.settings.trusted);
    if (call.settings.guardHour.count()) guard.escalateTo({call.settings.users, call.settings.guardHour});
    EventLog log(call.settings.log);
    // The deadline is 30 seconds ahead on the steady clock, which a change of the system's time
    // does not move.
    LoginDesk desk(file, guard, log, call.ask.caller, std::chrono::steady_clock::now() + std::chrono::seconds(30));
    if (call.settings.keysOnlyLevel) desk.keysOnlyFrom(call.settings.keysOnlyLevel);
    int index = -1;
    LoginDesk::Answer answer = desk.admit();
    // A caller turned away at admit never has the password tried. The code came with the request,
    // so the callback hands it over instead of prompting.
    if (answer != LoginDesk::Answer::Refused && answer != LoginDesk::Answer::GuardDown)
        answer = desk.tryPassword(name, Charset::Utf8, password, index, nullptr, [&] { return code; });
    switch (answer) {
    case LoginDesk::Answer::In: break;
    // These four share one status and one wording, so the reply does not reveal whether the name
    // exists, the password was right or a code was missing.
    case LoginDesk::Answer::Wrong:
    case LoginDesk::Answer::NeedsCode:
    case LoginDesk::Answer::WrongBeforeCode:
    case LoginDesk::Answer::Blocked: throw AdminRefusal(401, "Wrong name or password.");
    case LoginDesk::Answer::Refused:
    case LoginDesk::Answer::Busy: throw AdminRefusal(429, "too many tries: wait and try again");
    case LoginDesk::Answer::GuardDown:
    case LoginDesk::Answer::Gone: throw AdminRefusal(503, "logins are shut for now: the board's log says why");
    }
    unsigned char record[UserFile::kMaxRecordSize];
    if (!file.readRecord(index, record)) throw AdminRefusal(401, "Wrong name or password.");
    const std::string shown = valueText(*userFieldNamed("name"), record);
    // Asked only after the login succeeded, so the exact reason is told to someone who has proved
    // the password. No session has been opened yet.
    if (std::string why = notHere(call, desk, index, record, name); !why.empty()) {
        log.write(2, "admin: " + shown + " (user " + userCell(index) + ") refused: " + why);
        throw AdminRefusal(403, why);
    }
    AdminSessions &sessions = call.files.sessions;
    const AdminSessions::Opened opened = sessions.open(
        index, [&](int user) { return credentialsOf(call.settings, file, user); }, call.now);
    // Only the role shown is settled here: notHere has already turned away levels below the
    // co-sysop's.
    const bool sysop = numberOf(*userFieldNamed("level"), record) >= call.settings.sysopLevel;
    log.write(1, "admin: " + shown + " (user " + userCell(index) + ") logged in from " + call.ask.caller.text());
    HttpReply reply = jsonReply(
        {{"user", index + 1}, {"name", shown}, {"role", sysop ? "sysop" : "cosysop"}, {"token", opened.antiForgery}});
    // HttpOnly keeps the session token from the page's scripts, which get the separate
    // anti-forgery token in the body. Secure is added only over TLS, since browsers do not send
    // such a cookie over plain HTTP.
    reply.headers.emplace_back(
        "Set-Cookie",
        "board_admin=" + opened.token + "; HttpOnly; SameSite=Strict; Path=/" + (call.ask.tls ? "; Secure" : ""));
    return reply;
}

HttpReply logoutVerb(AdminCall &call) {
    call.files.sessions.close(call.sessionToken, call.now);
    EventLog(call.settings.log).write(1, "admin: " + call.name + " (user " + userCell(call.user) + ") logged out");
    HttpReply reply = jsonReply({{"done", true}});
    // Max-Age=0 makes the browser drop the cookie; the name and Path must equal those set at
    // login, or the old one stays.
    reply.headers.emplace_back("Set-Cookie", "board_admin=; HttpOnly; SameSite=Strict; Path=/; Max-Age=0");
    return reply;
}

}  // namespace board
