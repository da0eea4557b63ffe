// The host's user record as the editor reads and writes it.
//
// A record lives in a HOST_RECORD_BUFFER_SIZE-byte buffer; the host decides
// how many of those bytes it keeps. Fields sit at fixed offsets, integers
// are little-endian and may be unaligned, and every byte the editor does
// not name is carried through untouched.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host_api.h"

struct UserRecord {
    unsigned char bytes[HOST_RECORD_BUFFER_SIZE];
};

// Field descriptors: where a field is and how wide. One type per encoding.
struct TextField {
    uint16_t offset;
    uint16_t size;
};  // size counts the terminator
struct U8Field {
    uint16_t offset;
};
struct U16Field {
    uint16_t offset;
};
struct I16Field {
    uint16_t offset;
};
struct U32Field {
    uint16_t offset;
};
struct I32Field {
    uint16_t offset;
};
struct DateField {
    uint16_t offset;
};
struct FlagsField {
    uint16_t offset;
};

struct PackedDate {
    uint8_t day;
    uint8_t month;
    uint8_t year;  // two decimal digits as the host stores them
};

// 32 flags named by flagAlphabet; letter p (1-based) is bit 32 - p.
struct FlagSet32 {
    uint32_t bits;
};

inline constexpr char flagAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ123456";

namespace field {
inline constexpr I32Field recNo{0x000};
inline constexpr TextField name{0x004, 36};
inline constexpr TextField alias{0x028, 36};
inline constexpr TextField password{0x04C, 16};
inline constexpr U16Field level{0x060};
inline constexpr TextField hidden062{0x062, 26};
inline constexpr TextField state{0x07C, 26};
inline constexpr TextField city{0x096, 26};
inline constexpr TextField company{0x0B0, 51};
inline constexpr TextField address1{0x0E3, 51};
inline constexpr TextField address2{0x116, 51};
inline constexpr TextField address3{0x149, 51};
inline constexpr TextField comment{0x17C, 81};
inline constexpr TextField forwardTo{0x1CD, 36};
inline constexpr DateField birthDate{0x1F1};
inline constexpr TextField voicePhone{0x1F4, 16};
inline constexpr TextField dataPhone{0x204, 16};
inline constexpr TextField faxPhone{0x214, 16};
inline constexpr U8Field gender{0x224};
inline constexpr TextField language{0x227, 9};
inline constexpr U16Field screenWidth{0x230};
inline constexpr U16Field screenLength{0x232};
inline constexpr U32Field timeToday{0x234};
inline constexpr U32Field timesCalled{0x238};
inline constexpr U32Field downloadsTotal{0x23C};
inline constexpr U32Field downloadKbTotal{0x240};
inline constexpr U32Field uploadsTotal{0x244};
inline constexpr U32Field uploadKbTotal{0x248};
inline constexpr U32Field messagesPosted{0x24C};
inline constexpr DateField lastLoginDate{0x250};
inline constexpr FlagsField accessFlags{0x25C};
inline constexpr U32Field settings{0x260};
inline constexpr U16Field logLevel{0x264};
inline constexpr U32Field timeUsedTotal{0x360};
inline constexpr DateField expirationDate{0x364};
inline constexpr U16Field expirationLevel{0x367};
inline constexpr FlagsField expFlagsOn{0x369};
inline constexpr FlagsField expFlagsOff{0x36D};
inline constexpr DateField firstLoginDate{0x371};
inline constexpr U32Field downloadKbToday{0x374};
inline constexpr I32Field credit{0x378};
inline constexpr I32Field pendingCredit{0x37C};
inline constexpr I16Field timeBankBalance{0x384};
inline constexpr I16Field kbBankBalance{0x386};
inline constexpr U16Field timeBankWithdrawnToday{0x388};
inline constexpr U16Field kbBankWithdrawnToday{0x38A};
inline constexpr U16Field timeBankDepositedToday{0x38C};
inline constexpr U16Field kbBankDepositedToday{0x38E};
inline constexpr U16Field timeBankLoan{0x390};
inline constexpr U16Field kbBankLoan{0x392};
inline constexpr DateField timeBankLastUsed{0x394};
inline constexpr DateField timeBankPaybackDate{0x3A3};
inline constexpr DateField kbBankPaybackDate{0x3A6};
}  // namespace field

