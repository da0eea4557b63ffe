/*
 * Shows the expiration and credit fields of the record in editor.editRecord and lets single keys
 * edit them. runAccountingScreen gives runSubScreen the prompt, the drawing and the key handler. A
 * key goes through accountingKey to the table, where runFieldKey finds its row, changes the
 * record's bytes and stores the record; drawing reads those same bytes.
 */
#include "editor/accounting_screen.h"

#include "editor/editor_state.h"
#include "editor/field_editing.h"
#include "editor/screen_kit.h"
#include "editor/screen_loop.h"
#include "host/pex.h"
#include "record/record_print.h"

namespace {

// Rows marked kGuarded are refused while editor.showPrivate is 0; the two kOpen rows, C and P, can
// be edited in restricted mode too.
constexpr bool kGuarded = true;
constexpr bool kOpen = false;

// To add a key: the field from field:: (record/user_record.h), the row from a
// helper of field_editing.h; its case in AccountingScreen.EditsStoreTheirBytes
// (tests/sub_screens_test.cpp).
const FieldKey kAccountingKeys[] = {
    numberKey('G', kGuarded, "Edit Expiration Level.", nullptr,
              "\x07" "Enter NEW Expiration Level ([\x03" "Enter\x07] to Abort) : ", 5, HOST_INPUT_DIGITS,
              field::expirationLevel, Conversion::Atol),
    flagKey('H', kGuarded, "Edit Expire Off Flags.", field::expFlagsOff),
    flagKey('R', kGuarded, "Edit Expire On Flags.", field::expFlagsOn),
    dateKey('E', kGuarded, "Edit Expiration Date.", field::expirationDate),
    numberKey('C', kOpen, "Editing Credit Amount", nullptr,
              "\x07" "Enter NEW Credit ([\x03" "Enter\x07] to Abort) : ", 5, HOST_INPUT_DIGITS,
              field::credit, Conversion::Atol),
    numberKey('P', kOpen, "Editing Pending Credit Amount", nullptr,
              "\x07" "Enter NEW Pending Credit ([\x03" "Enter\x07] to Abort) : ", 5, HOST_INPUT_DIGITS,
              field::pendingCredit, Conversion::Atol),
};

// False means no row has the key; a refused or aborted edit still returns true.
bool accountingKey(int key) {
    return runFieldKey(kAccountingKeys, sizeof kAccountingKeys / sizeof kAccountingKeys[0], key);
}

}  // namespace

// editRecord must already be allocated, as editorMain does before the main screen runs.
void drawAccountingScreen() {
    const UserRecord &r = *editor.editRecord;
    clearWorkArea();
    printNameLine();
    host_goto_xy(1, 5);
    host_printf(FIELD_LABEL("G", "Expire To : \x06%-5u\n"), static_cast<unsigned>(readField(r, field::expirationLevel)));
    host_printf(FIELD_LABEL("H", "expFlagsOff : "));
    printFlagSet(readField(r, field::expFlagsOff));
    host_printf("\n");
    host_printf(FIELD_LABEL("R", "expFlagsOn  : "));
    printFlagSet(readField(r, field::expFlagsOn));
    host_printf("\n");
    host_printf(FIELD_LABEL("E", "Expiration Date :   /  /      \n"));
    // The three newlines since row 5 put the date label on row 8; the date is then printed over
    // its blank slashes from column 23.
    host_goto_xy(23, 8);
    printDate(readField(r, field::expirationDate));
    host_printf("    \n");
    host_goto_xy(1, 9);
    host_printf(FIELD_LABEL("C", "Credit: %d    "), static_cast<int>(readField(r, field::credit)));
    host_goto_xy(40, 9);
    host_printf(FIELD_LABEL("P", "Pending Credit: %d"), static_cast<int>(readField(r, field::pendingCredit)));
}

void runAccountingScreen() {
    runSubScreen({"(Press ? for Commands) Command : ", drawAccountingScreen, accountingKey});
}
