// The admin's users: the list a page at a time, one user, a change of some
// fields (merged with what the page showed, as the editor's stores are),
// a new user. Never the password; never, to a co-sysop, the private fields.
#include <algorithm>
#include <cstring>
#include <numeric>

#include "board/admin/admin_call.h"
#include "board/base/name_fold.h"
#include "board/users/output_buffer.h"
#include "board/users/user_filter.h"
#include "board/users/user_rows.h"
#include "board/users/user_values.h"
#include "record/user_record.h"

namespace board {

namespace {

// Compared as text with the record's field names, so a misspelt entry here would leave its field
// open to co-sysops.
constexpr const char *kPrivate[] = {"voicePhone", "dataPhone", "faxPhone", "address1",
                                    "address2",   "address3",  "comment"};
constexpr long kMostRows = 1000;

// A missing or empty key gives the fallback. More than nine digits, or any character but a digit,
// becomes -1 and is refused like a number above the most; nine digits fit a 32-bit long, so stol
// cannot overflow.
long queryNumber(const AdminCall &call, const char *key, long fallback, long most) {
    auto it = call.query.find(key);
    if (it == call.query.end() || it->second.empty()) return fallback;
    auto n = it->second.size() > 9 || it->second.find_first_not_of("0123456789") != std::string::npos
        ? -1
        : std::stol(it->second);
    if (n < 0 || n > most) throw AdminRefusal(400, std::string(key) + " takes 0 to " + std::to_string(most));
    return n;
}

std::string queryText(const AdminCall &call, const char *key) {
    auto it = call.query.find(key);
    return it == call.query.end() ? "" : it->second;
}

// The columns of a listing: the user number, the deleted mark, then the
// fields asked for (the usual few when none are).
std::vector<Column> listColumns(const AdminCall &call) {
    std::string list = queryText(call, "fields");
    if (list.empty()) list = "name,alias,level,city,lastLoginDate";
    std::vector<Column> columns{{nullptr, "user", ""}, {nullptr, "deleted", "", true}};
    // Runs while at <= size, so the name after the last comma is taken too: "name,level" gives
    // "name" at 0, "level" at 5, and ends at 11. An empty list between commas is passed over.
    for (size_t at = 0; at <= list.size();) {
        const size_t comma = std::min(list.find(',', at), list.size());
        const std::string name = list.substr(at, comma - at);
        at = comma + 1;
        // Both already lead every row, so asking for them again must not add a second column.
        if (name.empty() || isUserNumber(name) || name == "deleted") continue;
        const RecordField &f = readableField(call, name);
        columns.push_back({&f, f.name, ""});
    }
    return withJsonLeads(std::move(columns));
}

// The fields a filter names must be readable as well; otherwise a co-sysop could learn a hidden
// phone number by seeing which users match it. A filter that does not parse is a 400 with the
// column of the error.
UserFilter filterOf(const AdminCall &call) {
    try {
        UserFilter filter(queryText(call, "where"));
        for (const RecordField *f : filter.fieldsNamed()) readableField(call, f->name);
        return filter;
    } catch (const FilterError &e) {
        throw AdminRefusal(400, e.what(), {{"column", e.column}});
    }
}

// The matching records' places, sorted as asked ("-field": the other way).
std::vector<int> sortedMatches(const AdminCall &call, const std::vector<int> &index,
                               const std::vector<unsigned char> &bytes, size_t size) {
    // Holds positions in the list of matches, not user numbers: position k is the record at k *
    // size in bytes and the user index[k].
    std::vector<int> order(index.size());
    std::iota(order.begin(), order.end(), 0);
    std::string sort = queryText(call, "sort");
    // The scan already met the records in file order, which is the order by user number.
    if (sort.empty() || isUserNumber(sort)) return order;
    const bool down = sort[0] == '-';
    // Sorting by a private field would give its order away, so it needs the same right as reading
    // it.
    const RecordField &f = readableField(call, down ? sort.substr(1) : sort);
    auto at = [&](int k) { return bytes.data() + static_cast<size_t>(k) * size; };
    if (numberRange(f)) {
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            const long long x = numberOf(f, at(a)), y = numberOf(f, at(b));
            // For 3 and 5 with down set, (3 < 5) != true is false and (5 < 3) != true is true, so
            // 5 comes first. Without x != y, two equal values would each sort before the other
            // when down is set, which stable_sort does not allow.
            return x != y && (x < y) != down;
        });
    } else if (f.kind == FieldKind::Date) {
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            // Compared by day number, as a date's text need not sort in the order of time.
            const long x = dayNumber(at(a) + f.offset), y = dayNumber(at(b) + f.offset);
            return x != y && (x < y) != down;
        });
    } else {
        std::vector<std::string> keys(index.size());
        // Folded once for each record, not at every comparison, so case does not affect the order.
        for (size_t k = 0; k < index.size(); ++k) keys[k] = foldCase(valueText(f, at(static_cast<int>(k))));
        std::stable_sort(order.begin(), order.end(),
                         [&](int a, int b) { return keys[a] != keys[b] && (keys[a] < keys[b]) != down; });
    }
    return order;
}

