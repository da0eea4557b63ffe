// Every region of the user record in order, from +0x000 to the end of what
// the editor knows (+0x3AD), each with the name the host side uses for it:
// the merge of concurrent stores, the journal, the audit lines and the
// checks all walk this one table. Bytes past its end are the host's own.
//
// To add a field: name it in field:: (user_record.h) first, then give it
// its row here at its offset; the table must stay contiguous (checked below).
#pragma once

#include <cstddef>
#include <cstdint>

#include "record/user_record.h"

enum class FieldKind : uint8_t {
    Text,  // terminated 8-bit text
    U8,
    U16,
    I16,
    U32,
    I32,
    Date,  // PackedDate
    Flags,  // FlagSet32
    Settings,  // the settings word: named bits
    Bytes,  // not interpreted
};

struct RecordField {
    const char *name;
    uint16_t offset;
    uint16_t size;
    FieldKind kind;
    bool named;  // a field of the record layout, not a region kept for the host
};

inline constexpr RecordField kRecordFields[] = {
    {"recNo", 0x000, 4, FieldKind::I32, true},
    {"name", 0x004, 36, FieldKind::Text, true},
    {"alias", 0x028, 36, FieldKind::Text, true},
    {"password", 0x04C, 16, FieldKind::Text, true},
    {"bytes05C", 0x05C, 4, FieldKind::Bytes, false},
    {"level", 0x060, 2, FieldKind::U16, true},
    {"hidden062", 0x062, 26, FieldKind::Text, false},
    {"state", 0x07C, 26, FieldKind::Text, true},
    {"city", 0x096, 26, FieldKind::Text, true},
    {"company", 0x0B0, 51, FieldKind::Text, true},
    {"address1", 0x0E3, 51, FieldKind::Text, true},
    {"address2", 0x116, 51, FieldKind::Text, true},
    {"address3", 0x149, 51, FieldKind::Text, true},
    {"comment", 0x17C, 81, FieldKind::Text, true},
    {"forwardTo", 0x1CD, 36, FieldKind::Text, true},
    {"birthDate", 0x1F1, 3, FieldKind::Date, true},
    {"voicePhone", 0x1F4, 16, FieldKind::Text, true},
    {"dataPhone", 0x204, 16, FieldKind::Text, true},
    {"faxPhone", 0x214, 16, FieldKind::Text, true},
    {"gender", 0x224, 1, FieldKind::U8, true},
    {"byte225", 0x225, 1, FieldKind::U8, false},
    {"byte226", 0x226, 1, FieldKind::U8, false},
    {"language", 0x227, 9, FieldKind::Text, true},
    {"screenWidth", 0x230, 2, FieldKind::U16, true},
    {"screenLength", 0x232, 2, FieldKind::U16, true},
    {"timeToday", 0x234, 4, FieldKind::U32, true},
    {"timesCalled", 0x238, 4, FieldKind::U32, true},
    {"downloadsTotal", 0x23C, 4, FieldKind::U32, true},
    {"downloadKbTotal", 0x240, 4, FieldKind::U32, true},
    {"uploadsTotal", 0x244, 4, FieldKind::U32, true},
    {"uploadKbTotal", 0x248, 4, FieldKind::U32, true},
    {"messagesPosted", 0x24C, 4, FieldKind::U32, true},
    {"lastLoginDate", 0x250, 3, FieldKind::Date, true},
    {"bytes253", 0x253, 9, FieldKind::Bytes, false},
    {"accessFlags", 0x25C, 4, FieldKind::Flags, true},
    {"settings", 0x260, 4, FieldKind::Settings, true},
    {"logLevel", 0x264, 2, FieldKind::U16, true},
    {"bytes266", 0x266, 250, FieldKind::Bytes, false},
    {"timeUsedTotal", 0x360, 4, FieldKind::U32, true},
    {"expirationDate", 0x364, 3, FieldKind::Date, true},
    {"expirationLevel", 0x367, 2, FieldKind::U16, true},
    {"expFlagsOn", 0x369, 4, FieldKind::Flags, true},
    {"expFlagsOff", 0x36D, 4, FieldKind::Flags, true},
    {"firstLoginDate", 0x371, 3, FieldKind::Date, true},
    {"downloadKbToday", 0x374, 4, FieldKind::U32, true},
    {"credit", 0x378, 4, FieldKind::I32, true},
    {"pendingCredit", 0x37C, 4, FieldKind::I32, true},
    {"word380", 0x380, 2, FieldKind::U16, false},
    {"word382", 0x382, 2, FieldKind::U16, false},
    {"timeBankBalance", 0x384, 2, FieldKind::I16, true},
    {"kbBankBalance", 0x386, 2, FieldKind::I16, true},
    {"timeBankWithdrawnToday", 0x388, 2, FieldKind::U16, true},
    {"kbBankWithdrawnToday", 0x38A, 2, FieldKind::U16, true},
    {"timeBankDepositedToday", 0x38C, 2, FieldKind::U16, true},
    {"kbBankDepositedToday", 0x38E, 2, FieldKind::U16, true},
    {"timeBankLoan", 0x390, 2, FieldKind::U16, true},
    {"kbBankLoan", 0x392, 2, FieldKind::U16, true},
    {"timeBankLastUsed", 0x394, 3, FieldKind::Date, true},
    {"byte397", 0x397, 1, FieldKind::U8, false},
    {"byte398", 0x398, 1, FieldKind::U8, false},
    {"long399", 0x399, 4, FieldKind::U32, false},
    {"word39D", 0x39D, 2, FieldKind::U16, false},
    {"word39F", 0x39F, 2, FieldKind::U16, false},
    {"byte3A1", 0x3A1, 1, FieldKind::U8, false},
    {"byte3A2", 0x3A2, 1, FieldKind::U8, false},
    {"timeBankPaybackDate", 0x3A3, 3, FieldKind::Date, true},
    {"kbBankPaybackDate", 0x3A6, 3, FieldKind::Date, true},
    {"word3A9", 0x3A9, 2, FieldKind::U16, false},
    {"word3AB", 0x3AB, 2, FieldKind::U16, false},
};

