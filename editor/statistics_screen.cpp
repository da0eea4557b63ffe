/*
 * Shows one user's time bank, byte bank and usage counters, and edits them by single keys. Two
 * tables do the work: kStatisticsKeys ties a key to a field, a prompt and a conversion, and kItems
 * says where and how a field is printed. runSubScreen joins them, loading editRecord, drawing from
 * it, then passing on keys. Nothing links the tables, so the key in a label is only text: moving a
 * field to another key means changing both.
 */
#include "editor/statistics_screen.h"

#include "editor/editor_state.h"
#include "editor/field_editing.h"
#include "editor/screen_kit.h"
#include "editor/screen_loop.h"
#include "host/pex.h"
#include "record/record_print.h"

namespace {

constexpr bool kOpen = false;  // restricted mode refuses none of these
// The literal is split after \x07 and \x03 because a hex escape takes every hex digit that
// follows: unsplit, the E of "Enter" would become part of the escape. The \x07 before "]" needs no
// split.
const char kBalance[] = "\x07" "Enter NEW Balance ([\x03" "Enter\x07] to Abort) : ";
const char kAmount[] = "\x07" "Enter NEW Amount ([\x03" "Enter\x07] to Abort) : ";

// The field's type is a template parameter, so a row passes its field as field:: declares it. The
// conversion is chosen row by row: balances and withdrawals take Atoi, deposits and loans Atol, so
// copy a row with care.
template <typename BankField>
constexpr FieldKey bank(int key, const char *title, const char *prompt, BankField f, Conversion c) {
    return numberKey(key, kOpen, title, nullptr, prompt, 5, HOST_INPUT_DIGITS, f, c);
}
// Takes only a U32Field and fixes the conversion to Atol, which matches the U32Field read that
// Shown::Counter makes when the value is drawn.
constexpr FieldKey counter(int key, const char *title, const char *prompt, U32Field f) {
    return numberKey(key, kOpen, title, nullptr, prompt, 6, HOST_INPUT_DIGITS, f, Conversion::Atol);
}

// To add a key: the field from field:: (record/user_record.h), a row from
// bank(), counter() or dateKey(); its case in the table of
// StatisticsScreen.NumberAndDateKeysConvertAsTheirTableSays (tests/sub_screens_test.cpp).
const FieldKey kStatisticsKeys[] = {
    dateKey('1', kOpen, "Edit Date Timebank Last Used.", field::timeBankLastUsed),
    dateKey('6', kOpen, "Edit Date for Time Payback.", field::timeBankPaybackDate),
    dateKey('B', kOpen, "Edit Date for Kb Payback.", field::kbBankPaybackDate),
    bank('2', "Editing Timebank Balance", kBalance, field::timeBankBalance, Conversion::Atoi),
    bank('3', "Editing Amount Withdrawn Today", kAmount, field::timeBankWithdrawnToday, Conversion::Atoi),
    bank('4', "Editing Amount Deposited Today", kAmount, field::timeBankDepositedToday, Conversion::Atol),
    bank('5', "Editing Time On Loan", kAmount, field::timeBankLoan, Conversion::Atol),
    bank('7', "Editing Bytebank Balance", kBalance, field::kbBankBalance, Conversion::Atoi),
    bank('8', "Editing Amount Withdrawn Today", kAmount, field::kbBankWithdrawnToday, Conversion::Atoi),
    bank('9', "Editing Amount Deposited Today", kAmount, field::kbBankDepositedToday, Conversion::Atol),
    bank('A', "Editing Kb On Loan", kAmount, field::kbBankLoan, Conversion::Atol),
    counter('C', "Edit # of Calls.", "\x07" "Enter # of Calls ([\x03" "Enter\x07] to Abort) : ", field::timesCalled),
    counter('D', "Edit Time Used Ever.", kAmount, field::timeUsedTotal),
    counter('E', "Edit # Msgs Posted", kAmount, field::messagesPosted),
    counter('F', "Edit Time Used Today.", kAmount, field::timeToday),
    counter('G', "Edit Total Downloads.", kAmount, field::downloadsTotal),
    counter('H', "Edit Total Download Kilobytes.", kAmount, field::downloadKbTotal),
    counter('I', "Edit Total Uploads.", kAmount, field::uploadsTotal),
    counter('J', "Edit Total Upload Kilobytes.", kAmount, field::uploadKbTotal),
    counter('K', "Edit Kilobytes Downloaded Today.", kAmount, field::downloadKbToday),
};

// The row count comes from the array itself, so a new row is found without further change.
// runSubScreen asks runRecordCommand first, so a key that one accepts never arrives here, and it
// ignores the result returned.
bool statisticsKey(int key) {
    return runFieldKey(kStatisticsKeys, sizeof kStatisticsKeys / sizeof kStatisticsKeys[0], key);
}

// What the screen prints, in its order: a label at a place, then a value.
enum class Shown : uint8_t { Nothing, Date, Signed16, Unsigned16, Counter };
// The offset carries no type, so shown must agree with the field's real width and sign; the
// compiler cannot check it. For Signed16 and Unsigned16 the text is itself the printf format and
// must hold exactly one matching conversion. For the other kinds it is printed through %s, where a
// percent sign is plain text.
struct StatisticsItem {
    uint8_t column, row;
    const char *text;    // printf format for the value, or the label before it
    Shown shown;
    uint16_t offset;
    const char *tail;    // after a counter or a date
    uint8_t dateColumn;  // where a date goes over the label's blank date
};

constexpr const char *kFive = "     ";
constexpr const char *kSixteen = "                ";
// The left-hand dates start on their blank date's first gap, so a date of five
// characters ("0/0/0") would leave the blank's second slash showing after it.
constexpr const char *kCoverSlash = " \n";

// To add a value shown: its place, label and field; the screen's cell test is
// StatisticsScreen.ShowsTheBanksAndCounters (tests/sub_screens_test.cpp).
const StatisticsItem kItems[] = {
    {1, 5, "\x03Timebank:", Shown::Nothing, 0, nullptr, 0},
    {1, 6, FIELD_LABEL("1", "Date Used Last:   /  /      \n"), Shown::Date, field::timeBankLastUsed.offset, kCoverSlash, 21},
    {1, 7, FIELD_LABEL("2", "Time Balance  : \x06%-16d\n"), Shown::Signed16, field::timeBankBalance.offset, nullptr, 0},
    {1, 8, FIELD_LABEL("3", "W/Drawed Today: \x06%u     "), Shown::Unsigned16, field::timeBankWithdrawnToday.offset, nullptr, 0},
    {1, 9, FIELD_LABEL("4", "Deposit Today : \x06%u     "), Shown::Unsigned16, field::timeBankDepositedToday.offset, nullptr, 0},
    {1, 10, FIELD_LABEL("5", "Time on Loan  : \x06%u     "), Shown::Unsigned16, field::timeBankLoan.offset, nullptr, 0},
    {1, 11, FIELD_LABEL("6", "Payback Date  :   /  /      \n"), Shown::Date, field::timeBankPaybackDate.offset, kCoverSlash, 21},
    {40, 5, "\x03" "Bytebank:", Shown::Nothing, 0, nullptr, 0},
    {40, 7, FIELD_LABEL("7", "Byte Balance  : \x06%-16d\n"), Shown::Signed16, field::kbBankBalance.offset, nullptr, 0},
    {40, 8, FIELD_LABEL("8", "W/Drawed Today: \x06%u     "), Shown::Unsigned16, field::kbBankWithdrawnToday.offset, nullptr, 0},
    {40, 9, FIELD_LABEL("9", "Deposit Today : \x06%u     "), Shown::Unsigned16, field::kbBankDepositedToday.offset, nullptr, 0},
    {40, 10, FIELD_LABEL("A", "Bytes on Loan : \x06%u     "), Shown::Unsigned16, field::kbBankLoan.offset, nullptr, 0},
    {40, 11, FIELD_LABEL("B", "Payback Date  :   /  /      \n"), Shown::Date, field::kbBankPaybackDate.offset, "\n", 61},
    {1, 13, FIELD_LABEL("C", "# Of Calls    : "), Shown::Counter, field::timesCalled.offset, kFive, 0},
    {1, 14, FIELD_LABEL("D", "Time Used Ever: "), Shown::Counter, field::timeUsedTotal.offset, kFive, 0},
    {1, 15, FIELD_LABEL("E", "# Msgs Posted : "), Shown::Counter, field::messagesPosted.offset, kFive, 0},
    {1, 16, FIELD_LABEL("F", "Time Today    : "), Shown::Counter, field::timeToday.offset, kFive, 0},
    {40, 13, FIELD_LABEL("G", "# D/L's Ever  : "), Shown::Counter, field::downloadsTotal.offset, kFive, 0},
    {40, 14, FIELD_LABEL("H", "KB D/L'd Ever : "), Shown::Counter, field::downloadKbTotal.offset, kSixteen, 0},
    {40, 15, FIELD_LABEL("I", "# U/L's Ever  : "), Shown::Counter, field::uploadsTotal.offset, kFive, 0},
    {40, 16, FIELD_LABEL("J", "KB U/L'd Ever : "), Shown::Counter, field::uploadKbTotal.offset, kSixteen, 0},
    {40, 17, FIELD_LABEL("K", "KB D/L'd Today: "), Shown::Counter, field::downloadKbToday.offset, kSixteen, 0},
};

// Each item places the cursor itself, so the line ends in some labels and tails do not shift the
// item that follows.
void printItem(const StatisticsItem &item) {
    const UserRecord &r = *editor.editRecord;
    host_goto_xy(item.column, item.row);
    switch (item.shown) {
    case Shown::Nothing: host_printf("%s", item.text); break;
    case Shown::Signed16: host_printf(item.text, static_cast<int>(readField(r, I16Field{item.offset}))); break;
    case Shown::Unsigned16: host_printf(item.text, static_cast<unsigned>(readField(r, U16Field{item.offset}))); break;
    case Shown::Counter:
        host_printf("%s", item.text);
        host_printf("%u%s", static_cast<unsigned>(readField(r, U32Field{item.offset})), item.tail);
        break;
    case Shown::Date:
        host_printf("%s", item.text);
        // Goes back over the blank date just printed. On the left the blank's slashes stand at
        // columns 23 and 26: "0/0/0" from 21 fills 21 to 25, and the tail's space covers 26. On
        // the right they stand at 62 and 65, and the date starts one column further in, at 61, so
        // the same five characters reach 65 and a bare line end is enough.
        host_goto_xy(item.dateColumn, item.row);
        printDate(readField(r, DateField{item.offset}));
        host_printf("%s", item.tail);
        break;
    }
}

}  // namespace

// Needs editRecord loaded beforehand, which runSubScreen does on every pass. The name takes row 4
// and the items rows 5 to 17, inside the work area's rows 4 to 18; an item placed lower would not
// belong to the area cleared here.
void drawStatisticsScreen() {
    clearWorkArea();
    printNameLine();
    for (const StatisticsItem &item : kItems) printItem(item);
}

void runStatisticsScreen() {
    // The temporary SubScreen lives until the full call ends, so the reference runSubScreen holds
    // stays valid for the whole loop.
    runSubScreen({"(Press ? for Commands) Command : ", drawStatisticsScreen, statisticsKey});
}
