/*
 * Carries out a key's edit on the record on screen. runFieldKey finds the table row for the key,
 * applies restricted mode and calls the editor for the row's kind. That editor asks on the status
 * lines if it needs input, reads typed text into the shared editor.inputBuffer, changes
 * editRecord's bytes in place and calls writeBack to store the whole record.
 */
#include "editor/field_editing.h"

#include "editor/editor_state.h"
#include "editor/restricted_mode.h"
#include "editor/screen_kit.h"
#include "host/pex.h"

namespace {

unsigned char *fieldBytes(const FieldKey &k) { return editor.editRecord->bytes + k.offset; }

uint32_t readNumber(const unsigned char *p, int width) {
    return width == 1 ? p[0] : width == 2 ? loadLe16(p) : loadLe32(p);
}

// Keeps only the low bits that fit: 300 in a one-byte field becomes 44.
void writeNumber(unsigned char *p, int width, uint32_t value) {
    if (width == 1)
        p[0] = static_cast<unsigned char>(value);
    else if (width == 2)
        storeLe16(p, static_cast<uint16_t>(value));
    else
        storeLe32(p, value);
}

// Title on status line 1, the prompt on line 3 (or 2, with the input on 3).
void showEditPrompt(const char *title, const char *prompt, int promptRow) {
    clearStatusLines();
    showStatus(1, 6, title);
    if (promptRow == 21) {
        gotoStatusLine2();
        host_printf("%s", prompt);
        gotoStatusLine3();
    } else {
        gotoStatusLine3();
        host_printf("%s", prompt);
    }
}

void editText(const FieldKey &k) {
    showEditPrompt(k.title, k.prompt, k.promptRow);
    host_input(editor.inputBuffer, k.length, k.mode);
    if (editor.inputBuffer[0] == 0) return;  // Enter alone aborts
    setText(*editor.editRecord, TextField{k.offset, k.width}, editor.inputBuffer);
    writeBack();
}

void editNumber(const FieldKey &k) {
    clearStatusLines();
    showStatus(1, 6, k.title);
    if (k.extraLine != nullptr) {
        gotoStatusLine2();
        host_printf("%s", k.extraLine);
    }
    gotoStatusLine3();
    host_printf("%s", k.prompt);
    host_input(editor.inputBuffer, k.length, k.mode);
    if (host_strlen(editor.inputBuffer) == 0) return;
    // Atoi cuts to 16 bits before the width is applied, so -1 becomes 65535 even in a four-byte
    // field; Atol keeps 32 bits.
    uint32_t value = k.conversion == Conversion::Atoi
                         ? static_cast<uint16_t>(host_atoi(editor.inputBuffer))
                         : static_cast<uint32_t>(host_atol(editor.inputBuffer));
    writeNumber(fieldBytes(k), k.width, value);
    writeBack();
}

// With top 3 the values go 2, 3, 0. A stored value already above top keeps counting up until the
// width wraps it, 255 to 0 in one byte.
void cycle(const FieldKey &k) {
    unsigned char *p = fieldBytes(k);
    uint32_t value = readNumber(p, k.width);
    writeNumber(p, k.width, value == k.top ? 0 : value + 1);  // the field's width wraps it
    writeBack();
}

// Reads one date part and stores its low 8 bits at once.
void readDatePart(const char *prompt, unsigned char *part) {
    host_printf("%s", prompt);
    host_input(editor.inputBuffer, 2, HOST_INPUT_DIGITS);
    *part = static_cast<unsigned char>(host_atoi(editor.inputBuffer));
}

}  // namespace

// Without this call an edit lives only in the buffer and is lost when the record is next read.
void writeBack() { host_store_user_record(editor.editRecord); }

// The bytes lie as day, month, year, whatever order dateOrder asks for them. Enter alone does not
// abort here: an empty part reads as 0.
void editDateField(const char *title, DateField date) {
    clearStatusLines();
    showStatus(1, 6, title);
    gotoStatusLine3();
    unsigned char *day = editor.editRecord->bytes + date.offset;
    unsigned char *month = day + 1;
    unsigned char *year = day + 2;
    if (pexData->hostConfig->dateOrder == 0) {
        readDatePart("\x07Month : ", month);
        readDatePart(" Date : ", day);
    } else {
        readDatePart("\x07 Date : ", day);
        readDatePart("Month : ", month);
    }
    readDatePart(" Year : ", year);
    writeBack();
}

// A key that is no flag gives position 0 and ends before anything changes. Otherwise XOR flips
// that one bit, so the same key again undoes it.
void toggleFlagField(const char *title, FlagsField flags) {
    clearStatusLines();
    showStatus(1, 6, title);
    gotoStatusLine3();
    host_printf("\x07" "Enter Flag to Toggle ([\x03" "Enter\x07] to Abort) : ");
    int position = flagPosition(host_toupper(host_get_key()));
    if (position == 0) return;
    FlagSet32 set = readField(*editor.editRecord, flags);
    set.bits ^= flagMask(position);
    writeField(*editor.editRecord, flags, set);
    writeBack();
}

void toggleSettingsBit(uint32_t mask, const char *note) {
    writeField(*editor.editRecord, field::settings, readField(*editor.editRecord, field::settings) ^ mask);
    if (note != nullptr) {
        clearStatusLines();
        showStatus(1, 1, note);
        showStatus(2, 7, "It is simply included for compatibility. Some PEXfiles may use it.\n");
        pressEnterPrompt();
    }
    writeBack();
}

// The first row with the key wins. True means the key was taken, even if refused or aborted; false
// leaves it to the caller.
bool runFieldKey(const FieldKey *table, int rows, int key) {
    for (int i = 0; i < rows; ++i) {
        const FieldKey &k = table[i];
        if (k.key != key) continue;
        if (k.guarded && !editor.showPrivate) {
            refuseDisallowedField();
            return true;
        }
        switch (k.kind) {
        case EditKind::Text: editText(k); break;
        case EditKind::Number: editNumber(k); break;
        case EditKind::Date: editDateField(k.title, DateField{k.offset}); break;
        case EditKind::FlagToggle: toggleFlagField(k.title, FlagsField{k.offset}); break;
        case EditKind::Cycle: cycle(k); break;
        }
        return true;
    }
    return false;
}
