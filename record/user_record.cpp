/*
 * Moves text in and out of a record's fixed-width fields, converts flag letters to positions and
 * masks, and resets a record to its blank values. Reads are bounded by the field's width because a
 * stored text may lack a terminator, while setText leaves one. The wipe runs through descriptor
 * tables, one per encoding, and then writes the remaining fields singly.
 */
#include "record/user_record.h"

#include <cstring>

void copyText(const UserRecord &r, TextField f, char *out, std::size_t outSize) {
    if (outSize == 0) return;
    // Up to the terminator, the field's end or the room in `out`, whichever comes first.
    const std::size_t most = f.size < outSize - 1 ? f.size : outSize - 1;
    const unsigned char *src = r.bytes + f.offset;
    // For a 36-byte field and a 10-byte buffer, most is 9: without a terminator in those bytes, 9
    // are copied and out[9] ends the text.
    const void *end = std::memchr(src, 0, most);
    const std::size_t n = end ? static_cast<std::size_t>(static_cast<const unsigned char *>(end) - src) : most;
    std::memcpy(out, src, n);
    out[n] = 0;
}

void setText(UserRecord &r, TextField f, const char *text) {
    unsigned char *dst = r.bytes + f.offset;
    std::size_t n = 0;
    // One byte is held back for the terminator, so a 16-byte field takes 15 characters. Bytes
    // after the terminator keep their old values.
    while (n + 1 < f.size && text[n] != 0) {
        dst[n] = static_cast<unsigned char>(text[n]);
        ++n;
    }
    dst[n] = 0;
}

uint32_t flagMask(int position) {
    if (position < 1 || position > 32) return 0;
    // Position 1 gives 0x80000000 and position 32 gives 1; the check above keeps the shift between
    // 0 and 31.
    return uint32_t{1} << (32 - position);
}

// Digits count too: '1' gives 27. The 0 for an unknown letter becomes an empty mask in flagMask.
int flagPosition(int letter) {
    for (int i = 0; flagAlphabet[i] != 0; ++i)
        if (flagAlphabet[i] == letter) return i + 1;
    return 0;
}

namespace {

// Fields the host keeps that the editor never shows, but a wipe resets.
constexpr U8Field byte225{0x225}, byte226{0x226}, byte397{0x397}, byte398{0x398}, byte3A1{0x3A1}, byte3A2{0x3A2};
constexpr U16Field word380{0x380}, word382{0x382}, word39D{0x39D}, word39F{0x39F}, word3A9{0x3A9}, word3AB{0x3AB};
constexpr U32Field long399{0x399};
// The end is exclusive: accessFlags starts at 0x25C.
constexpr int kZeroRunStart = 0x253, kZeroRunEnd = 0x25C;  // nine bytes after lastLoginDate

constexpr TextField blankTexts[] = {
    field::name,       field::alias,     field::password, field::hidden062, field::state,   field::city,
    field::company,    field::address1,  field::address2, field::address3,  field::comment, field::forwardTo,
    field::voicePhone, field::dataPhone, field::faxPhone, field::language,
};
constexpr U8Field blankBytes[] = {field::gender, byte225, byte226, byte397, byte398, byte3A1, byte3A2};
constexpr U16Field blankWords[] = {
    field::level,
    field::logLevel,
    field::expirationLevel,
    field::timeBankWithdrawnToday,
    field::kbBankWithdrawnToday,
    field::timeBankDepositedToday,
    field::kbBankDepositedToday,
    field::timeBankLoan,
    field::kbBankLoan,
    word3A9,
    word3AB,
};
constexpr U32Field blankLongs[] = {
    field::timeToday,
    field::timesCalled,
    field::downloadsTotal,
    field::downloadKbTotal,
    field::uploadsTotal,
    field::uploadKbTotal,
    field::messagesPosted,
    field::settings,
    field::timeUsedTotal,
    field::downloadKbToday,
    long399,
};
constexpr DateField blankDates[] = {
    field::birthDate,        field::lastLoginDate,       field::expirationDate,    field::firstLoginDate,
    field::timeBankLastUsed, field::timeBankPaybackDate, field::kbBankPaybackDate,
};
constexpr FlagsField blankFlags[] = {field::accessFlags, field::expFlagsOn, field::expFlagsOff};

}  // namespace

// recNo is left alone, so a store of the wiped record still goes to the same index. The regions at
// 0x05C and 0x266 also keep their bytes, as does everything from 0x3AD on. A new field is reset
// only if it joins a table above or gets its own line here.
void wipeToBlank(UserRecord &r) {
    for (TextField f : blankTexts) emptyText(r, f);
    for (U8Field f : blankBytes) writeField(r, f, uint8_t{0});
    for (U16Field f : blankWords) writeField(r, f, uint16_t{0});
    for (U32Field f : blankLongs) writeField(r, f, uint32_t{0});
    for (DateField f : blankDates) writeField(r, f, PackedDate{0, 0, 0});
    for (FlagsField f : blankFlags) writeField(r, f, FlagSet32{0});
    for (int i = kZeroRunStart; i < kZeroRunEnd; ++i) r.bytes[i] = 0;
    writeField(r, field::credit, int32_t{0});
    writeField(r, field::pendingCredit, int32_t{0});
    writeField(r, field::timeBankBalance, int16_t{0});
    writeField(r, field::kbBankBalance, int16_t{0});
    // From here on the blank values are not zero.
    writeField(r, field::screenWidth, uint16_t{80});
    writeField(r, field::screenLength, uint16_t{24});
    writeField(r, word380, uint16_t{1});
    writeField(r, word382, uint16_t{1});
    writeField(r, word39D, uint16_t{500});
    writeField(r, word39F, uint16_t{5000});
}