// Every field a role reads, as {"user": N, "deleted": b, field: value}.
std::string userObject(const AdminCall &call, const unsigned char *record, int index) {
    std::vector<Column> columns{{nullptr, "user", ""}, {nullptr, "deleted", "", true}};
    for (const RecordField *f : userFields())
        if (mayRead(call, *f)) columns.push_back({f, f->name, ""});
    OutputBuffer out(nullptr, 8192);
    jsonRow(out, withJsonLeads(std::move(columns)), record, index);
    return std::string(out.text().substr(4));  // past the ",\n  " every row begins with
}

// The values `fields` gives put into `record`; 400 with the field's words
// when one cannot be.
void putFields(const AdminCall &call, const Json &fields, unsigned char *record, bool mayWritePassword) {
    if (!fields.is_object()) throw AdminRefusal(400, "fields is not an object");
    for (const auto &[name, value] : fields.items()) {
        const RecordField *f = userFieldNamed(name);
        if (!f) throw AdminRefusal(400, "there is no field \"" + name + "\"");
        // The password can be written but never read, and only where the caller allows it: for the
        // new values, not for the base.
        if (!(mayRead(call, *f) || (mayWritePassword && std::strcmp(f->name, "password") == 0)))
            throw AdminRefusal(403, std::string("you may not change ") + f->name);
        // A refusal here leaves the earlier fields already put. Callers therefore pass a working
        // copy, which is dropped when this throws.
        if (auto why = setValue(*f, fieldText(value), record))
            throw AdminRefusal(400, std::string(f->name) + ": " + *why);
    }
}

// Another user, not deleted, of that name or alias (`index` aside), or -1.
int nameHolder(const UserFile &file, int32_t index, const unsigned char *record) {
    std::vector<std::string> keys;
    // An empty name or alias gives no key; with one, every user without an alias would count as a
    // holder.
    for (const char *f : {"name", "alias"})
        if (std::string k = nameKey(valueText(*userFieldNamed(f), record)); !k.empty()) keys.push_back(k);
    int holder = -1;
    file.scan([&](int i, const unsigned char *r) {
        // The user's own record may keep its names, and a deleted user's names are free again.
        if (i == index || (loadLe32(r + field::settings.offset) & settingsBit::deleted)) return true;
        // Both of the other user's names are held against both keys, so a new alias equal to
        // someone's name is caught as well.
        for (const char *f : {"name", "alias"})
            if (std::find(keys.begin(), keys.end(), nameKey(valueText(*userFieldNamed(f), r))) != keys.end())
                holder = i;
        return holder < 0;
    });
    return holder;
}

// Looks for a holder only if the name or alias changes, so a clash already in the file does not
// block a change of city. One search covers both names, hence the return after the first
// difference.
void checkNames(const UserFile &file, int32_t index, const unsigned char *before, const unsigned char *after) {
    for (const char *f : {"name", "alias"})
        if (valueText(*userFieldNamed(f), before) != valueText(*userFieldNamed(f), after)) {
            if (int holder = nameHolder(file, index, after); holder >= 0)
                throw AdminRefusal(409, "user " + userCell(holder) + " has that name or alias already");
            return;
        }
}

// Turns the store's result into a reply, throwing for all but the first three. A store passed over
// is a 409 with the current values if `now` has any, because the record changed meanwhile; if it
// is empty, a rule refused it and the answer is 403.
HttpReply stored(const StoreReport &r, const Json &now) {
    switch (r.status) {
    case StoreStatus::Written:
    case StoreStatus::Added:
    case StoreStatus::Unchanged:
        return jsonReply({{"user", r.index + 1}, {"id", r.journalId}, {"changes", r.changes}},
                         r.status == StoreStatus::Added ? 201 : 200);
    case StoreStatus::PassedOver:
        if (!now.empty()) throw AdminRefusal(409, "changed meanwhile: " + r.brief, {{"now", now}});
        throw AdminRefusal(403, r.brief.empty() ? r.problem : r.brief);
    case StoreStatus::Outside: throw AdminRefusal(404, "no such user");
    case StoreStatus::Full: throw AdminRefusal(409, "the file has no room for another user");
    case StoreStatus::Failed: break;
    }
    throw AdminRefusal(500, r.brief.empty() ? "not stored" : r.brief);
}

}  // namespace

