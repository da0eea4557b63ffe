// A membership that runs out: the record's expiration date, and what the
// record becomes then (its expiration level, the flags its expiry sets and
// clears, the date cleared). The date's two-digit year is read as the rest
// of the board reads it (0-49: 2000s, 50-99: 1900s, past 99: from 2050); no
// date never expires.
#pragma once

namespace board {

// Whether `record`'s membership ended before today (local time).
bool membershipEnded(const unsigned char *record);
// `record` as its expiry leaves it.
void endMembership(unsigned char *record);

class UserFile;
// Whether a record other than `index`, not deleted, is at `sysopLevel` or above.
bool anotherSysop(UserFile &users, int index, int sysopLevel);

}  // namespace board