constexpr bool recordFieldsAreContiguous() {
    std::size_t at = 0;
    for (const RecordField &f : kRecordFields) {
        if (f.offset != at) return false;
        at += f.size;
    }
    return at == kInterpretedRecordSize;
}
static_assert(recordFieldsAreContiguous(), "kRecordFields must cover the record without gaps or overlaps");

// Names of the settings bits (bit 0 first), as the flags screen labels them
// and as the command line spells them.
struct SettingsBitName {
    uint32_t mask;
    const char *name;  // command-line spelling
    const char *label;  // the flags screen's label
};
inline constexpr SettingsBitName kSettingsBits[] = {
    {0x1, "deleted", "Deleted"},
    {0x2, "ansi", "Ansi Mode"},
    {0x4, "pause", "Pause Mode"},
    {0x8, "clearscreen", "Clear Screen"},
    {0x10, "hotkeys", "Hotkeys"},
    {0x20, "noibmgraphics", "IBM Graphics"},
    {0x40, "fullscreeneditor", "Full Screen Ed"},
    {0x80, "dontkill", "Don't Kill User"},
    {0x100, "ignoredownloads", "Ignore Downloads"},
    {0x200, "attention", "Attention"},
    {0x400, "hidefromtops", "Hide From Tops"},
    {0x800, "hidefromlists", "Hide from Lists"},
    {0x1000, "quiet", "Quiet"},
    {0x2000, "avatar", "Avatar"},
    {0x4000, "avatarplus", "Avatar Plus"},
    {0x8000, "guest", "Guest Account"},
    {0x10000, "pagepriority", "Page Priority"},
    {0x20000, "localonly", "Local Only"},
    {0x40000, "multiplelogins", "Multiple Logins"},
    {0x80000, "freechat", "Free Chat"},
    {0x100000, "disablerip", "Disable RIP"},
};

// The row of the table that holds byte `offset` (< kInterpretedRecordSize), or null.
const RecordField *fieldAt(std::size_t offset);
// The row named `name` (exact spelling), or null.
const RecordField *fieldNamed(const char *name);
