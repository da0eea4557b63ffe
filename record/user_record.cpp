#include "record/user_record.h"

void copyText(const UserRecord &r, TextField f, char *out, std::size_t outSize) {
    if (outSize == 0) return;
    std::size_t n = 0;
    const unsigned char *src = r.bytes + f.offset;
    while (n + 1 < outSize && n < f.size && src[n] != 0) {
        out[n] = static_cast<char>(src[n]);
        ++n;
    }
    out[n] = 0;
}

void setText(UserRecord &r, TextField f, const char *text) {
    unsigned char *dst = r.bytes + f.offset;
    std::size_t n = 0;
    while (n + 1 < f.size && text[n] != 0) {
        dst[n] = static_cast<unsigned char>(text[n]);
        ++n;
    }
    dst[n] = 0;
}

uint32_t flagMask(int position) {
    if (position < 1 || position > 32) return 0;
    return uint32_t{1} << (32 - position);
}

int flagPosition(int letter) {
    for (int i = 0; flagAlphabet[i] != 0; ++i)
        if (flagAlphabet[i] == letter) return i + 1;
    return 0;
}

namespace {
constexpr TextField blankTexts[] = {
    field::name,     field::alias,    field::password,  field::hidden062, field::state,
    field::city,     field::company,  field::address1,  field::address2,  field::address3,
    field::comment,  field::forwardTo, field::voicePhone, field::dataPhone, field::faxPhone,
    field::language,
};
constexpr U32Field blankU32s[] = {
    field::timeToday,    field::timesCalled,   field::downloadsTotal, field::downloadKbTotal,
    field::uploadsTotal, field::uploadKbTotal, field::messagesPosted, field::settings,
    field::timeUsedTotal, field::downloadKbToday, {0x378}, {0x37C}, {0x399},
};
constexpr DateField blankDates[] = {
    field::birthDate,      field::lastLoginDate,    field::expirationDate,      field::firstLoginDate,
    field::timeBankLastUsed, field::timeBankPaybackDate, field::kbBankPaybackDate,
};
// 16-bit fields with the value a blank record gives them.
struct U16Blank { U16Field field; uint16_t value; };
constexpr U16Blank blankU16s[] = {
    {field::level, 0},         {field::screenWidth, 80},  {field::screenLength, 24},
    {field::logLevel, 0},      {field::expirationLevel, 0}, {field::hidden380, 1},
    {field::hidden382, 1},     {{0x384}, 0}, {{0x386}, 0}, {{0x388}, 0}, {{0x38A}, 0},
    {{0x38C}, 0}, {{0x38E}, 0}, {{0x390}, 0}, {{0x392}, 0}, {{0x39D}, 500}, {{0x39F}, 5000},
    {{0x3A9}, 0}, {{0x3AB}, 0},
};
constexpr U8Field blankBytes[] = {field::gender, field::hidden225, field::hidden226,
                                  {0x397}, {0x398}, {0x3A1}, {0x3A2}};
}  // namespace

void wipeToBlank(UserRecord &r) {
    for (TextField f : blankTexts) emptyText(r, f);
    for (U32Field f : blankU32s) set(r, f, uint32_t{0});
    for (DateField f : blankDates) set(r, f, PackedDate{0, 0, 0});
    for (const U16Blank &b : blankU16s) set(r, b.field, b.value);
    for (U8Field f : blankBytes) set(r, f, uint8_t{0});
    for (int i = 0x253; i < 0x25C; ++i) r.bytes[i] = 0;
    set(r, field::accessFlags, FlagSet32{0});
    set(r, field::expFlagsOn, FlagSet32{0});
    set(r, field::expFlagsOff, FlagSet32{0});
}
