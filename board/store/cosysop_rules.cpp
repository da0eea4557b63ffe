/*
 * Decides whether a co-sysop may store a record, by comparing the version to be stored with the
 * one on disk and with the co-sysop's own level and flags. The first rule broken is returned as
 * the text for the caller plus the name of what was changed; nullopt allows the store. Changes to
 * other fields pass unless the target's level is too high.
 */
#include "board/store/cosysop_rules.h"

#include "board/store/record_merge.h"
#include "record/user_record.h"

namespace board {
namespace {

const char kAbove[] = "You cannot change a user at or above your own level.";
const char kLevel[] = "You cannot give a level as high as your own.";
const char kFlag[] = "You cannot change a flag you do not have.";

constexpr struct {
    const char *name;
    size_t offset;
} kFlagSets[] = {{"accessFlags", field::accessFlags.offset},
                 {"expFlagsOn", field::expFlagsOn.offset},
                 {"expFlagsOff", field::expFlagsOff.offset}};

constexpr struct {
    const char *name;
    size_t offset;
} kLevels[] = {{"level", field::level.offset}, {"expirationLevel", field::expirationLevel.offset}};

}  // namespace

std::optional<CosysopRefusal> cosysopRefusal(const unsigned char *own, int32_t ownIndex, int32_t index,
                                             const unsigned char *disk, const unsigned char *mine, size_t size) {
    const unsigned ownLevel = loadLe16(own + field::level.offset);
    const uint32_t ownFlags = loadLe32(own + field::accessFlags.offset);
    // A new record has no disk version and skips this branch, whatever its index.
    if (disk && index == ownIndex) {
        // Their own record: anything but the fields that make the role.
        for (const auto &l : kLevels)
            if (loadLe16(disk + l.offset) != loadLe16(mine + l.offset)) return CosysopRefusal{kAbove, l.name};
        for (const auto &f : kFlagSets)
            if (loadLe32(disk + f.offset) != loadLe32(mine + f.offset)) return CosysopRefusal{kAbove, f.name};
        return std::nullopt;
    }
    // With an own level of 50, a target at 50 is closed to every change and one at 49 goes on to
    // the checks below.
    if (disk && loadLe16(disk + field::level.offset) >= ownLevel) {
        // Named by what they tried to change.
        std::string changed;
        for (const FieldChange &c : changedRegions(disk, mine, size))
            changed += (changed.empty() ? "" : ", ") + regionName(c.field, c.offset);
        return CosysopRefusal{kAbove, changed.empty() ? "nothing" : changed};
    }
    for (const auto &l : kLevels) {
        const unsigned now = loadLe16(mine + l.offset);
        // A high value already on disk may stay: at own level 50, an expirationLevel of 60 left
        // alone passes, while changing it to 50 is refused.
        if (now >= ownLevel && (!disk || loadLe16(disk + l.offset) != now)) return CosysopRefusal{kLevel, l.name};
    }
    for (const auto &f : kFlagSets) {
        // The XOR marks flags set as well as flags cleared. Disk 0110 against 0011 gives 0101;
        // with own flags 0001, bit 0100 remains and the store is refused. A new record counts as
        // having had no flags.
        const uint32_t changed = (disk ? loadLe32(disk + f.offset) : 0) ^ loadLe32(mine + f.offset);
        if (changed & ~ownFlags) return CosysopRefusal{kFlag, f.name};
    }
    return std::nullopt;
}

}  // namespace board
