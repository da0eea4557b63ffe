// The few ways a screen changes the record on screen. Each screen holds a
// table of its field keys; one runner takes a key through the guard of
// restricted mode and into the pattern its row names.
#pragma once

#include <cstdint>

#include "record/user_record.h"

enum class EditKind : uint8_t {
    Text,        // a line of text into a text field
    Number,      // a decimal number into a 16- or 32-bit field
    Date,        // three two-digit parts in the host's date order
    FlagToggle,  // one letter flips one flag of a FlagSet32
    Cycle,       // steps a coded value, back to 0 after `top`
};

enum class Conversion : uint8_t {
    Atol,  // 32-bit conversion; a 16-bit field keeps the low half
    Atoi,  // 16-bit conversion
};

struct FieldKey {
    int key;               // upper-cased key code
    EditKind kind;
    bool guarded;          // refused in restricted mode
    const char *title;     // status line 1, colour 6
    const char *prompt;    // Text and Number
    const char *extraLine; // Number: an extra line on status line 2, or null
    uint8_t promptRow;     // Text: 22, or 21 with the input on row 22
    uint8_t length;        // most characters host_input may take
    uint8_t mode;          // host_input mode
    uint16_t offset;       // the field
    uint8_t width;         // bytes: text size, or 1, 2, 4 for numbers
    Conversion conversion; // Number
    uint16_t top;          // Cycle: the last named value
};

// Runs the key's row of the table; false when the key has no row.
bool runFieldKey(const FieldKey *table, int rows, int key);

// Stores editRecord at its recNo: the one way the editor changes the user file.
void writeBack();

// The patterns, for screens whose tables hold more than a FieldKey does.
void editDateField(const char *title, DateField date);
void toggleFlagField(const char *title, FlagsField flags);
// Flips bits of `settings`; a note, when given, is shown and waited on
// before the record is stored.
void toggleSettingsBit(uint32_t mask, const char *note = nullptr);

// A label as the screens print it: "[K] Text : " with the key letter in colour 3.
#define FIELD_LABEL(key, text) "\x07[\x03" key "\x07] " text

// The width in bytes of a number field, from its type.
constexpr uint8_t widthOf(U8Field) { return 1; }
constexpr uint8_t widthOf(U16Field) { return 2; }
constexpr uint8_t widthOf(I16Field) { return 2; }
constexpr uint8_t widthOf(U32Field) { return 4; }
constexpr uint8_t widthOf(I32Field) { return 4; }

// Helpers for building table rows: each takes the field itself (from field::
// in record/user_record.h) and works out where it is and how wide.
constexpr FieldKey textKey(int key, bool guarded, const char *title, const char *prompt, uint8_t promptRow,
                           uint8_t length, uint8_t mode, TextField f) {
    return {key, EditKind::Text, guarded, title, prompt, nullptr, promptRow, length, mode, f.offset,
            static_cast<uint8_t>(f.size), Conversion::Atol, 0};
}
template <typename NumberField>
constexpr FieldKey numberKey(int key, bool guarded, const char *title, const char *extraLine, const char *prompt,
                             uint8_t length, uint8_t mode, NumberField f, Conversion c) {
    return {key, EditKind::Number, guarded, title, prompt, extraLine, 22, length, mode, f.offset, widthOf(f), c, 0};
}
constexpr FieldKey dateKey(int key, bool guarded, const char *title, DateField f) {
    return {key, EditKind::Date, guarded, title, nullptr, nullptr, 22, 2, 3, f.offset, 3, Conversion::Atoi, 0};
}
constexpr FieldKey flagKey(int key, bool guarded, const char *title, FlagsField f) {
    return {key, EditKind::FlagToggle, guarded, title, nullptr, nullptr, 22, 1, 0, f.offset, 4, Conversion::Atol, 0};
}
template <typename NumberField>
constexpr FieldKey cycleKey(int key, NumberField f, uint16_t top) {
    return {key, EditKind::Cycle, false, nullptr, nullptr, nullptr, 22, 0, 0, f.offset, widthOf(f), Conversion::Atol, top};
}
