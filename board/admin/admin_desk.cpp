// The admin's routes, one row each, and what every request passes first:
// its body read as JSON, its session, and for a change the session's
// anti-forgery token and the admin's own Origin.
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string_view>

#include "board/admin/admin_call.h"
#include "board/base/event_log.h"
#include "board/base/printable.h"
#include "board/door/second_factor.h"
#include "board/door/secret_bytes.h"
#include "board/users/user_values.h"

namespace board {

namespace {

// `session`: needs one; `changes`: needs the anti-forgery token and our
// Origin too. A pattern's # is a number.
struct AdminRoute {
    const char *method;
    const char *pattern;
    bool session, changes;
    AdminVerb run;
};

// The same path may stand in several rows, one for each method. A row with `changes` needs
// `session` as well, because the token and Origin are checked inside sessionOf.
constexpr AdminRoute kRoutes[] = {
    {"POST", "/api/login", false, false, loginVerb},
    {"POST", "/api/logout", true, true, logoutVerb},
    {"GET", "/api/fields", true, false, fieldsVerb},
    {"GET", "/api/users", true, false, usersVerb},
    {"POST", "/api/users", true, true, addUserVerb},
    {"GET", "/api/users/#", true, false, userVerb},
    {"PATCH", "/api/users/#", true, true, patchUserVerb},
    {"GET", "/api/users/#/history", true, false, historyVerb},
    {"POST", "/api/undo", true, true, undoVerb},
    {"GET", "/api/who", true, false, whoVerb},
    {"POST", "/api/kick", true, true, kickVerb},
    {"POST", "/api/say", true, true, sayVerb},
    {"GET", "/api/pending", true, false, pendingVerb},
    {"POST", "/api/validate", true, true, validateVerb},
    {"GET", "/api/blocks", true, false, blocksVerb},
    {"POST", "/api/blocks", true, true, addBlockVerb},
    {"DELETE", "/api/blocks/#", true, true, removeBlockVerb},
    {"GET", "/api/logins", true, false, loginsVerb},
    {"POST", "/api/logins/unlock", true, true, unlockVerb},
};

// Whether `path` fits `pattern`, its # read into `number`.
bool fits(std::string_view pattern, std::string_view path, long &number) {
    const size_t hash = pattern.find('#');
    if (hash == std::string_view::npos) return pattern == path;
    // Equal beginnings also prove that the path has at least `hash` characters, so the reads and
    // the substr below stay inside it.
    if (path.substr(0, hash) != pattern.substr(0, hash)) return false;
    size_t end = hash;
    long n = 0;
    // Nine digits at most keep n within 999999999, which fits even a 32-bit long. A tenth digit is
    // left over and fails the comparison with the pattern's rest.
    while (end < path.size() && path[end] >= '0' && path[end] <= '9' && end - hash < 9)
        n = n * 10 + (path[end++] - '0');
    if (end == hash || n < 1) return false;
    // Set before the rest is compared, so it can change on a path that does not fit:
    // "/api/users/12/history" leaves 12 here from "/api/users/#". It counts only once true is
    // returned.
    number = n;
    return path.substr(end) == pattern.substr(hash + 1);
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "a+b%21" becomes "a b!". A % without two hex digits behind it stays as it is, so "5%" is still
// "5%". The result is raw bytes, not checked as UTF-8.
std::string decoded(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 && hexDigit(text[i + 2]) >= 0) {
            out += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// "a=1&b" gives a the value "1" and b an empty one; a name given twice keeps its last value. Parts
// are split before they are decoded, so a %26 inside a value does not end it.
std::map<std::string, std::string> queryOf(const std::string &query) {
    std::map<std::string, std::string> out;
    for (size_t at = 0; at <= query.size();) {
        size_t amp = query.find('&', at);
        if (amp == std::string::npos) amp = query.size();
        const std::string_view part = std::string_view(query).substr(at, amp - at);
        const size_t eq = part.find('=');
        if (!part.empty())
            out[decoded(part.substr(0, eq))] = eq == std::string_view::npos ? "" : decoded(part.substr(eq + 1));
        at = amp + 1;
    }
    return out;
}

// The session's token from the Cookie header, or empty.
std::string cookieToken(const std::string &cookie) {
    for (size_t at = 0; at < cookie.size();) {
        size_t semi = cookie.find(';', at);
        if (semi == std::string::npos) semi = cookie.size();
        std::string_view part = std::string_view(cookie).substr(at, semi - at);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        // The name must open the part, so a cookie called "x_board_admin" is not taken; 12 is the
        // length of "board_admin=". The first match wins.
        if (part.rfind("board_admin=", 0) == 0) return std::string(part.substr(12));
        at = semi + 1;
    }
    return "";
}

// Whether a request's Origin is the admin's own: its Host (checked already)
// over https, or over http too when the admin is served plain (on
// loopback, where a TLS gateway in front hands it on).
bool ownOrigin(const HttpAsk &ask) {
    // An empty Origin equals neither form, so a change sent without one is refused in sessionOf,
    // while route() lets a login without one through.
    return ask.origin == "https://" + ask.host || (!ask.tls && ask.origin == "http://" + ask.host);
}

// The session a request names, its user's role as their record is now.
void sessionOf(AdminCall &call, bool changes) {
    const std::string token = cookieToken(call.ask.cookie);
    if (token.empty()) throw AdminRefusal(401, "not logged in");
    AdminSessions &sessions = call.files.sessions;
    // The callback works out the user's credentials stamp from the files as they are now, so a
    // session begun under an earlier password or second factor is not accepted.
    auto session = sessions.use(
        token, [&](int user) { return credentialsOf(call.settings, call.files.file, user); }, call.now, call.ask.token);
    if (!session) throw AdminRefusal(401, "the session has ended: log in again");
    if (changes) {
        if (!session->antiForgeryRight || !ownOrigin(call.ask))
            throw AdminRefusal(403, "a change needs the session's X-Board-Token and the admin's own Origin");
    }
    UserFile &file = call.files.file;
    unsigned char own[UserFile::kMaxRecordSize];
    if (!file.readRecord(session->user, own)) throw AdminRefusal(401, "the session's user is no longer in the file");
    // Level and deleted flag come from the record at every request, not from the session, so a
    // lowered level counts from the user's next request on.
    const long level = numberOf(*userFieldNamed("level"), own);
    const bool deleted = loadLe32(own + field::settings.offset) & settingsBit::deleted;
    if (deleted || level < call.settings.cosysopLevel) {
        // Ends all of this user's sessions, not only the one that asked.
        sessions.closeAll(session->user, call.now);
        throw AdminRefusal(401, "your record may no longer use the admin");
    }
    call.sessionToken = token;
    call.user = session->user;
    call.name = valueText(*userFieldNamed("name"), own);
    call.sysop = level >= call.settings.sysopLevel;
    // Takes the place of the plain "admin" that answer() sets, so stores made by the verb carry
    // the user's name.
    call.files.store.setActor(Actor{call.name + " (admin)", 0});
}

HttpReply refusal(const AdminRefusal &r) {
    Json body = r.more;
    // Set last, so it wins over an "error" that `more` might hold.
    body["error"] = r.what();
    return jsonReply(body, r.status);
}

HttpReply route(AdminCall &call) {
    // Tells the two refusals at the end apart: GET /api/kick fits a row's path but not its method
    // and gets 405, an unknown path 404.
    bool pathKnown = false;
    for (const AdminRoute &r : kRoutes) {
        if (!fits(r.pattern, call.ask.path, call.number)) continue;
        pathKnown = true;
        if (call.ask.method != r.method) continue;
        if (!call.ask.body.empty()) {
            // With exceptions off, bad JSON comes back as a discarded value. Arrays and bare
            // values are refused as well, so the verbs can call value() and find() on the body
            // without testing it.
            call.body = Json::parse(call.ask.body, nullptr, false);
            if (call.body.is_discarded() || !call.body.is_object())
                throw AdminRefusal(400, "the body is not a JSON object");
        } else {
            call.body = Json::object();
        }
        // A browser names the page that sent every request but a GET: only
        // the admin's own may ask for anything (a login included).
        if (call.ask.method != "GET" && !call.ask.origin.empty() && !ownOrigin(call.ask))
            throw AdminRefusal(403, "a request from another site's page");
        // Fills in user, name and role before the verb runs. The login row skips this, so its verb
        // starts with user -1 and an empty name.
        if (r.session) sessionOf(call, r.changes);
        return r.run(call);
    }
    throw AdminRefusal(pathKnown ? 405 : 404, pathKnown ? "not with that method" : "no such thing here");
}

}  // namespace

HttpReply jsonReply(const Json &body, int status) {
    HttpReply reply;
    reply.status = status;
    // One compact line. Bytes that are not valid UTF-8 are replaced; by default dump() would throw
    // on them and turn the whole answer into a 500.
    reply.body = body.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    return reply;
}

// Hashes the raw password field together with each second factor listed for the record, so a
// change to either gives a new stamp. A record that cannot be read contributes "gone" in place of
// the password.
std::string credentialsOf(const AdminSettings &settings, const UserFile &file, int index) {
    unsigned char r[UserFile::kMaxRecordSize];
    std::string stamp = "gone";
    if (file.readRecord(index, r))
        stamp.assign(reinterpret_cast<const char *>(r + field::password.offset), field::password.size);
    for (const SecondFactor &f : readSecondFactors(settings.users))
        if (f.index == index) stamp += "\n" + f.secret + " " + std::to_string(f.since);
    return sha256(stamp);
}

AdminDesk::AdminDesk(AdminSettings settings) : settings_(std::move(settings)) {}
AdminDesk::~AdminDesk() = default;

HttpReply AdminDesk::answer(const HttpAsk &ask) const {
    try {
        // Each connection is a process of its own (forked by the listener):
        // its files are opened there, once.
        if (!files_ || filesPid_ != ::getpid()) {
            // A forked child inherits the parent's pointer, so a pointer that is set proves
            // nothing; the stored pid shows whether this process opened the files itself.
            files_ = std::make_unique<AdminFiles>(settings_);
            filesPid_ = ::getpid();
        }
        // The store outlives a request. Without these two lines, a check referring to a finished
        // call and the last user's name would carry over to the next one.
        files_->store.checkEachStore(nullptr);
        files_->store.setActor(Actor{"admin", 0});
        AdminCall call(ask, settings_, *files_);
        call.now = std::time(nullptr);
        call.query = queryOf(ask.query);
        return route(call);
    } catch (const AdminRefusal &r) {
        return refusal(r);
    } catch (const std::exception &e) {
        // A log that cannot be written must not let an exception out of answer(); the caller still
        // gets the 500, and the fault's own words go to the log only.
        try {
            EventLog(settings_.log)
                .write(2, std::string("admin: ") + ask.method + " " + printable(ask.path) + ": " + e.what());
        } catch (const std::exception &) {}
        return refusal(AdminRefusal(500, "the board could not answer that (its log says why)"));
    }
}

}  // namespace board
