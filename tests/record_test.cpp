/*
 * Checks where each field of a user record lies and how it is read and written, then the blanking
 * of a record, the 32 flags, and how flags and dates are printed. The layout tests run over
 * tables: a loop changes one field in one of two equal records and compares the two outside that
 * field. The printing tests need a TestHost with attachPlugin called on it before they print, and
 * then read back the host's screen or its printed text.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "record/record_print.h"
#include "tests/support/plugin_fixture.h"

using namespace testhost;

namespace {

// Gives the same bytes on each call, so two calls make an equal pair to compare. Neighbours
// differ: the result is cut to its low byte, giving 0x5A, 0x45, 0x64 for the first three, and
// since 31 is odd a value comes back only after 256 bytes.
UserRecord pattern() {
    UserRecord r;
    for (int i = 0; i < HOST_RECORD_BUFFER_SIZE; ++i) r.bytes[i] = static_cast<unsigned char>(0x5A ^ (i * 31));
    return r;
}

struct FieldCase {
    const char *name;
    int offset;
    int width;
    std::function<void(UserRecord &)> write;  // writes 0x11223344 cut to the field's width
    std::function<uint32_t(const UserRecord &)> read;
};

// clang-format off
#define NUMBER_CASE(F, W, T) \
    FieldCase{#F, field::F.offset, W, [](UserRecord &r) { writeField(r, field::F, static_cast<T>(0x11223344)); }, \
              [](const UserRecord &r) { return static_cast<uint32_t>(readField(r, field::F)); }}
// The day is the lowest byte and the year the highest, so 0x44, 0x33, 0x22 are the low three bytes
// of 0x11223344 and the loop can check a date as a three-byte number: it reads back as 0x223344.
#define DATE_CASE(F) \
    FieldCase{#F, field::F.offset, 3, [](UserRecord &r) { writeField(r, field::F, PackedDate{0x44, 0x33, 0x22}); }, \
              [](const UserRecord &r) { auto d = readField(r, field::F); return uint32_t(d.day | d.month << 8 | d.year << 16); }}
#define FLAGS_CASE(F) \
    FieldCase{#F, field::F.offset, 4, [](UserRecord &r) { writeField(r, field::F, FlagSet32{0x11223344}); }, \
              [](const UserRecord &r) { return readField(r, field::F).bits; }}

const FieldCase kNumberFields[] = {
    NUMBER_CASE(recNo, 4, int32_t),          NUMBER_CASE(level, 2, uint16_t),
    NUMBER_CASE(gender, 1, uint8_t),         NUMBER_CASE(screenWidth, 2, uint16_t),
    NUMBER_CASE(screenLength, 2, uint16_t),  NUMBER_CASE(timeToday, 4, uint32_t),
    NUMBER_CASE(timesCalled, 4, uint32_t),   NUMBER_CASE(downloadsTotal, 4, uint32_t),
    NUMBER_CASE(downloadKbTotal, 4, uint32_t), NUMBER_CASE(uploadsTotal, 4, uint32_t),
    NUMBER_CASE(uploadKbTotal, 4, uint32_t), NUMBER_CASE(messagesPosted, 4, uint32_t),
    NUMBER_CASE(settings, 4, uint32_t),      NUMBER_CASE(logLevel, 2, uint16_t),
    NUMBER_CASE(timeUsedTotal, 4, uint32_t), NUMBER_CASE(expirationLevel, 2, uint16_t),
    NUMBER_CASE(downloadKbToday, 4, uint32_t), NUMBER_CASE(credit, 4, int32_t),
    NUMBER_CASE(pendingCredit, 4, int32_t),  NUMBER_CASE(timeBankBalance, 2, int16_t),
    NUMBER_CASE(kbBankBalance, 2, int16_t),  NUMBER_CASE(timeBankWithdrawnToday, 2, uint16_t),
    NUMBER_CASE(kbBankWithdrawnToday, 2, uint16_t), NUMBER_CASE(timeBankDepositedToday, 2, uint16_t),
    NUMBER_CASE(kbBankDepositedToday, 2, uint16_t), NUMBER_CASE(timeBankLoan, 2, uint16_t),
    NUMBER_CASE(kbBankLoan, 2, uint16_t),
    DATE_CASE(birthDate), DATE_CASE(lastLoginDate), DATE_CASE(expirationDate), DATE_CASE(firstLoginDate),
    DATE_CASE(timeBankLastUsed), DATE_CASE(timeBankPaybackDate), DATE_CASE(kbBankPaybackDate),
    FLAGS_CASE(accessFlags), FLAGS_CASE(expFlagsOn), FLAGS_CASE(expFlagsOff),
};

// clang-format on
TEST(UserRecordFields, EachNumberLandsLittleEndianAtItsOffsetAndTouchesNothingElse) {
    for (const FieldCase &c : kNumberFields) {
        SCOPED_TRACE(c.name);
        UserRecord before = pattern(), r = pattern();
        c.write(r);
        const uint32_t full = 0x11223344;
        for (int i = 0; i < c.width; ++i) EXPECT_EQ(r.bytes[c.offset + i], (full >> (8 * i)) & 0xFF) << i;
        EXPECT_TRUE(sameOutside(r, before, c.offset, c.offset + c.width, HOST_RECORD_BUFFER_SIZE));
        // Shifting a 32-bit one by 32 is undefined, so four bytes get their mask written out; a
        // width of 2 gives 0xFFFF and 3 gives 0xFFFFFF.
        uint32_t mask = c.width == 4 ? 0xFFFFFFFFu : (1u << (8 * c.width)) - 1;
        EXPECT_EQ(c.read(r) & mask, full & mask);
    }
}

TEST(UserRecordFields, SignedFieldsReadBackTheirSign) {
    UserRecord r = pattern();
    // -70000 does not fit in 16 bits, so it needs all four bytes; -5 is stored as 0xFFFB and would
    // read back as 65531 if the type were unsigned.
    writeField(r, field::credit, -70000);
    writeField(r, field::timeBankBalance, int16_t{-5});
    EXPECT_EQ(readField(r, field::credit), -70000);
    EXPECT_EQ(readField(r, field::timeBankBalance), -5);
}

struct TextCase {
    const char *name;
    TextField f;
    int offset;
    int size;
};
// Offsets and sizes are written out here and compared with the field constants, so moving a field
// means changing both. A size counts the terminator: name has 36 bytes, room for 35 characters,
// and ends at 0x028 where alias starts.
const TextCase kTextFields[] = {
    {"name", field::name, 0x004, 36},           {"alias", field::alias, 0x028, 36},
    {"password", field::password, 0x04C, 16},   {"state", field::state, 0x07C, 26},
    {"city", field::city, 0x096, 26},           {"company", field::company, 0x0B0, 51},
    {"address1", field::address1, 0x0E3, 51},   {"address2", field::address2, 0x116, 51},
    {"address3", field::address3, 0x149, 51},   {"comment", field::comment, 0x17C, 81},
    {"forwardTo", field::forwardTo, 0x1CD, 36}, {"voicePhone", field::voicePhone, 0x1F4, 16},
    {"dataPhone", field::dataPhone, 0x204, 16}, {"faxPhone", field::faxPhone, 0x214, 16},
    {"language", field::language, 0x227, 9},
};

TEST(UserRecordFields, TextFieldsAreBoundedByTheirSize) {
    const std::string longText(200, 'x');
    for (const TextCase &c : kTextFields) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.f.offset, c.offset);
        EXPECT_EQ(c.f.size, c.size);
        UserRecord before = pattern(), r = pattern();
        setText(r, c.f, longText.c_str());
        EXPECT_EQ(bytesOf(r, c.offset, c.offset + c.size), std::string(c.size - 1, 'x') + '\0');
        EXPECT_TRUE(sameOutside(r, before, c.offset, c.offset + c.size, HOST_RECORD_BUFFER_SIZE));

        // A field without a terminator is read no further than its end.
        std::memset(r.bytes + c.offset, 'y', c.size);
        char out[128];
        copyText(r, c.f, out, sizeof out);
        EXPECT_EQ(std::string(out), std::string(c.size, 'y'));
    }
}

TEST(BlankRecord, KeepsRecNoAndUninterpretedBytesAndBlanksTheRest) {
    UserRecord before = pattern(), r = pattern();
    setText(r, field::city, "Abc");
    // Taken again after the city is set, because the checks compare with the record as it stood
    // right before the wipe.
    before = r;
    wipeToBlank(r);

    EXPECT_EQ(readField(r, field::recNo), readField(before, field::recNo));
    EXPECT_EQ(bytesOf(r, 0x05C, 0x060), bytesOf(before, 0x05C, 0x060));
    EXPECT_EQ(bytesOf(r, 0x266, 0x360), bytesOf(before, 0x266, 0x360));
    EXPECT_EQ(bytesOf(r, 0x3AD, HOST_RECORD_BUFFER_SIZE), bytesOf(before, 0x3AD, HOST_RECORD_BUFFER_SIZE));
    EXPECT_EQ(readField(r, field::screenWidth), 80);
    EXPECT_EQ(readField(r, field::screenLength), 24);
    EXPECT_EQ(readField(r, U16Field{0x380}), 1);
    EXPECT_EQ(readField(r, U16Field{0x382}), 1);
    EXPECT_EQ(readField(r, U16Field{0x39D}), 500);
    EXPECT_EQ(readField(r, U16Field{0x39F}), 5000);
    // Only a text's first byte changes: "Abc\0" becomes "\0bc\0".
    EXPECT_EQ(bytesOf(r, 0x096, 0x09A), std::string("\0bc\0", 4));

    // Everything else the table names is zero: texts at their first byte, the rest whole.
    const int texts[] = {0x004, 0x028, 0x04C, 0x062, 0x07C, 0x096, 0x0B0, 0x0E3,
                         0x116, 0x149, 0x17C, 0x1CD, 0x1F4, 0x204, 0x214, 0x227};
    for (int t : texts) EXPECT_EQ(r.bytes[t], 0) << std::hex << t;
    struct Span {
        int from, to;
    };
    // The ends are exclusive. The gaps follow other rules: 0x380 to 0x384 and 0x39D to 0x3A1 hold
    // the non-zero starting values checked above, while 0x266 to 0x360 and the bytes from 0x3AD on
    // must stay as they were.
    const Span zeros[] = {{0x060, 0x062}, {0x1F1, 0x1F4}, {0x224, 0x227}, {0x234, 0x264 + 2},
                          {0x360, 0x380}, {0x384, 0x39D}, {0x3A1, 0x3AD}};
    for (Span s : zeros)
        for (int i = s.from; i < s.to; ++i) EXPECT_EQ(r.bytes[i], 0) << "byte +0x" << std::hex << i;
}

// Positions count from the top bit: the mask of n is 1 shifted left by 32 - n, so 26 gives 0x40. A
// to Z are 1 to 26 and the digits 1 to 6 are 27 to 32. Position 0 means no flag, and lower case is
// not folded.
TEST(FlagSet, MasksAndPositionsFollowTheAlphabet) {
    EXPECT_EQ(flagMask(1), 0x80000000u);
    EXPECT_EQ(flagMask(26), 0x40u);
    EXPECT_EQ(flagMask(27), 0x20u);
    EXPECT_EQ(flagMask(32), 0x1u);
    EXPECT_EQ(flagPosition('A'), 1);
    EXPECT_EQ(flagPosition('6'), 32);
    EXPECT_EQ(flagPosition('1'), 27);
    for (int notAFlag : {int{'7'}, int{'0'}, int{'9'}, 13, int{'a'}, int{'-'}, 0})
        EXPECT_EQ(flagPosition(notAFlag), 0) << notAFlag;
}

TEST(RecordPrinting, FlagSetPrintsLettersInColour6AndDashesIn7) {
    TestHost host;
    attachPlugin(host);
    host.screen.gotoXY(1, 1);
    printFlagSet(FlagSet32{flagMask(1) | flagMask(32)});
    EXPECT_EQ(host.screen.textAt(1, 1, 32), "A------------------------------6");
    EXPECT_EQ(host.screen.at(1, 1).color, 6);
    EXPECT_EQ(host.screen.at(2, 1).color, 7);
    EXPECT_EQ(host.screen.at(32, 1).color, 6);
}

// Order 0 puts the month first; 1 and -1 both put the day first. Parts print without leading zeros
// and without a range check, so 0/0/0 and 255/255/255 come out as they are.
TEST(RecordPrinting, DatesFollowTheHostsDateOrder) {
    struct Case {
        PackedDate date;
        int16_t order;
        const char *shown;
    };
    const Case cases[] = {
        {{7, 3, 96}, 0, "3/7/96"}, {{7, 3, 96}, 1, "7/3/96"}, {{7, 3, 96}, -1, "7/3/96"},
        {{1, 2, 5}, 0, "2/1/5"},   {{0, 0, 0}, 0, "0/0/0"},   {{255, 255, 255}, 0, "255/255/255"},
    };
    for (const Case &c : cases) {
        TestHost host;
        host.config.dateOrder = c.order;
        attachPlugin(host);
        printDate(c.date);
        EXPECT_EQ(host.printed, c.shown);
    }
}

}  // namespace