// The password test stands before the sysop's pass, so no role gets past it. Listings, filters,
// sorting and changes all rest on this answer.
bool mayRead(const AdminCall &call, const RecordField &field) {
    if (std::strcmp(field.name, "password") == 0) return false;
    if (call.sysop) return true;
    for (const char *p : kPrivate)
        if (std::strcmp(field.name, p) == 0) return false;
    return true;
}

// An unknown name is a 400 and a known but private one a 403, so the reference returned is to a
// real field the role may read.
const RecordField &readableField(const AdminCall &call, const std::string &name) {
    const RecordField *f = userFieldNamed(name);
    if (!f) throw AdminRefusal(400, "there is no field \"" + name + "\"");
    if (!mayRead(call, *f)) throw AdminRefusal(403, std::string("you may not read ") + f->name);
    return *f;
}

// Gives the text setValue takes: 12 becomes "12" and true becomes "yes". Fractions, null, lists
// and objects are refused.
std::string fieldText(const Json &value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_integer()) return std::to_string(value.get<long long>());
    if (value.is_boolean()) return value.get<bool>() ? "yes" : "no";
    throw AdminRefusal(400, "a field's value is a text or a whole number");
}

// User 1 is index 0. The number is checked against the file's count before it is narrowed to 32
// bits.
int32_t userIndex(const AdminCall &call, const UserFile &file) {
    if (call.number < 1 || call.number > file.count())
        throw AdminRefusal(404, "no user " + std::to_string(call.number));
    return static_cast<int32_t>(call.number - 1);
}

// Members are built in the order the class declares them, not the order of this list. The store is
// handed the file, the journal and the log, so those three must be declared ahead of it.
AdminFiles::AdminFiles(const AdminSettings &settings)
    : file(settings.users, settings.recordSize), journal(settings.journal), log(settings.log),
      store(file, journal, &log, Actor{"admin", 0}),
      sessions(afterUsersName(settings.users, ".admin-sessions"), settings.limits) {}

HttpReply usersVerb(AdminCall &call) {
    // Columns, filter and page numbers are all settled before the scan, so a bad query is refused
    // without reading the users.
    const std::vector<Column> columns = listColumns(call);
    const UserFilter filter = filterOf(call);
    const long offset = queryNumber(call, "offset", 0, 1 << 20), limit = queryNumber(call, "limit", 50, kMostRows);
    UserFile &file = call.files.file;
    const size_t size = static_cast<size_t>(file.recordSize());
    const bool sorted = !queryText(call, "sort").empty();
    OutputBuffer rows(nullptr, 65536);
    long total = 0;
    // Unsorted, the page's rows are written as they are met and the rest
    // only counted; sorted, every match is kept to be ordered first.
    std::vector<int> index;
    std::vector<unsigned char> bytes;
    file.scan([&](int i, const unsigned char *r) {
        if (!filter.matches(r, i)) return true;
        if (sorted) {
            bytes.insert(bytes.end(), r, r + size);
            index.push_back(i);
        } else if (total >= offset && total < offset + limit) {
            jsonRow(rows, columns, r, i);
        }
        // Counts every match, also those outside the page: with offset 50 and limit 50, matches 50
        // to 99 are written, yet the total covers them all.
        ++total;
        return true;
    });
    if (sorted) {
        const std::vector<int> order = sortedMatches(call, index, bytes, size);
        // An offset past the last match writes no row; the reply is then an empty list with the
        // true total.
        for (long k = offset; k < offset + limit && k < static_cast<long>(order.size()); ++k)
            jsonRow(rows, columns, bytes.data() + static_cast<size_t>(order[k]) * size, index[order[k]]);
    }
    std::string_view listed = rows.text();
    if (!listed.empty()) listed.remove_prefix(1);  // the first row's comma
    HttpReply reply;
    // The fixed text around the rows takes 26 bytes, which leaves 22 for the digits of the total.
    reply.body.reserve(listed.size() + 48);
    reply.body.append("{\"total\": ")
        .append(std::to_string(total))
        .append(", \"users\": [")
        .append(listed)
        .append("\n]}\n");
    return reply;
}

