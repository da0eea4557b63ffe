/*
 * Decides from a record's raw bytes whether its membership has run out, rewrites the record for
 * that case, and looks for another sysop whose membership still holds.
 */
#include "board/store/membership.h"

#include <ctime>

#include "board/store/user_file.h"
#include "record/user_record.h"

namespace board {

bool membershipEnded(const unsigned char *record) {
    const unsigned char *d = record + field::expirationDate.offset;
    if (d[0] == 0 && d[1] == 0 && d[2] == 0) return false;
    const int year = d[2] < 50 ? 2000 + d[2] : d[2] < 100 ? 1900 + d[2] : 1950 + d[2];
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    // Both dates become YYYYMMDD numbers: 31 December 2025 is 20251231, below 20260101. The
    // expiration day itself is not yet past.
    const long date = year * 10000L + d[1] * 100L + d[0];
    const long today = (t.tm_year + 1900) * 10000L + (t.tm_mon + 1) * 100L + t.tm_mday;
    return date < today;
}

void endMembership(unsigned char *record) {
    storeLe16(record + field::level.offset, loadLe16(record + field::expirationLevel.offset));
    uint32_t flags = loadLe32(record + field::accessFlags.offset);
    flags |= loadLe32(record + field::expFlagsOn.offset);
    // Clearing comes after setting, so a flag in both masks ends up off.
    flags &= ~loadLe32(record + field::expFlagsOff.offset);
    storeLe32(record + field::accessFlags.offset, flags);
    unsigned char *d = record + field::expirationDate.offset;
    d[0] = d[1] = d[2] = 0;
}

bool anotherSysop(UserFile &users, int index, int sysopLevel) {
    bool found = false;
    users.scan([&](int i, const unsigned char *r) {
        // A lapsed sysop does not count, though the record keeps its level until endMembership
        // changes it.
        if (i != index && !(loadLe32(r + field::settings.offset) & settingsBit::deleted) &&
            loadLe16(r + field::level.offset) >= sysopLevel && !membershipEnded(r))
            found = true;
        return !found;
    });
    return found;
}

}  // namespace board
