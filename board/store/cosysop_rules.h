// What a co-sysop may store, delegated by level as the best boards do it:
// nobody at or above their own level, no level as high as their own, no
// flag they lack themselves; their own record stays theirs but for those.
// Judged against the records as they are on disk now.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace board {

struct CosysopRefusal {
    std::string told;  // to the caller, the system's own words
    std::string field;  // for the log
};

// `own` is the co-sysop's own record now (`ownIndex` its place); `disk` the
// stored record's bytes now, null for a new record (a clone, an append).
std::optional<CosysopRefusal> cosysopRefusal(const unsigned char *own, int32_t ownIndex, int32_t index,
                                             const unsigned char *disk, const unsigned char *mine, size_t size);

}  // namespace board
