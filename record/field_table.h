// Every region of the user record in order, from +0x000 to the end of what
// the editor knows (+0x3AD), each with the name the host side uses for it:
// the merge of concurrent stores, the journal, the audit lines and the
// checks all walk this one table. Bytes past its end are the host's own.
//
// To add a field: name it in field:: (user_record.h) first, then give it
// its row here in the order of the record (FIELD_ROW(name): its offset and
// width come from field::); the table must stay contiguous (checked below).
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

// A row of the table for a field of field:: (user_record.h): its offset and
// width are written there once, and read here.
constexpr RecordField fieldRow(const char *name, TextField f) {
    return {name, f.offset, f.size, FieldKind::Text, true};
}
constexpr RecordField fieldRow(const char *name, U8Field f) { return {name, f.offset, 1, FieldKind::U8, true}; }
constexpr RecordField fieldRow(const char *name, U16Field f) { return {name, f.offset, 2, FieldKind::U16, true}; }
constexpr RecordField fieldRow(const char *name, I16Field f) { return {name, f.offset, 2, FieldKind::I16, true}; }
constexpr RecordField fieldRow(const char *name, U32Field f) { return {name, f.offset, 4, FieldKind::U32, true}; }
constexpr RecordField fieldRow(const char *name, I32Field f) { return {name, f.offset, 4, FieldKind::I32, true}; }
constexpr RecordField fieldRow(const char *name, DateField f) { return {name, f.offset, 3, FieldKind::Date, true}; }
constexpr RecordField fieldRow(const char *name, FlagsField f) { return {name, f.offset, 4, FieldKind::Flags, true}; }
// The settings word is a U32 read as its named bits.
constexpr RecordField settingsRow(const char *name, U32Field f) {
    return {name, f.offset, 4, FieldKind::Settings, true};
}
// A field of field:: the host keeps for itself: in the table, not named to people.
constexpr RecordField hostsRow(const char *name, TextField f) {
    return {name, f.offset, f.size, FieldKind::Text, false};
}
#define FIELD_ROW(f) fieldRow(#f, field::f)

inline constexpr RecordField kRecordFields[] = {
    FIELD_ROW(recNo),
    FIELD_ROW(name),
    FIELD_ROW(alias),
    FIELD_ROW(password),
    {"bytes05C", 0x05C, 4, FieldKind::Bytes, false},
    FIELD_ROW(level),
    hostsRow("hidden062", field::hidden062),
    FIELD_ROW(state),
    FIELD_ROW(city),
    FIELD_ROW(company),
    FIELD_ROW(address1),
    FIELD_ROW(address2),
    FIELD_ROW(address3),
    FIELD_ROW(comment),
    FIELD_ROW(forwardTo),
    FIELD_ROW(birthDate),
    FIELD_ROW(voicePhone),
    FIELD_ROW(dataPhone),
    FIELD_ROW(faxPhone),
    FIELD_ROW(gender),
    {"byte225", 0x225, 1, FieldKind::U8, false},
    {"byte226", 0x226, 1, FieldKind::U8, false},
    FIELD_ROW(language),
    FIELD_ROW(screenWidth),
    FIELD_ROW(screenLength),
    FIELD_ROW(timeToday),
    FIELD_ROW(timesCalled),
    FIELD_ROW(downloadsTotal),
    FIELD_ROW(downloadKbTotal),
    FIELD_ROW(uploadsTotal),
    FIELD_ROW(uploadKbTotal),
    FIELD_ROW(messagesPosted),
    FIELD_ROW(lastLoginDate),
    {"bytes253", 0x253, 9, FieldKind::Bytes, false},
    FIELD_ROW(accessFlags),
    settingsRow("settings", field::settings),
    FIELD_ROW(logLevel),
    {"bytes266", 0x266, 250, FieldKind::Bytes, false},
    FIELD_ROW(timeUsedTotal),
    FIELD_ROW(expirationDate),
    FIELD_ROW(expirationLevel),
    FIELD_ROW(expFlagsOn),
    FIELD_ROW(expFlagsOff),
    FIELD_ROW(firstLoginDate),
    FIELD_ROW(downloadKbToday),
    FIELD_ROW(credit),
    FIELD_ROW(pendingCredit),
    {"word380", 0x380, 2, FieldKind::U16, false},
    {"word382", 0x382, 2, FieldKind::U16, false},
    FIELD_ROW(timeBankBalance),
    FIELD_ROW(kbBankBalance),
    FIELD_ROW(timeBankWithdrawnToday),
    FIELD_ROW(kbBankWithdrawnToday),
    FIELD_ROW(timeBankDepositedToday),
    FIELD_ROW(kbBankDepositedToday),
    FIELD_ROW(timeBankLoan),
    FIELD_ROW(kbBankLoan),
    FIELD_ROW(timeBankLastUsed),
    {"byte397", 0x397, 1, FieldKind::U8, false},
    {"byte398", 0x398, 1, FieldKind::U8, false},
    {"long399", 0x399, 4, FieldKind::U32, false},
    {"word39D", 0x39D, 2, FieldKind::U16, false},
    {"word39F", 0x39F, 2, FieldKind::U16, false},
    {"byte3A1", 0x3A1, 1, FieldKind::U8, false},
    {"byte3A2", 0x3A2, 1, FieldKind::U8, false},
    FIELD_ROW(timeBankPaybackDate),
    FIELD_ROW(kbBankPaybackDate),
    {"word3A9", 0x3A9, 2, FieldKind::U16, false},
    {"word3AB", 0x3AB, 2, FieldKind::U16, false},
};

#undef FIELD_ROW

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
