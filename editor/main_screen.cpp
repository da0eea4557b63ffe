/*
 * Runs the editor's outer loop: load the current record, draw it, read one key, act on it, and
 * start over until Q. A key is offered first to the shared record commands, then to the field
 * table, then to the sub-screens, and the first taker ends the search. They meet in the shared
 * editor state: commands move currentIndex, field editors change editRecord, and the next pass
 * loads and draws the result. Because each pass reloads editRecord from the file, a change that
 * was not stored with writeBack is lost.
 */
#include "editor/main_screen.h"

#include "editor/accounting_screen.h"
#include "editor/editor_state.h"
#include "editor/field_editing.h"
#include "editor/flags_screen.h"
#include "editor/keys.h"
#include "editor/record_commands.h"
#include "editor/screen_kit.h"
#include "editor/statistics_screen.h"
#include "host/pex.h"
#include "record/record_print.h"

namespace {

constexpr bool kGuarded = true;
constexpr bool kOpen = false;
constexpr uint8_t kRow22 = 22;
// For long input: the prompt stands on row 21 and the input has row 22 to itself. The comment
// prompt takes 44 columns, which leaves no room beside it for 79 characters.
constexpr uint8_t kRow21 = 21;

// Shared by the voice, data and fax rows. The E of Enter is a hex digit, so the literal has to
// break after \x07 and \x03 or the escape would swallow it.
const char kPhonePrompt[] = "\x07" "Enter NEW Phone Number ([\x03" "Enter\x07] to Abort) : ";
const char kAddressPrompt[] = "\x07" "Enter NEW User Address ([\x03" "Enter\x07] to Abort) : ";

// To add a key: the field comes from field:: (record/user_record.h), the row
// from one of the helpers in field_editing.h; its case goes in the table of
// its kind in tests/main_screen_test.cpp (text, number, date, cycle).
const FieldKey kMainKeys[] = {
    textKey('N', kGuarded, "Edit User Name.", "\x07" "Enter NEW User Name ([\x03" "Enter\x07] to Abort) : ", kRow22, 35, HOST_INPUT_FREE, field::name),
    textKey('A', kGuarded, "Edit User Alias.", "\x07" "Enter NEW User Alias ([\x03" "Enter\x07] to Abort) : ", kRow22, 35, HOST_INPUT_FREE, field::alias),
    textKey('P', kGuarded, "Edit User Password.", "\x07" "Enter NEW User Password ([\x03" "Enter\x07] to Abort) : ", kRow22, 15, HOST_INPUT_PASSWORD, field::password),
    textKey('C', kGuarded, "Edit User City.", "\x07" "Enter NEW User City ([\x03" "Enter\x07] to Abort) : ", kRow22, 25, HOST_INPUT_FREE, field::city),
    textKey('S', kGuarded, "Edit User State.", "\x07" "Enter NEW User State ([\x03" "Enter\x07] to Abort) : ", kRow22, 25, HOST_INPUT_FREE, field::state),
    textKey('U', kGuarded, "Change Language.", "\x07" "Enter NEW Language ([\x03" "Enter\x07] to Abort) : ", kRow22, 8, HOST_INPUT_UPPER, field::language),
    textKey('1', kGuarded, "Edit User Address (Line 1).", kAddressPrompt, kRow22, 35, HOST_INPUT_FREE, field::address1),
    textKey('2', kGuarded, "Edit User Address (Line 2).", kAddressPrompt, kRow22, 35, HOST_INPUT_FREE, field::address2),
    textKey('3', kGuarded, "Edit User Address (Line 3).", kAddressPrompt, kRow22, 35, HOST_INPUT_FREE, field::address3),
    textKey('T', kGuarded, "Edit User Comment.", "\x07" "Enter NEW User Comment ([\x03" "Enter\x07] to Abort) : ", kRow21, 79, HOST_INPUT_FREE, field::comment),
    textKey('W', kGuarded, "\x01Note: \x02" "Forwarding Not Implemented in PB 2.12!", "\x07" "Enter NEW Forward ([\x03" "Enter\x07] to Abort) : ", kRow21, 35, HOST_INPUT_FREE, field::forwardTo),
    textKey('O', kGuarded, "Edit Company Name.", "\x07" "Enter NEW Company ([\x03" "Enter\x07] to Abort) : ", kRow21, 50, HOST_INPUT_FREE, field::company),
    textKey('V', kGuarded, "Edit User Voice Phone Number.", kPhonePrompt, kRow22, 15, HOST_INPUT_FREE, field::voicePhone),
    textKey('D', kGuarded, "Edit User Data Phone Number.", kPhonePrompt, kRow22, 15, HOST_INPUT_FREE, field::dataPhone),
    textKey('Z', kGuarded, "Edit User Fax Phone Number.", kPhonePrompt, kRow22, 15, HOST_INPUT_FREE, field::faxPhone),
    numberKey('L', kGuarded, "Edit Security Level.", nullptr, "\x07" "Enter NEW Security Level ([\x03" "Enter\x07] to Abort) : ", 5, HOST_INPUT_DIGITS, field::level, Conversion::Atol),
    numberKey('X', kOpen, "Edit Screen Width.", "\x02Note: \x01ProBoard does not seem to use this setting", "\x07" "Enter NEW Width ([\x03" "Enter\x07] to Abort) : ", 3, HOST_INPUT_FREE, field::screenWidth, Conversion::Atol),
    numberKey('Y', kOpen, "Edit Screen Length.", nullptr, "\x07" "Enter NEW Heigth ([\x03" "Enter\x07] to Abort) : ", 3, HOST_INPUT_FREE, field::screenLength, Conversion::Atol),
    numberKey('M', kGuarded, "Edit Time Balance.", nullptr, "\x07" "Enter NEW Time Balance ([\x03" "Enter\x07] to Abort) : ", 3, HOST_INPUT_DIGITS, field::timeBankBalance, Conversion::Atoi),
    numberKey('K', kGuarded, "Edit Kilobyte Balance.", nullptr, "\x07" "Enter NEW Kilobyte Balance ([\x03" "Enter\x07] to Abort) : ", 5, HOST_INPUT_DIGITS, field::kbBankBalance, Conversion::Atoi),
    dateKey('B', kGuarded, "Edit BirthDate.", field::birthDate),
    dateKey('I', kGuarded, "Edit First Login Date.", field::firstLoginDate),
    dateKey('J', kGuarded, "Edit Last Login Date.", field::lastLoginDate),
    flagKey('F', kGuarded, "Edit User Flags.", field::accessFlags),
    cycleKey('E', field::logLevel, 3),
    cycleKey('G', field::gender, 2),
};

// The other screens, each opened from here and followed by a blank work area.
struct ScreenKey {
    int key;
    void (*run)();
};
// To add a screen: its run function here; tests/sub_screens_test.cpp's
// EverySubScreen then runs the shared cases on it.
const ScreenKey kScreenKeys[] = {
    {ctrl('F'), runFlagsScreen},
    {ctrl('G'), runAccountingScreen},
    {ctrl('T'), runStatisticsScreen},
};

// Indexed by the stored value. A new name needs three changes together: the entry here, the top of
// its cycleKey row (3 for E) and the count passed to codedName (4); otherwise the cycle and the
// words no longer agree.
const char *const kLogLevelNames[] = {"Friend    ", "Normal    ", "Suspicious", "Dangerous "};
const char *const kGenderNames[] = {"Unknown!", "Male    ", "Female  "};

// A value outside the set has no word: its place is blanked as wide as the
// words, so the previous record's word never stays behind.
const char *codedName(unsigned value, const char *const *names, unsigned count) {
    // The blank is 10 spaces, and the pointer skips as many as the words fall short of that: log
    // level words are 10 wide and skip 0, gender words are 8 wide and skip 2. The names of a set
    // must therefore be padded to one width of at most 10.
    static const char blank[] = "          ";
    return value < count ? names[value] : blank + (sizeof blank - 1 - host_strlen(names[0]));
}

// A private value: the text, or in restricted mode a row of blocks as wide.
void printPrivate(const char *format, const char *value, int16_t maskCount, int16_t maskEndLine) {
    // The format must hold exactly one %s, and maskCount should match its width so that both modes
    // cover the same columns.
    if (editor.showPrivate)
        host_printf(format, value);
    else
        printMasked(maskCount, maskEndLine);
}

void printDateAt(int column, int row, PackedDate date) {
    host_goto_xy(column, row);
    printDate(date);
    host_printf("\n");
}

bool runScreenKey(int key) {
    for (const ScreenKey &s : kScreenKeys) {
        if (s.key != key) continue;
        s.run();
        // The main screen overprints only the columns of its own fields, so text of the sub-screen
        // would otherwise show through between them.
        clearWorkArea();
        return true;
    }
    return false;
}

}  // namespace

