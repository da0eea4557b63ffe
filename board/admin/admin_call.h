// One request of the admin as its verbs see it: the body read, the path's
// number, the session's user and role; and what the verbs share.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "board/admin/admin_desk.h"
#include "board/base/event_log.h"
#include "board/base/local_stamp.h"
#include "board/journal/journal.h"
#include "board/store/user_file.h"
#include "board/store/user_store.h"
#include "record/field_table.h"

namespace board {

using Json = nlohmann::json;

// A request refused: its status and the words of {"error": ...}; `more`
// joins the answer (a filter's column, a field's value now).
struct AdminRefusal : std::runtime_error {
    AdminRefusal(int status, const std::string &words, Json more = Json::object())
        : std::runtime_error(words), status(status), more(std::move(more)) {}
    int status;
    Json more;
};

struct AdminFiles;

struct AdminCall {
    AdminCall(const HttpAsk &ask, const AdminSettings &settings, AdminFiles &files)
        : ask(ask), settings(settings), files(files) {}
    const HttpAsk &ask;
    const AdminSettings &settings;
    AdminFiles &files;
    int64_t now = 0;  // seconds since the epoch
    Json body;  // the request's, an object (empty for a GET)
    std::map<std::string, std::string> query;  // decoded
    long number = 0;  // the path's N (/api/users/N), from 1
    // The session's:
    std::string sessionToken;
    int user = -1;  // record index
    std::string name;  // UTF-8
    bool sysop = false;  // else a co-sysop
};

using AdminVerb = HttpReply (*)(AdminCall &);

HttpReply jsonReply(const Json &body, int status = 200);
// A moment as the commands show it, in local time.
inline std::string timeText(int64_t seconds) { return localStamp(seconds, "%Y-%m-%d %H:%M:%S"); }

// The files the requests work on, opened once in each process of the
// admin's (each read afresh at every request: nothing of them is kept);
// changes are the session user's (a co-sysop's judged by the store,
// under the record's lock).
struct AdminFiles {
    explicit AdminFiles(const AdminSettings &settings);
    UserFile file;
    Journal journal;
    EventLog log;
    UserStore store;
    AdminSessions sessions;
};

// Whether the session's role may read `field` (never the password; a
// co-sysop none of the fields the editor's restricted mode masks).
bool mayRead(const AdminCall &call, const RecordField &field);
// The field `name` names that the session may read; refused with 403 (or
// 400 for no field).
const RecordField &readableField(const AdminCall &call, const std::string &name);
// A JSON value as the text a field takes ("Oslo", 12 -> "12").
std::string fieldText(const Json &value);
// Record index of /api/users/N in `file`; 404 outside.
int32_t userIndex(const AdminCall &call, const UserFile &file);

// A co-sysop's limits on a store of record `index` (`disk` its bytes now,
// null for a new one), judged on their own record as it is now.
std::optional<std::string> cosysopCheck(const AdminCall &call, const UserFile &file, int32_t index,
                                        const unsigned char *disk, const unsigned char *after);
// The users the session's user added through the admin within a session's
// most time.
int newUsersOf(const AdminCall &call, const Journal &journal);

// The verbs, each in the file of its subject.
HttpReply loginVerb(AdminCall &call);
HttpReply fieldsVerb(AdminCall &call);
HttpReply logoutVerb(AdminCall &call);
HttpReply usersVerb(AdminCall &call);
HttpReply userVerb(AdminCall &call);
HttpReply patchUserVerb(AdminCall &call);
HttpReply addUserVerb(AdminCall &call);
HttpReply historyVerb(AdminCall &call);
HttpReply undoVerb(AdminCall &call);
HttpReply whoVerb(AdminCall &call);
HttpReply kickVerb(AdminCall &call);
HttpReply sayVerb(AdminCall &call);
HttpReply pendingVerb(AdminCall &call);
HttpReply validateVerb(AdminCall &call);
HttpReply blocksVerb(AdminCall &call);
HttpReply addBlockVerb(AdminCall &call);
HttpReply removeBlockVerb(AdminCall &call);
HttpReply loginsVerb(AdminCall &call);
HttpReply unlockVerb(AdminCall &call);

// The stamp of record `index`'s credentials: its password and its second
// factor as they are now (a session ends when it changes).
std::string credentialsOf(const AdminSettings &settings, const UserFile &file, int index);

}  // namespace board
