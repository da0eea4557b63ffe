/*
 * Builds a user file in memory: fixed-size records, one after another, filled with invented data
 * from a seeded generator. Record 0 gets a fixed identity and full access flags, the others draw
 * theirs, and all of them then draw the remaining fields in the same way. Each draw moves the one
 * shared generator on, so adding, dropping or reordering a draw changes everything after it.
 */
#include "board/store/demo_users.h"

#include <cstdio>

#include "record/user_record.h"

namespace board {
namespace {

// The draws below repeat the lengths of these tables as plain numbers (16 first names, 15 last
// names, 13 aliases, 8 places, 5 languages). Change a table and its number together; a number
// above the length would read past the end.
const char *const kFirst[] = {"Alice", "Bruno", "Carla", "Dmitri", "Elena", "Farid", "Greta", "Hiro",
                              "Ines",  "Jonas", "Kofi",  "Lena",   "Marco", "Nadia", "Oscar", "Priya"};
const char *const kLast[] = {"Anders",  "Baker",  "Costa",    "Dubois",    "Eriksen", "Fischer", "Garcia", "Horvat",
                             "Ivanova", "Jensen", "Kowalski", "Lindqvist", "Moreau",  "Novak",   "Okafor"};
const char *const kAlias[] = {"Nightowl", "Bitbanger", "ZModem",   "Sysfrog", "Lurker",  "Ansiman", "Dialtone",
                              "Baudrate", "Carrier",   "Fidonaut", "Packet",  "Doorway", "Echomail"};
const char *const kCity[] = {"Springfield", "Rotterdam", "Tampere", "Lyon", "Graz", "Bergen", "Porto", "Brno"};
// Runs parallel to kCity: one index picks both, so the two must keep the same order and length.
const char *const kState[] = {"IL", "ZH", "PI", "RH", "ST", "VL", "PO", "JM"};
const char *const kLanguage[] = {"ENGLISH", "DUTCH", "FINNISH", "FRENCH", "GERMAN"};

// A small fixed generator, so every demo file is the same.
struct Dice {
    uint32_t state;
    // Gives 0 to below - 1, and never more than 65535, since only 16 bits of the state are used. A
    // below of 0 would divide by zero.
    uint32_t next(uint32_t below) {
        state = state * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short cycles, so the upper half is used.
        return (state >> 16) % below;
    }
};

}  // namespace

std::string makeDemoUsers(int count, int recordSize) {
    std::string bytes;
    // The state runs on from record to record and does not depend on the count, so a shorter file
    // is the exact start of a longer one.
    Dice dice{1996};
    for (int i = 0; i < count; ++i) {
        UserRecord r{};
        wipeToBlank(r);
        writeField(r, field::recNo, i);
        char text[96];
        if (i == 0) {
            setText(r, field::name, "Sam Sysop");
            setText(r, field::alias, "Sysop");
            writeField(r, field::level, uint16_t{255});
            writeField(r, field::accessFlags, FlagSet32{0xFFFFFFFFu});
            writeField(r, field::settings, settingsBit::ansi | 0x4 | 0x8 | 0x10 | 0x40 | settingsBit::dontKill);
            setText(r, field::comment, "The sysop. Press ? for the commands.");
        } else {
            // One throw a statement: the order of a call's arguments is the
            // compiler's to choose, and every build makes the same file.
            const uint32_t last = dice.next(15), first = dice.next(16);
            std::snprintf(text, sizeof text, "%s %s", kFirst[first], kLast[last]);
            setText(r, field::name, text);
            const uint32_t number = dice.next(100), alias = dice.next(13);
            std::snprintf(text, sizeof text, "%s%u", kAlias[alias], number);
            setText(r, field::alias, text);
            // Levels run from 10 to 100 in steps of ten, all below the sysop's 255.
            writeField(r, field::level, static_cast<uint16_t>(10 + 10 * dice.next(10)));
            // One draw yields 16 bits at most, so the 32 flags are put together from two.
            const uint32_t high = dice.next(0x10000), low = dice.next(0x10000);
            writeField(r, field::accessFlags, FlagSet32{high << 16 | low});
            // Variables declared in one statement are initialised from left to right, so these
            // four draws keep their order. About three users in four get ANSI, the rest avatar,
            // and about one in eight is marked deleted.
            const bool ansi = dice.next(4) != 0, bit2 = dice.next(2) != 0, bit4 = dice.next(2) != 0,
                       deleted = dice.next(8) == 0;
            uint32_t settings = (ansi ? settingsBit::ansi : settingsBit::avatar) | (bit2 ? 0x4u : 0u) |
                (bit4 ? 0x10u : 0u) | (deleted ? settingsBit::deleted : 0u);
            writeField(r, field::settings, settings);
            std::snprintf(text, sizeof text, "Caller since the %s.", dice.next(2) ? "eighties" : "nineties");
            setText(r, field::comment, text);
        }
        // From here on record 0 draws too. A single draw serves city and state, which keeps them
        // matched.
        int place = static_cast<int>(dice.next(8));
        setText(r, field::city, kCity[place]);
        setText(r, field::state, kState[place]);
        setText(r, field::language, kLanguage[dice.next(5)]);
        std::snprintf(text, sizeof text, "%u Station Road", 1 + dice.next(200));
        setText(r, field::address1, text);
        // Padded to four digits, so a draw of 7 gives 555-0007.
        std::snprintf(text, sizeof text, "555-%04u", dice.next(10000));
        setText(r, field::voicePhone, text);
        std::snprintf(text, sizeof text, "555-%04u", dice.next(10000));
        setText(r, field::dataPhone, text);
        setText(r, field::password, "demo");
        writeField(r, field::gender, static_cast<uint8_t>(dice.next(3)));
        writeField(r, field::logLevel, static_cast<uint16_t>(dice.next(4)));
        // Days stop at 28, so the date exists in every month. The braces matter as well: they fix
        // left-to-right evaluation, which the arguments of an ordinary call would not.
        writeField(r, field::birthDate,
                   PackedDate{static_cast<uint8_t>(1 + dice.next(28)), static_cast<uint8_t>(1 + dice.next(12)),
                              static_cast<uint8_t>(50 + dice.next(30))});
        writeField(r, field::firstLoginDate,
                   PackedDate{static_cast<uint8_t>(1 + dice.next(28)), static_cast<uint8_t>(1 + dice.next(12)), 94});
        // The year is fixed two above that of the first login, so the last login cannot come
        // before it.
        writeField(r, field::lastLoginDate,
                   PackedDate{static_cast<uint8_t>(1 + dice.next(28)), static_cast<uint8_t>(1 + dice.next(12)), 96});
        writeField(r, field::timesCalled, 1 + dice.next(2000));
        writeField(r, field::timeUsedTotal, dice.next(100000));
        writeField(r, field::messagesPosted, dice.next(500));
        writeField(r, field::downloadsTotal, dice.next(300));
        writeField(r, field::downloadKbTotal, dice.next(90000));
        writeField(r, field::uploadsTotal, dice.next(100));
        writeField(r, field::uploadKbTotal, dice.next(40000));
        // Made signed before the subtraction, so a draw of 200 gives -300 instead of wrapping;
        // credit runs from -500 to 1499.
        writeField(r, field::credit, static_cast<int32_t>(dice.next(2000)) - 500);
        writeField(r, field::timeBankBalance, static_cast<int16_t>(dice.next(120)));
        writeField(r, field::kbBankBalance, static_cast<int16_t>(dice.next(5000)));
        // Takes the first recordSize bytes of the record, so recordSize must not be negative or
        // larger than r.bytes.
        bytes.append(reinterpret_cast<const char *>(r.bytes), static_cast<size_t>(recordSize));
    }
    // Empty when the count is zero or negative.
    return bytes;
}

}  // namespace board