// Prints over the previous record without clearing first, so values are padded to fixed widths to
// cover the old ones. In the upper rows the right-hand column ends with a newline and the next
// left-hand label starts from there in column 1; adding or dropping a newline shifts what follows
// until the next host_goto_xy.
void drawMainScreen() {
    const UserRecord &r = *editor.editRecord;
    host_goto_xy(1, 4);
    // The DisplayText temporary lives until the end of the statement, long enough for the call;
    // its text pointer must not be kept for later.
    host_printf("\x07[\x03N\x07] Name  : \x06%-25.25s  ", DisplayText(r, field::name).text);
    host_printf("\x07[\x03V\x07] Voice Phone   : ");
    printPrivate("\x06%-16.16s\n", DisplayText(r, field::voicePhone).text, 16, 1);
    host_printf("\x07[\x03" "A\x07] Alias : ");
    host_printf("\x06%-25.25s  ", DisplayText(r, field::alias).text);
    host_printf("\x07[\x03" "D\x07] Data Phone    : ");
    printPrivate("\x06%-16.16s\n", DisplayText(r, field::dataPhone).text, 16, 1);
    host_printf("\x07[\x03P\x07] Pass  : ");
    // The password is masked in both modes, and with a fixed 25 blocks, so its length does not
    // show either.
    printMasked(25, 0);
    host_printf("\x07[\x03Z\x07] Fax Phone     : ");
    printPrivate("\x06%-16.16s\n", DisplayText(r, field::faxPhone).text, 16, 1);
    host_printf("\x07[\x03" "C\x07] City  :\x06 ");
    host_printf("%-25.25s\n", DisplayText(r, field::city).text);
    host_printf("\x07[\x03S\x07] State :");
    host_printf("\x06 %-25.25s  \n", DisplayText(r, field::state).text);
    host_goto_xy(40, 8);
    host_printf("\x07[\x03U\x07] Language:\x06 %s        \n", DisplayText(r, field::language).text);
    host_printf("\x07[\x03" "1\x07] Addr1 :\x06 ");
    printPrivate("%-25.25s  \n", DisplayText(r, field::address1).text, 25, 0);
    host_goto_xy(40, 9);
    host_printf("\x07[\x03" "E\x07] LogLevel : ");
    host_printf("%s\n", codedName(readField(r, field::logLevel), kLogLevelNames, 4));
    host_printf("\x07[\x03" "2\x07] Addr2 :\x06 ");
    printPrivate("%-25.25s\n", DisplayText(r, field::address2).text, 25, 0);
    host_goto_xy(40, 10);
    host_printf("\x07[\x03I\x07] First Login Date :   /  /      \n");
    printDateAt(64, 10, readField(r, field::firstLoginDate));
    host_printf("\x07[\x03" "3\x07] Addr3 :\x06 ");
    printPrivate("%-25.25s", DisplayText(r, field::address3).text, 25, 1);
    host_goto_xy(1, 12);
    host_printf("\x07[\x03L\x07] Level : \x06%-5u", static_cast<unsigned>(readField(r, field::level)));
    host_goto_xy(40, 12);
    host_printf("\x07[\x03G\x07] Gender : ");
    host_printf("%s", codedName(readField(r, field::gender), kGenderNames, 3));
    host_goto_xy(1, 13);
    host_printf("\x07[\x03" "B\x07] BirthDate :   /  /      \n");
    printDateAt(18, 13, readField(r, field::birthDate));
    host_goto_xy(40, 13);
    host_printf("\x07[\x03\xFE\x07] Screen : (\x03X\x07) %u    ", static_cast<unsigned>(readField(r, field::screenWidth)));
    host_printf("\x07(\x03Y\x07) %u    ", static_cast<unsigned>(readField(r, field::screenLength)));
    host_clear_eol();  // wider numbers of the record before leave nothing behind
    host_goto_xy(40, 11);
    host_printf("\x07[\x03J\x07] Last Login Date  :   /  /      \n");
    printDateAt(64, 11, readField(r, field::lastLoginDate));
    host_goto_xy(40, 7);
    // [DELETED] gets four spaces to reach the 13 columns of [Active User], so either one fully
    // covers the other.
    if (readField(r, field::settings) & settingsBit::deleted)
        host_printf("\x11[DELETED]    \n\n");
    else
        host_printf("\x07[\x02" "Active User\x07]\n\n");
    host_goto_xy(1, 14);
    host_printf("\x07[\x03" "F\x07] Flags       : ");
    printFlagSet(readField(r, field::accessFlags));
    host_printf("\n");
    host_printf("\x07[\x03W\x07] Forward : \x06%-35.35s\n", DisplayText(r, field::forwardTo).text);
    host_printf("\x07[\x03O\x07] Company : \x06%-50.50s\n", DisplayText(r, field::company).text);
    host_printf("\x07[\x03T\x07] Comment : ");
    // Shows the first 64 of up to 79 characters: the label takes 14 columns, which makes 78 and
    // keeps the line on one row.
    printPrivate("\x06%-64.64s\n", DisplayText(r, field::comment).text, 64, 1);
    host_printf("\x02" "CTL-F Flags \x07-\x02 CTL-G Accounting \x07-\x02 CTL-T Statistics");
}

void runMainScreen() {
    // An empty search text makes a first Ctrl-N look for the operator's own name.
    editor.searchText[0] = 0;
    drawFrameTop();
    drawFrameBottom();
    for (;;) {
        host_load_user_record(editor.editRecord, editor.currentIndex);
        // The operator's own record on screen: the live record follows the file.
        if (editor.currentIndex == pexData->currentUserIndex)
            host_load_user_record(pexData->currentUser, editor.currentIndex);
        drawMainScreen();
        int key = readCommandKey("(Press ? for Commands) Command : ");
        if (!runRecordCommand(key) && !runFieldKey(kMainKeys, sizeof kMainKeys / sizeof kMainKeys[0], key))
            runScreenKey(key);
        // Q has no row in the three tables, so it passes through them without effect and ends the
        // loop here.
        if (key == kQuit) return;
    }
}