HttpReply userVerb(AdminCall &call) {
    UserFile &file = call.files.file;
    const int32_t index = userIndex(call, file);
    unsigned char record[UserFile::kMaxRecordSize];
    if (!file.load(index, record)) throw AdminRefusal(404, "no user " + std::to_string(call.number));
    HttpReply reply;
    reply.body = userObject(call, record, index) + "\n";
    return reply;
}

// Works on two copies of the record: shown is what the page displayed, mine is that with the
// user's changes. If the page showed city "Oslo" and sends "Bergen", shown holds Oslo and mine
// Bergen; should the disk say "Paris" by then, the check collects it and the answer is a 409 with
// Paris.
HttpReply patchUserVerb(AdminCall &call) {
    AdminFiles &files = call.files;
    const int32_t index = userIndex(call, files.file);
    const size_t size = static_cast<size_t>(files.file.recordSize());
    std::vector<unsigned char> shown(size), mine(size);
    if (!files.store.load(index, shown.data())) throw AdminRefusal(404, "no user " + std::to_string(call.number));
    const std::vector<unsigned char> read = shown;
    const Json base = call.body.value("base", Json::object());
    // The page's values as it showed them: what the merge takes for the base.
    putFields(call, base, shown.data(), false);
    // Starts from the shown values, so a field the user left alone is the same in both and does
    // not count as a change.
    mine = shown;
    putFields(call, call.body.value("fields", Json::object()), mine.data(), true);
    checkNames(files.file, index, shown.data(), mine.data());
    // Under the record's lock: a field the page showed otherwise than it
    // is now was changed meanwhile (answered with its value now), and a
    // co-sysop's limits, on the record as it is.
    Json now = Json::object();
    files.store.checkEachStore(
        [&](int32_t at, const unsigned char *disk, const unsigned char *after) -> std::optional<std::string> {
            // putFields has already refused unknown names in the base, so the lookup cannot come
            // back null here.
            for (const auto &[name, value] : base.items()) {
                const RecordField &f = *userFieldNamed(name);
                // Compares with the value as put into the record, not the raw text sent, so both
                // sides are in the record's own form. Every differing field is gathered before the
                // refusal.
                if (disk && valueText(f, disk) != valueText(f, shown.data())) now[f.name] = valueText(f, disk);
            }
            if (!now.empty()) return std::string("another board changed ") + now.begin().key();
            return cosysopCheck(call, files.file, at, disk, after);
        });
    // `now` is filled while update runs the check and is passed by reference, so stored sees what
    // was collected.
    return stored(files.store.update(index, shown.data(), mine.data()), now);
}

HttpReply addUserVerb(AdminCall &call) {
    AdminFiles &files = call.files;
    UserRecord blank;
    wipeToBlank(blank);
    const size_t size = static_cast<size_t>(files.file.recordSize());
    std::vector<unsigned char> mine(size, 0);
    // A record longer than the blank keeps zeros in its tail; a shorter one takes only the blank's
    // front.
    std::memcpy(mine.data(), blank.bytes, std::min(size, sizeof blank.bytes));
    // Without a "fields" key, the body itself is read as the fields.
    putFields(call, call.body.value("fields", call.body), mine.data(), true);
    if (valueText(*userFieldNamed("name"), mine.data()).empty()) throw AdminRefusal(400, "a new user needs a name");
    // Taken before the name search and the count and kept until the add is done, so both
    // judgements and the store fall under one hold.
    UserStore::EndHold hold(files.store);
    // The new user has no place in the file yet; -1 matches no index, so nobody is passed over as
    // the user itself.
    if (int holder = nameHolder(files.file, -1, mine.data()); holder >= 0)
        throw AdminRefusal(409, "user " + userCell(holder) + " has that name or alias already");
    // With a limit of 5, the fifth user goes through on a count of 4 and the sixth is refused.
    if (!call.sysop && newUsersOf(call, files.journal) >= call.settings.cosysopNewUsers)
        throw AdminRefusal(403, "No more new users in this session.");
    files.store.checkEachStore([&](int32_t at, const unsigned char *disk, const unsigned char *after) {
        return cosysopCheck(call, files.file, at, disk, after);
    });
    return stored(files.store.add(mine.data()), Json::object());
}

}  // namespace board
