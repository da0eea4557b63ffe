/*
 * Shows the settings bits of the record being edited as labelled words and flips one when its
 * letter is pressed. One table serves both directions: drawing walks its rows to print label and
 * word, and the key handler looks up the pressed letter to find the mask to flip. runSubScreen is
 * given the prompt, the drawing function and the key handler. Both functions work on the shared
 * editor state, reading editRecord for display and showPrivate to decide whether a change is
 * allowed.
 */
#include "editor/flags_screen.h"

#include "editor/editor_state.h"
#include "editor/restricted_mode.h"
#include "editor/field_editing.h"
#include "editor/screen_kit.h"
#include "editor/screen_loop.h"
#include "host/pex.h"

namespace {

// The pair of words a bit is shown as. With Inverted a set bit means No, so settings 0x20 shows
// IBM Graphics as No.
enum class Words : uint8_t { YesNo, Inverted, KillTwit };

struct SettingsRow {
    int key;
    uint32_t mask;
    const char *label;
    uint8_t column;      // label; the word stands 24 or 25 columns on
    uint8_t row;
    Words words;
    const char *note;    // shown before the store, or null
};

// The literal is split after \x07 because a hex escape takes in every hex digit that follows it,
// and the A of As is one.
const char kQuietNote[] = "Remember: \x07" "As of 2.12, PB does NOT use the Quiet Flag!";
const char kMultiLoginNote[] = "Remember: \x07" "As of 2.12, PB does NOT use the MultiLogin Flag!";

// Bits 0-20 of settings, lettered A to V without Q (Q leaves the screen).
// To add a bit: its mask (settingsBit in record/user_record.h for the named
// ones), label and place; its case in FlagsScreen.ShowsEachNamedBitAsItsWord
// and LettersFlipTheirBitAndKeepBits21To31 (tests/sub_screens_test.cpp).
const SettingsRow kSettingsRows[] = {
    {'A', 0x00000001, FIELD_LABEL("A", "Deleted : "), 1, 5, Words::YesNo, nullptr},
    {'B', 0x00000002, FIELD_LABEL("B", "Ansi Mode : "), 1, 6, Words::YesNo, nullptr},
    {'C', 0x00000004, FIELD_LABEL("C", "Pause Mode : "), 1, 7, Words::YesNo, nullptr},
    {'D', 0x00000008, FIELD_LABEL("D", "Clear Screen : "), 1, 8, Words::YesNo, nullptr},
    {'E', 0x00000010, FIELD_LABEL("E", "Hotkeys : "), 1, 9, Words::YesNo, nullptr},
    {'F', 0x00000020, FIELD_LABEL("F", "IBM Graphics : "), 1, 10, Words::Inverted, nullptr},
    {'G', 0x00000040, FIELD_LABEL("G", "Full Screen Ed : "), 1, 11, Words::YesNo, nullptr},
    {'H', 0x00000080, FIELD_LABEL("H", "Don't Kill User : "), 1, 12, Words::KillTwit, nullptr},
    {'I', 0x00000100, FIELD_LABEL("I", "Ignore Downloads : "), 1, 13, Words::YesNo, nullptr},
    {'J', 0x00000200, FIELD_LABEL("J", "Attention : "), 1, 14, Words::YesNo, nullptr},
    {'K', 0x00000400, FIELD_LABEL("K", "Hide From Tops : "), 1, 15, Words::YesNo, nullptr},
    {'L', 0x00000800, FIELD_LABEL("L", "Hide from Lists : "), 40, 5, Words::YesNo, nullptr},
    {'M', 0x00001000, FIELD_LABEL("M", "Quiet : "), 40, 6, Words::YesNo, kQuietNote},
    {'N', 0x00002000, FIELD_LABEL("N", "Avatar : "), 40, 7, Words::YesNo, nullptr},
    {'O', 0x00004000, FIELD_LABEL("O", "Avatar Plus : "), 40, 8, Words::YesNo, nullptr},
    {'P', 0x00008000, FIELD_LABEL("P", "Guest Account : "), 40, 9, Words::YesNo, nullptr},
    {'R', 0x00010000, FIELD_LABEL("R", "Page Priority : "), 40, 10, Words::YesNo, nullptr},
    {'S', 0x00020000, FIELD_LABEL("S", "Local Only : "), 40, 11, Words::YesNo, nullptr},
    {'T', 0x00040000, FIELD_LABEL("T", "Multiple Logins : "), 40, 12, Words::YesNo, kMultiLoginNote},
    {'U', 0x00080000, FIELD_LABEL("U", "Free Chat : "), 40, 13, Words::YesNo, nullptr},
    {'V', 0x00100000, FIELD_LABEL("V", "Disable RIP : "), 40, 14, Words::YesNo, nullptr},
};

// Both words of a pair are equally wide, so a redraw leaves nothing of the old word: No gets a
// space to reach 3 columns, Don't Kill gets three to reach the 13 of Kill the Twit.
const char *wordFor(const SettingsRow &row, bool set) {
    switch (row.words) {
    case Words::Inverted: return set ? "\x04No " : "\x05Yes";
    case Words::KillTwit: return set ? "\x05" "Don't Kill   " : "\x04Kill the Twit";
    case Words::YesNo: break;
    }
    return set ? "\x05Yes" : "\x04No ";
}

bool flagsKey(int key) {
    for (const SettingsRow &row : kSettingsRows) {
        if (row.key != key) continue;
        // Restricted mode refuses every letter of this screen; the key still counts as handled, so
        // true is returned either way.
        if (!editor.showPrivate)
            refuseDisallowedField();
        else
            toggleSettingsBit(row.mask, row.note);
        return true;
    }
    return false;
}

}  // namespace

void drawFlagsScreen() {
    clearWorkArea();
    printNameLine();
    uint32_t settings = readField(*editor.editRecord, field::settings);
    for (const SettingsRow &row : kSettingsRows) {
        host_goto_xy(row.column, row.row);
        host_printf("%s", row.label);
        // Labels start in column 1 or 40; anything other than 1 gets its word in column 65.
        host_goto_xy(row.column == 1 ? 25 : 65, row.row);
        host_printf("%s", wordFor(row, (settings & row.mask) != 0));
    }
}

void runFlagsScreen() {
    runSubScreen({"(Press ? for Commands / Q to Return To Edit Menu) Command : ", drawFlagsScreen, flagsKey});
}
