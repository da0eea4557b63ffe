// Whether the user file's locks reach other machines. On NFS (v4, or v3 with
// the lock manager) byte-range locks span machines; mounted with nolock or
// local_lock=all|posix they stay on this one, and boards elsewhere could
// overwrite records. Found by the file's device in /proc/self/mountinfo,
// never by path prefix.
#pragma once

#include <string>

namespace board {

// The warning for `users` (empty when its locks are fine), from the text of
// a mountinfo file (the running system's unless given, for tests).
std::string localLocksWarning(const std::string &users, const std::string &mountinfo);
std::string localLocksWarning(const std::string &users);

}  // namespace board