// Bits of `settings`.
namespace settingsBit {
inline constexpr uint32_t deleted = 0x1;
inline constexpr uint32_t ansi = 0x2;
inline constexpr uint32_t ibmGraphicsOff = 0x20;
inline constexpr uint32_t dontKill = 0x80;
inline constexpr uint32_t quiet = 0x1000;
inline constexpr uint32_t avatar = 0x2000;
inline constexpr uint32_t avatarPlus = 0x4000;
inline constexpr uint32_t multipleLogins = 0x40000;
}  // namespace settingsBit

// The highest byte the editor interprets is +0x3AC.
inline constexpr std::size_t kInterpretedRecordSize = 0x3AD;

// The limits the host and the editor agree on, in one place.
inline constexpr int kMinRecordSize = static_cast<int>(kInterpretedRecordSize);  // 941
inline constexpr int kMaxRecordSize = HOST_RECORD_BUFFER_SIZE;  // 1500, the plug-ins' buffers
inline constexpr int kMostUserRecords = 32767;  // the editor counts records in 16 signed bits

// Little-endian access at any alignment.
inline uint16_t loadLe16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t loadLe32(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
        (static_cast<uint32_t>(p[3]) << 24);
}
inline void storeLe16(unsigned char *p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
inline void storeLe32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The index a record's recNo names: where a store of it goes.
inline int32_t recordIndexOf(const unsigned char *record) { return static_cast<int32_t>(loadLe32(record)); }

// Typed access to a field of a record: readField(r, field::level) reads it,
// writeField(r, field::level, v) writes it, little-endian at any alignment.
inline uint8_t readField(const UserRecord &r, U8Field f) { return r.bytes[f.offset]; }
inline uint16_t readField(const UserRecord &r, U16Field f) { return loadLe16(r.bytes + f.offset); }
inline int16_t readField(const UserRecord &r, I16Field f) { return static_cast<int16_t>(loadLe16(r.bytes + f.offset)); }
inline uint32_t readField(const UserRecord &r, U32Field f) { return loadLe32(r.bytes + f.offset); }
inline int32_t readField(const UserRecord &r, I32Field f) { return static_cast<int32_t>(loadLe32(r.bytes + f.offset)); }
inline PackedDate readField(const UserRecord &r, DateField f) {
    return PackedDate{r.bytes[f.offset], r.bytes[f.offset + 1], r.bytes[f.offset + 2]};
}
inline FlagSet32 readField(const UserRecord &r, FlagsField f) { return FlagSet32{loadLe32(r.bytes + f.offset)}; }

inline void writeField(UserRecord &r, U8Field f, uint8_t v) { r.bytes[f.offset] = v; }
inline void writeField(UserRecord &r, U16Field f, uint16_t v) { storeLe16(r.bytes + f.offset, v); }
inline void writeField(UserRecord &r, I16Field f, int16_t v) {
    storeLe16(r.bytes + f.offset, static_cast<uint16_t>(v));
}
inline void writeField(UserRecord &r, U32Field f, uint32_t v) { storeLe32(r.bytes + f.offset, v); }
inline void writeField(UserRecord &r, I32Field f, int32_t v) {
    storeLe32(r.bytes + f.offset, static_cast<uint32_t>(v));
}
inline void writeField(UserRecord &r, DateField f, PackedDate d) {
    r.bytes[f.offset] = d.day;
    r.bytes[f.offset + 1] = d.month;
    r.bytes[f.offset + 2] = d.year;
}
inline void writeField(UserRecord &r, FlagsField f, FlagSet32 v) { storeLe32(r.bytes + f.offset, v.bits); }

// The field's bytes as the host stored them; not necessarily terminated.
inline const char *rawText(const UserRecord &r, TextField f) {
    return reinterpret_cast<const char *>(r.bytes + f.offset);
}

// Copies a text field into out (outSize >= f.size + 1 holds all of it),
// stopping at the terminator or the field's end, whichever comes first.
void copyText(const UserRecord &r, TextField f, char *out, std::size_t outSize);

// Sets a text field, keeping at most f.size - 1 characters and a terminator.
void setText(UserRecord &r, TextField f, const char *text);

// Empties a text field the way a wipe does: a terminator at its first byte.
inline void emptyText(UserRecord &r, TextField f) { r.bytes[f.offset] = 0; }

// Mask of the flag at 1-based position 1-32 in flagAlphabet.
uint32_t flagMask(int position);

// 1-based position of an upper-case letter in flagAlphabet, or 0 for none.
int flagPosition(int letter);

// Turns a record into the blank record: the values a wipe gives.
void wipeToBlank(UserRecord &r);
