// The callers in the admin: who is on (with the admin's own sessions),
// kick and say through the boards' live sockets, the block list, the
// guard's refused addresses, and the applications waiting for validation.
#include <algorithm>

#include "board/admin/admin_call.h"
#include "board/base/local_stamp.h"
#include "board/base/name_fold.h"
#include "board/base/printable.h"
#include "board/door/block_list.h"
#include "board/door/login_guard.h"
#include "board/live/live_protocol.h"
#include "board/store/journal_operation.h"
#include "board/users/user_filter.h"
#include "board/users/user_templates.h"
#include "board/users/user_values.h"

namespace board {

namespace {

// A missing key reads as empty text, so the verbs treat absent and "" alike; a key that is there
// must hold a string, and null or a number is refused. The limit counts bytes, not characters: a
// two-byte letter uses up two of `most`.
std::string text(const Json &body, const char *key, size_t most) {
    auto it = body.find(key);
    if (it == body.end()) return "";
    if (!it->is_string() || it->get<std::string>().size() > most)
        throw AdminRefusal(400, std::string(key) + " is a text of at most " + std::to_string(most) + " bytes");
    return it->get<std::string>();
}

// Asks the board that serves node `node` ("N", or "PID:N" as who shows it).
void askNode(const AdminCall &call, LiveRequest request, const std::string &node) {
    const std::vector<LiveBoard> boards = liveBoards(call.settings.users);
    // "4321:2" splits at the first colon into pid "4321" and number "2"; a plain "2" leaves pid
    // empty, and so does ":2", which is then taken like "2".
    const size_t colon = node.find(':');
    const std::string number = colon == std::string::npos ? node : node.substr(colon + 1);
    const std::string pid = colon == std::string::npos ? "" : node.substr(0, colon);
    // At most six digits reach stoi below, so it gets 999999 at the highest and cannot throw.
    if (number.empty() || number.size() > 6 || number.find_first_not_of("0123456789") != std::string::npos ||
        pid.find_first_not_of("0123456789") != std::string::npos || pid.size() > 9)
        throw AdminRefusal(400, "\"" + printable(node) + "\" is no node: say N, or PID:N as who shows it");
    request.node = std::stoi(number);
    // Points into `boards`, which must stay alive and unchanged until askBoard has used the path.
    const LiveBoard *target = nullptr;
    // Without a pid the node is clear only when exactly one board serves the user file; with one,
    // the board whose process id reads the same as text is taken.
    for (const LiveBoard &b : boards)
        if (pid.empty() ? boards.size() == 1 : std::to_string(b.pid) == pid) target = &b;
    // No target has two causes: several boards and no pid is an incomplete question (400), while
    // no board at all, or a pid none of them has, is a 404.
    if (!target)
        throw AdminRefusal(pid.empty() && boards.size() > 1 ? 400 : 404,
                           pid.empty() && boards.size() > 1 ? "several boards serve this file: say PID:N"
                                                            : "no board serves that node");
    LiveAnswer answer;
    std::string why;
    // A plain return means the board has done it. A board that answered with an error, one that is
    // gone and a failed exchange all throw, so kickVerb reaches its log line only after a kick
    // that took place.
    switch (askBoard(target->path, request, answer, why)) {
    case LiveReach::Answered:
        if (!answer.done) throw AdminRefusal(404, answer.error);
        return;
    case LiveReach::Gone: throw AdminRefusal(404, "no board serves that node");
    case LiveReach::Failed: throw AdminRefusal(500, why);
    }
}

// `id` is the entry's place in the whole list, counted from 1, and is the number removeBlockVerb
// takes. An `until` of 0 means a block without end and goes out as null.
Json blockJson(const Block &b, size_t id) {
    return {{"id", id},
            {"kind", b.kind == Block::Kind::Address ? "address" : "name"},
            {"what", b.what},
            {"until", b.until ? Json(timeText(b.until)) : Json()},
            {"why", b.why}};
}

}  // namespace

HttpReply whoVerb(AdminCall &call) {
    Json nodes = Json::array();
    const std::vector<LiveBoard> boards = liveBoards(call.settings.users);
    for (const LiveBoard &b : boards) {
        LiveAnswer answer;
        std::string why;
        // A board that stopped or failed after it was listed is left out, so the caller still gets
        // the rows of the others.
        if (askBoard(b.path, LiveRequest{}, answer, why) != LiveReach::Answered || !answer.done) continue;
        // The PID goes in front when liveBoards gave more than one board, which is the case where
        // askNode refuses a bare number; a node shown here can be sent back to kick or say as it
        // stands.
        for (const NodeRow &row : answer.rows)
            nodes.push_back({{"node",
                              boards.size() > 1 ? std::to_string(b.pid) + ":" + std::to_string(row.node)
                                                : std::to_string(row.node)},
                             {"pid", row.pid},
                             {"line", row.line},
                             {"name", row.place == NodePlace::Login ? "" : row.name},
                             {"address", row.address},
                             {"since", timeText(row.since)},
                             {"idle", row.idleSeconds},
                             {"where", placeWords(row.place)}});
    }
    UserFile &file = call.files.file;
    unsigned char r[UserFile::kMaxRecordSize];
    // The admin's sessions have "admin" for a node, which askNode refuses as no number, so kick
    // does not reach them. A record that cannot be read leaves the name empty but keeps the row.
    for (const AdminSessions::Row &s : call.files.sessions.rows(call.now))
        nodes.push_back({{"node", "admin"},
                         {"line", "admin"},
                         {"name", file.readRecord(s.user, r) ? valueText(*userFieldNamed("name"), r) : ""},
                         {"user", s.user + 1},
                         {"since", timeText(s.began)},
                         {"idle", call.now - s.last},
                         {"where", "admin"}});
    return jsonReply({{"nodes", nodes}});
}

HttpReply kickVerb(AdminCall &call) {
    const Json node = call.body.value("node", Json());
    // Both 2 and "4321:2" pass. A missing node becomes null through value() and is refused here,
    // as are negative and fractional numbers.
    if (!node.is_string() && !node.is_number_unsigned()) throw AdminRefusal(400, "give the node to kick");
    LiveRequest request;
    request.ask = LiveRequest::Ask::Kick;
    request.text = text(call.body, "why", kLiveTextMost);
    askNode(call, request, node.is_string() ? node.get<std::string>() : std::to_string(node.get<unsigned>()));
    EventLog(call.settings.log).write(1, "admin: " + call.name + " kicked node " + printable(node.dump()));
    return jsonReply({{"done", true}});
}

HttpReply sayVerb(AdminCall &call) {
    LiveRequest request;
    request.ask = LiveRequest::Ask::Say;
    request.text = text(call.body, "text", kLiveTextMost);
    // printable() serves as a test: text it would change is refused, not altered, so what goes out
    // is exactly what was sent in.
    if (request.text.empty() || printable(request.text) != request.text)
        throw AdminRefusal(400, "give one line to say, without control characters");
    const Json node = call.body.value("node", Json());
    if (node.is_null()) {
        // Each board's outcome is dropped, so one that is gone does not keep the line from the
        // rest; the reply is "done" even when no board is up.
        for (const LiveBoard &b : liveBoards(call.settings.users)) {
            LiveAnswer answer;
            std::string why;
            askBoard(b.path, request, answer, why);
        }
    } else {
        askNode(call, request, node.is_string() ? node.get<std::string>() : node.dump());
    }
    return jsonReply({{"done", true}});
}

HttpReply pendingVerb(AdminCall &call) {
    // There is no separate queue: with newUserLevel 10 the filter reads "level=10 and !deleted",
    // so a user leaves the list as soon as their level changes.
    const UserFilter filter("level=" + std::to_string(call.settings.newUserLevel) + " and !deleted");
    UserFile &file = call.files.file;
    struct Pending {
        long day;
        int index;
        Json row;
    };
    std::vector<Pending> pending;
    const RecordField &first = *userFieldNamed("firstLoginDate");
    file.scan([&](int i, const unsigned char *r) {
        if (!filter.matches(r, i)) return true;
        Json row = {{"user", i + 1}};
        for (const char *f : {"name", "alias", "level", "city", "firstLoginDate"})
            if (mayRead(call, *userFieldNamed(f))) row[f] = valueText(*userFieldNamed(f), r);
        pending.push_back({dayNumber(r + first.offset), i, std::move(row)});
        return true;
    });
    // Oldest first by day number, since the row has the date only as text, if at all. The stable
    // sort leaves users of the same day in the order the scan met them.
    std::stable_sort(pending.begin(), pending.end(), [](const Pending &a, const Pending &b) { return a.day < b.day; });
    Json users = Json::array();
    for (Pending &p : pending) users.push_back(std::move(p.row));
    return jsonReply({{"users", users}});
}

// Works in two stages. Template, field words, rights and user names are settled first, and a
// refusal there leaves every record as it was. Then updateEach goes through the users, and a store
// that fails shows up in that user's row of the answer, not as a refusal of the whole request.
HttpReply validateVerb(AdminCall &call) {
    const Json who = call.body.value("users", Json());
    if (!who.is_array() || who.empty()) throw AdminRefusal(400, "give the users to validate");
    std::vector<std::string> changes;
    if (call.body.contains("template")) {
        auto found = templateChanges(call.settings.users, text(call.body, "template", 64));
        if (auto *why = std::get_if<std::string>(&found)) throw AdminRefusal(400, *why);
        changes = std::get<std::vector<std::string>>(found);
    }
    const Json set = call.body.value("set", Json::object());
    if (!set.is_object()) throw AdminRefusal(400, "set is an object of fields and values");
    // These follow the template's changes, and the edits run in this order on each record: with a
    // level in both, the one from `set` is applied last.
    for (const auto &[name, value] : set.items()) changes.push_back(name + "=" + fieldText(value));
    if (changes.empty()) throw AdminRefusal(400, "give a template or the fields to set");
    std::vector<FieldEdit> edits;
    for (const std::string &word : changes) {
        auto parsed = parseFieldEdit(word);
        if (auto *why = std::get_if<std::string>(&parsed)) throw AdminRefusal(400, "\"" + word + "\" " + *why);
        edits.push_back(std::get<FieldEdit>(parsed));
        // Called only for its refusal: a field the session may not read is one it may not set here
        // either, whether it came from `set` or from the template.
        readableField(call, edits.back().field->name);
    }
    AdminFiles &files = call.files;
    std::vector<int32_t> indexes;
    for (const Json &w : who) {
        // A JSON number is passed on as its digits, so 12 and "12" are looked up alike.
        auto index = userNamed(files.file, w.is_string() ? w.get<std::string>() : w.dump());
        if (auto *why = std::get_if<std::string>(&index)) throw AdminRefusal(404, *why + "; nothing written");
        indexes.push_back(std::get<int>(index));
    }
    // Must be in place before updateEach, whose stores it judges. The closure refers to this call,
    // so it must not be used after the request; AdminDesk::answer() sets it to null before the
    // next one.
    files.store.checkEachStore([&](int32_t at, const unsigned char *disk, const unsigned char *after) {
        return cosysopCheck(call, files.file, at, disk, after);
    });
    Json done = Json::array();
    // As board users validate: several users are one operation, undone as one.
    std::unique_ptr<Operation> operation;
    if (indexes.size() > 1)
        operation = std::make_unique<Operation>(files.store, "validate", static_cast<int>(indexes.size()));
    files.store.updateEach(
        indexes,
        [&](size_t, int32_t, unsigned char *record) -> std::optional<std::string> {
            // The first edit that does not apply gives its reason back for this record, and the
            // edits after it are not tried.
            for (const FieldEdit &e : edits)
                if (auto why = applyFieldEdit(e, record)) return why;
            return std::nullopt;
        },
        [&](size_t, const StoreReport &r) {
            // Unchanged counts as stored, because the record already holds the values asked for.
            done.push_back({{"user", r.index + 1},
                            {"stored", r.status == StoreStatus::Written || r.status == StoreStatus::Unchanged},
                            {"changes", r.changes},
                            {"problem", r.brief}});
        });
    Json answer = {{"users", done}};
    if (operation) {
        answer["operation"] = operation->id();
        // The records have been through updateEach by now, so this 500 does not mean that nothing
        // was stored.
        if (!operation->end()) throw AdminRefusal(500, "the journal could not take the operation's end");
    }
    return jsonReply(answer);
}

HttpReply blocksVerb(AdminCall &call) {
    Json blocks = Json::array();
    size_t id = 0;
    for (const Block &b : readBlockList(call.settings.users).entries) {
        // Counted before ended blocks are skipped, so an id stays the place in the whole list: if
        // the second of three has ended, the ids shown are 1 and 3.
        ++id;
        if (b.until == 0 || b.until > call.now) blocks.push_back(blockJson(b, id));
    }
    return jsonReply({{"blocks", blocks}});
}

HttpReply addBlockVerb(AdminCall &call) {
    Block block;
    const std::string address = text(call.body, "address", 64), name = text(call.body, "name", 140);
    // Neither and both are refused alike: a block is of exactly one kind.
    if (address.empty() == name.empty()) throw AdminRefusal(400, "give an address or a name");
    block.kind = name.empty() ? Block::Kind::Address : Block::Kind::Name;
    block.what = name.empty() ? address : name;
    // The 140 bytes allowed above leave room for 35 characters of four UTF-8 bytes each; the width
    // itself is judged here, in columns. A name whose folded key is empty is refused too.
    if (!name.empty() && (sameNameKey(name).empty() || columnsOf(name) > 35 || printable(name) != name))
        throw AdminRefusal(400, "a name is 1 to 35 characters");
    if (name.empty()) {
        auto range = AddressRange::parse(address);
        if (!range) throw AdminRefusal(400, "\"" + printable(address) + "\" is not an address or ADDR/BITS");
        // Never the admin's own way in, loopback, nor a trusted range.
        bool own = range->contains(call.ask.caller);
        for (const char *loop : {"127.0.0.1", "::1"}) own = own || range->contains(*Address::parse(loop));
        for (const AddressRange &t : call.settings.trusted)
            own = own || range->contains(t.base) || t.contains(range->base);
        if (own) throw AdminRefusal(409, printable(address) + " covers your own address, loopback or a trusted range");
    }
    if (call.body.contains("for")) {
        const auto seconds = blockDuration(text(call.body, "for", 16));
        if (!seconds) throw AdminRefusal(400, "for takes a time such as 7d, 12h or 30m");
        // The list holds the moment of the end, not the length: "12h" becomes now + 43200.
        block.until = call.now + *seconds;
    }
    block.why = text(call.body, "why", 320);
    if (columnsOf(block.why) > 79 || printable(block.why) != block.why)
        throw AdminRefusal(400, "why is one line of at most 79 columns");
    changeBlockList(call.settings.users, [&](BlockList &list) {
        // Taking out an equal block first lets a repeated request replace its end and reason
        // instead of listing it twice. Ended blocks go in the same pass, which can shift the
        // numbers of those behind them.
        std::erase_if(list.entries,
                      [&](const Block &b) { return sameBlock(b, block) || (b.until != 0 && b.until <= call.now); });
        list.entries.push_back(block);
    });
    EventLog(call.settings.log)
        .write(1, "block: " + printable(block.what) + " blocked (by " + call.name + " on the admin)");
    return jsonReply({{"done", true}}, 201);
}

HttpReply removeBlockVerb(AdminCall &call) {
    // Optional: with it, the entry at that number must still be the one the caller saw, since
    // another change may have moved the list. Without it the number alone decides.
    const auto what = call.query.find("what");
    bool removed = false;
    std::string gone;
    changeBlockList(call.settings.users, [&](BlockList &list) {
        // fits() lets no number below 1 through, so only the upper end is checked. Each early
        // return leaves `removed` false, which becomes the 404 below.
        if (call.number > static_cast<long>(list.entries.size())) return;
        const Block &b = list.entries[static_cast<size_t>(call.number - 1)];
        if (what != call.query.end() && what->second != b.what) return;  // the list changed meanwhile
        // Copied before the erase, as `b` refers into the vector.
        gone = b.what;
        list.entries.erase(list.entries.begin() + (call.number - 1));
        removed = true;
    });
    if (!removed) throw AdminRefusal(404, "that block is not on the list (any more)");
    EventLog(call.settings.log)
        .write(1, "block: " + printable(gone) + " no longer blocked (by " + call.name + " on the admin)");
    return jsonReply({{"done", true}});
}

HttpReply loginsVerb(AdminCall &call) {
    LoginGuard guard(call.settings.loginGuard, call.settings.trusted);
    Json refused = Json::array();
    // The guard's times are divided by 1000 because timeText takes whole seconds.
    for (const LoginGuard::Locked &l : guard.locked())
        refused.push_back({{"address", l.address},
                           {"failures", l.failures},
                           {"since", timeText(l.since / 1000)},
                           {"until", timeText(l.until / 1000)}});
    return jsonReply({{"refused", refused}});
}

HttpReply unlockVerb(AdminCall &call) {
    const std::string address = text(call.body, "address", 64);
    if (address.empty()) throw AdminRefusal(400, "give the address to unlock");
    LoginGuard guard(call.settings.loginGuard, call.settings.trusted);
    // An address can be refused in two places, by the guard's own count and by a block in the
    // list, so both are lifted and their results added; only a sum of 0 is a 404.
    const int lifted = guard.unlock(address, false) + liftGuardBlocks(call.settings.users, address, false);
    if (!lifted) throw AdminRefusal(404, printable(address) + " is not refused");
    EventLog(call.settings.log)
        .write(1, "logins: " + printable(address) + " unlocked (by " + call.name + " on the admin)");
    return jsonReply({{"unlocked", lifted}});
}

}  // namespace board
