// A co-sysop's limits as the admin asks the store to judge them.
#include "board/admin/admin_call.h"
#include "board/store/cosysop_rules.h"
#include "board/users/user_values.h"

namespace board {

// Nothing returned lets the store go on; a text stops it. The caller's own record is read anew at
// each call, so a level lowered since login counts at once, and a sysop passes without further
// rules.
std::optional<std::string> cosysopCheck(const AdminCall &call, const UserFile &file, int32_t index,
                                        const unsigned char *disk, const unsigned char *after) {
    unsigned char own[UserFile::kMaxRecordSize];
    if (!file.readRecord(call.user, own)) return std::string("Your own record cannot be read.");
    const long long level = numberOf(*userFieldNamed("level"), own);
    if (level < call.settings.cosysopLevel) return std::string("You may no longer edit users.");
    if (level >= call.settings.sysopLevel) return std::nullopt;
    auto refused = cosysopRefusal(own, call.user, index, disk, after, static_cast<size_t>(file.recordSize()));
    if (!refused) return std::nullopt;
    return refused->told;
}

int newUsersOf(const AdminCall &call, const Journal &journal) {
    const std::string who = call.name + " (admin)";
    // With now at 10000 and a session's most at 3600 seconds, entries from 6400 on count. The walk
    // goes backward and stops at the first older one, relying on the journal being in time order.
    const int64_t since = call.now - call.settings.limits.most.count();
    int added = 0;
    journal.backward([&](const JournalEntry &e, int64_t) {
        if (e.time < since) return false;
        if (e.kind == "add" && e.who == who) ++added;
        return true;
    });
    return added;
}

}  // namespace board
