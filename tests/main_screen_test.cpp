/*
 * Drives the user editor's main screen through a scripted host and checks what it draws, loads and
 * stores. A test sets the records, the configuration and the queued keys and lines, calls run(),
 * and then reads what the host noted down. With snapshots on, the host keeps one screen per read,
 * a command key and a typed line alike, so shots.at(n) is the screen after n reads have been
 * answered. Each pass of the editor loads the record, draws it and waits for a command key; the
 * load and store lists show how many passes ran and what they wrote.
 */
#include <gtest/gtest.h>

#include "editor/editor_state.h"
#include "tests/support/screen_rows.h"

using namespace testhost;

namespace {

// Only 79 of the 80 columns are ruled, which is why the comparisons below add one blank for column
// 80.
const std::string kFrameRule(79, '\xC4');

// The drawn screen of the known record; the key tests (MainScreenKeys) each
// set up a host of their own.
class MainScreen : public ::testing::Test {
  protected:
    // Everything here has to be in place before run(). A test may still put a different record 0
    // afterwards, as the deleted record test does, because each pass loads the record afresh.
    void SetUp() override {
        host.putRecord(0, knownRecord(0));
        host.logInAs(0);
        host.snapshots = true;
    }
    // The screen while the first key of the run was being read.
    const board::ScreenModel &firstPass() { return host.shots.at(0); }
    // GoogleTest builds a new fixture for each test, so no records, keys or snapshots carry over
    // from one to the next.
    TestHost host;
};

// The only key is q, so the one pass is drawn from the stored record with nothing edited. Text is
// compared as whole rows, so a stray character anywhere in a row fails, and colours are sampled at
// chosen cells.
TEST_F(MainScreen, DrawsTheKnownRecordCellForCell) {
    host.keys("q");
    host.run();
    const board::ScreenModel &s = firstPass();
    const std::string rows[] = {
        Row().at(1, "[N] Name  : Ann Example").at(40, "[V] Voice Phone   : 555-1234"),
        Row().at(1, "[A] Alias : Annie").at(40, "[D] Data Phone    : 555-9999"),
        Row().at(1, "[P] Pass  : " + blocks(25)).at(40, "[Z] Fax Phone     : 555-0000"),
        Row().at(1, "[C] City  : Springfield").at(40, "[Active User]"),
        Row().at(1, "[S] State : IL").at(40, "[U] Language: English"),
        Row().at(1, "[1] Addr1 : 1 Main St").at(40, "[E] LogLevel : Suspicious"),
        Row().at(1, "[2] Addr2 : Apt 5").at(40, "[I] First Login Date :  2/1/95"),
        Row().at(1, "[3] Addr3 : Box 9").at(40, "[J] Last Login Date  :  4/3/96"),
        Row().at(1, "[L] Level : 100").at(40, "[G] Gender : Female"),
        Row().at(1, "[B] BirthDate :  12/31/95").at(40, "[\xFE] Screen : (X) 80    (Y) 24"),
        Row().at(1, "[F] Flags       : A------------------------------6"),
        Row().at(1, "[W] Forward : Bob"),
        Row().at(1, "[O] Company : Acme Corp"),
        Row().at(1, "[T] Comment : Likes cats"),
        Row().at(1, "CTL-F Flags - CTL-G Accounting - CTL-T Statistics"),
    };
    // The 15 strings stand for screen rows 4 to 18 in order, so a line added to the array also
    // needs this range moved. Columns and rows count from 1.
    for (int row = 4; row <= 18; ++row) EXPECT_EQ(s.rowText(row), rows[row - 4]) << "row " << row;
    EXPECT_EQ(s.rowText(1), kFrameRule + " ");
    EXPECT_EQ(s.rowText(19), kFrameRule + " ");
    EXPECT_EQ(s.rowText(23), kFrameRule + " ");
    // Passing true drops the trailing blanks. Without it a row comes back at its full 80 columns,
    // as the frame rows above show.
    EXPECT_EQ(s.rowText(20, true), "Current User Number : 1");
    EXPECT_EQ(s.rowText(21, true), "");
    EXPECT_EQ(s.rowText(22, true), "(Press ? for Commands) Command :");

    struct Colour {
        int column, row, colour;
    };
    // Each entry is a column, a row and the colour expected there. The password blocks at column
    // 13, row 6 have colour 5, where the plain values beside them have 6; the restricted mode test
    // relies on that difference.
    const Colour colours[] = {
        {1, 4, 7},   {2, 4, 3},   {13, 4, 6},  {60, 4, 6},  {13, 6, 5},  {13, 7, 6},  {54, 8, 6},  {41, 7, 2},
        {55, 9, 7},  {64, 10, 7}, {13, 12, 6}, {53, 12, 7}, {18, 13, 7}, {19, 14, 6}, {20, 14, 7}, {50, 14, 6},
        {15, 15, 6}, {15, 17, 6}, {1, 18, 2},  {13, 18, 7}, {1, 20, 6},  {23, 20, 7}, {1, 22, 7},
    };
    for (const Colour &c : colours)
        EXPECT_EQ(s.at(c.column, c.row).color, c.colour) << "(" << c.column << "," << c.row << ")";
}

TEST_F(MainScreen, DayFirstDateOrder) {
    // With 1 the day comes first; the default of 0 puts the month first. The same stored date, 1
    // February 1995, thus reads 2/1/95 in the test above and 1/2/95 here.
    host.config.dateOrder = 1;
    host.keys("q");
    host.run();
    EXPECT_EQ(firstPass().textAt(40, 10, 30), "[I] First Login Date :  1/2/95");
    EXPECT_EQ(firstPass().textAt(1, 13, 25), "[B] BirthDate :  31/12/95");
}

TEST_F(MainScreen, RestrictedModeMasksPrivateValuesOnly) {
    host.keys("q");
    // These three arguments put the run in restricted mode; the other runs pass none.
    host.run({"RAVLO", "1", "CS"});
    const board::ScreenModel &s = firstPass();
    EXPECT_EQ(s.rowText(4),
              std::string(Row().at(1, "[N] Name  : Ann Example").at(40, "[V] Voice Phone   : " + blocks(16))));
    // A phone is masked by 16 blocks whatever the number's length: 555-9999 has 8 characters. The
    // extra column read here proves that the mask ends after the sixteenth.
    EXPECT_EQ(s.textAt(60, 5, 17), blocks(16) + " ");
    EXPECT_EQ(s.textAt(13, 6, 25), blocks(25));
    EXPECT_EQ(s.textAt(60, 6, 16), blocks(16));
    EXPECT_EQ(s.rowText(9, true), "[1] Addr1 : " + blocks(25) + "  [E] LogLevel : Suspicious");
    EXPECT_EQ(s.rowText(10, true), "[2] Addr2 : " + blocks(25) + "  [I] First Login Date :  2/1/95");
    EXPECT_EQ(s.rowText(11, true), "[3] Addr3 : " + blocks(25) + "  [J] Last Login Date  :  4/3/96");
    EXPECT_EQ(s.rowText(17, true), "[T] Comment : " + blocks(64));
    // The voice phone takes the mask colour 5 along with the blocks; unrestricted, the same cell
    // is 6.
    EXPECT_EQ(s.at(60, 4).color, 5);
    for (int row : {7, 8, 15, 16}) EXPECT_EQ(s.rowText(row), firstPass().rowText(row));
    // City, forward and company stay readable in restricted mode, although their keys are refused
    // there.
    EXPECT_EQ(s.textAt(13, 7, 11), "Springfield");
    EXPECT_EQ(s.textAt(15, 15, 3), "Bob");
    EXPECT_EQ(s.textAt(15, 16, 9), "Acme Corp");
}

TEST_F(MainScreen, DeletedRecordIsMarked) {
    UserRecord r = knownRecord(0);
    // The write replaces the whole settings value, so ansi is given again beside the deleted bit.
    writeField(r, field::settings, settingsBit::ansi | settingsBit::deleted);
    host.putRecord(0, r);
    host.keys("q");
    host.run();
    // The mark takes the place of [Active User] and is two characters shorter with its lead byte
    // counted in, so the blanks behind it are part of the check.
    EXPECT_EQ(firstPass().textAt(40, 7, 15), "\x11[DELETED]     ");
}

TEST_F(MainScreen, ControlBytesInAStoredValueAreShownNotObeyed) {
    UserRecord r = knownRecord(0);
    // The literal is split because a hex escape takes in every hex digit that follows: unsplit,
    // the a of ample would join \x0c. The tab and the form feed must each come out as one dot,
    // which keeps the later letters in their columns.
    setText(r, field::name,
            "Ann\tEx\x0c"
            "ample");
    host.putRecord(0, r);
    host.keys("q");  // a tab obeyed would hold and eat this key
    host.run();
    EXPECT_EQ(firstPass().textAt(13, 4, 13), "Ann.Ex.ample ");
    // Only the display substitutes dots. The name's 36 bytes, 35 characters and the terminator,
    // must still be the ones that were put there.
    EXPECT_EQ(bytesOf(host.record(0), 4, 40), bytesOf(r, 4, 40));
}

// Every text field key: its dialogue, the input it asks for, the bytes stored.
struct TextKeyCase {
    char key;
    TextField f;
    // The limit and the mode handed to the host's line input. Mode 2 stores capitals, and the
    // password mode shows up in the call list as 4.
    int length, mode;
    const char *title;
    // With the prompt on row 21, row 22 is left wholly to the typed text; with it on row 22, the
    // text follows the prompt on the same row.
    int promptRow;
    const char *prompt;
};
const TextKeyCase kTextKeys[] = {
    {'n', field::name, 35, 0, "Edit User Name.", 22, "Enter NEW User Name ([Enter] to Abort) :"},
    {'a', field::alias, 35, 0, "Edit User Alias.", 22, "Enter NEW User Alias ([Enter] to Abort) :"},
    {'p', field::password, 15, HOST_INPUT_PASSWORD, "Edit User Password.", 22,
     "Enter NEW User Password ([Enter] to Abort) :"},
    {'c', field::city, 25, 0, "Edit User City.", 22, "Enter NEW User City ([Enter] to Abort) :"},
    {'s', field::state, 25, 0, "Edit User State.", 22, "Enter NEW User State ([Enter] to Abort) :"},
    {'u', field::language, 8, 2, "Change Language.", 22, "Enter NEW Language ([Enter] to Abort) :"},
    {'1', field::address1, 35, 0, "Edit User Address (Line 1).", 22, "Enter NEW User Address ([Enter] to Abort) :"},
    {'2', field::address2, 35, 0, "Edit User Address (Line 2).", 22, "Enter NEW User Address ([Enter] to Abort) :"},
    {'3', field::address3, 35, 0, "Edit User Address (Line 3).", 22, "Enter NEW User Address ([Enter] to Abort) :"},
    {'t', field::comment, 79, 0, "Edit User Comment.", 21, "Enter NEW User Comment ([Enter] to Abort) :"},
    {'w', field::forwardTo, 35, 0, "Note: Forwarding Not Implemented in PB 2.12!", 21,
     "Enter NEW Forward ([Enter] to Abort) :"},
    {'o', field::company, 50, 0, "Edit Company Name.", 21, "Enter NEW Company ([Enter] to Abort) :"},
    {'v', field::voicePhone, 15, 0, "Edit User Voice Phone Number.", 22, "Enter NEW Phone Number ([Enter] to Abort) :"},
    {'d', field::dataPhone, 15, 0, "Edit User Data Phone Number.", 22, "Enter NEW Phone Number ([Enter] to Abort) :"},
    {'z', field::faxPhone, 15, 0, "Edit User Fax Phone Number.", 22, "Enter NEW Phone Number ([Enter] to Abort) :"},
};

TEST(MainScreenKeys, TextFieldsShowTheirDialogueAndStoreWhatWasTyped) {
    // These 98 characters exceed the longest limit, 79, so every field in the table is filled to
    // its last byte and has to cut the input.
    const std::string typed =
        "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghijklmnopqrstuvwxyz";
    for (const TextKeyCase &c : kTextKeys) {
        SCOPED_TRACE(std::string(1, c.key));
        TestHost h;
        h.putRecord(0, knownRecord(0));
        h.snapshots = true;
        h.keys(std::string(1, c.key)).line(typed).keys("q");
        h.run();
        // Shot 0 belongs to the field key and shot 1 to the line input, when the dialogue is on
        // screen and nothing has been stored yet.
        const board::ScreenModel &atInput = h.shots.at(1);
        EXPECT_EQ(atInput.rowText(20, true), c.title);
        // The forward field's title is a warning note and has its own colour.
        EXPECT_EQ(atInput.at(1, 20).color, c.key == 'w' ? 1 : 6);
        EXPECT_EQ(atInput.rowText(c.promptRow, true), c.prompt);
        if (c.promptRow == 21) {
            EXPECT_EQ(atInput.rowText(22, true), "");
        }
        EXPECT_EQ(atInput.cursorRow(), 22);
        // Between the field key and the next command key: the input, the store, the next pass's reads.
        auto first = std::find(h.calls.begin(), h.calls.end(), "key");
        auto second = std::find(first + 1, h.calls.end(), "key");
        // The two loads are the next pass: once for the record shown and once for the operator's
        // live record, which is also record 0. A second store or a missing reload would change
        // this list.
        EXPECT_EQ(std::vector<std::string>(first + 1, second),
                  (std::vector<std::string>{"input " + std::to_string(c.length) + " " + std::to_string(c.mode),
                                            "store 0", "load 0", "load 0"}));
        EXPECT_EQ(h.stores, std::vector<int>{0});

        // For language, limit 8 and mode 2, the typed line becomes ABCDEFGH.
        std::string expected = typed.substr(0, c.length);
        if (c.mode == 2)
            for (char &ch : expected) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        UserRecord after = h.record(0);
        // Ranges are half open, so the one added to the length takes in the terminating zero. The
        // next check then proves that no byte outside the field moved.
        EXPECT_EQ(bytesOf(after, c.f.offset, c.f.offset + c.length + 1), expected + '\0');
        EXPECT_TRUE(sameOutside(after, knownRecord(0), c.f.offset, c.f.offset + c.length + 1));
    }
}

TEST_F(MainScreen, PasswordIsTypedMaskedAndNeverShown) {
    host.keys("p").line("opensesame").keys("q");
    host.run();
    // Shot 2 is the redraw after the store. The ten typed characters still show as 25 blocks, so
    // the mask does not give away the length.
    EXPECT_EQ(host.shots.at(2).textAt(13, 6, 25), blocks(25));
    // The printed text is searched as well as the final screen, because a password shown briefly
    // and then drawn over would be gone from the screen.
    EXPECT_EQ(host.printed.find("opensesame"), std::string::npos);
    EXPECT_EQ(host.printed.find("hunter2"), std::string::npos);
    EXPECT_EQ(host.screen.text().find("opensesame"), std::string::npos);
    EXPECT_NE(std::find(host.calls.begin(), host.calls.end(), "input 15 4"), host.calls.end());
}

TEST(MainScreenKeys, EnterAloneAtAnyTextOrNumberPromptStoresNothing) {
    for (char k : std::string("naptcsu123wovdzlxymk")) {
        TestHost h;
        h.keys(std::string(1, k)).line("").keys("q");
        h.run();
        EXPECT_TRUE(h.stores.empty()) << k;
        // Had the empty line caused a store, the list above it would show it; the reload alone
        // happens either way.
        EXPECT_EQ(h.loads, (std::vector<int>{0, 0, 0, 0})) << k;  // two passes, each with the live record
    }
}

TEST(MainScreenKeys, NamesLongerThan25CharactersAreStoredWholeAndShownCut) {
    // Both lengths fit the field's 35 characters but exceed the 25 shown. The 27 columns read
    // below include two blanks, so a name running past the cut would be caught.
    for (int length : {30, 35}) {
        TestHost h;
        h.snapshots = true;
        std::string name = std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnop").substr(0, length);
        h.keys("n").line(name).keys("q");
        h.run();
        char stored[40];
        copyText(h.record(0), field::name, stored, sizeof stored);
        EXPECT_EQ(stored, name);
        EXPECT_EQ(h.shots.back().textAt(13, 4, 27), name.substr(0, 25) + "  ");
    }
}

struct NumberKeyCase {
    char key;
    std::string typed;
    uint16_t offset;
    int width;
    // The value after conversion to 16 bits: 70000 - 65536 = 4464, 65536 becomes 0, and -5 becomes
    // 65536 - 5 = 0xFFFB. For abc it is the level the sample record already had, 10.
    uint32_t stored;
    int length, mode;
};
const NumberKeyCase kNumberKeys[] = {
    {'l', "70000", 0x060, 2, 4464, 5, 3},  {'l', "65536", 0x060, 2, 0, 5, 3},
    {'l', "65535", 0x060, 2, 65535, 5, 3}, {'x', "132", 0x230, 2, 132, 3, 0},
    {'y', "50", 0x232, 2, 50, 3, 0},       {'m', "-5", 0x384, 2, 0xFFFB, 3, 3},
    {'k', "123", 0x386, 2, 123, 5, 3},     {'l', "12ab", 0x060, 2, 12, 5, 3},
    {'l', "abc", 0x060, 2, 10, 5, 3},  // no letter reaches a digits line: Enter alone, nothing changes
};

TEST(MainScreenKeys, NumberFieldsConvertAsTheirTableSays) {
    for (const NumberKeyCase &c : kNumberKeys) {
        SCOPED_TRACE(std::string(1, c.key) + " " + c.typed);
        TestHost h;
        h.keys(std::string(1, c.key)).line(c.typed).keys("q");
        h.run();
        UserRecord after = h.record(0);
        // Reads exactly two bytes, which suits the table because each row has width 2; a field of
        // another width would need its own read.
        EXPECT_EQ(loadLe16(after.bytes + c.offset), c.stored);
        EXPECT_TRUE(sameOutside(after, sampleRecord(0), c.offset, c.offset + c.width));
        EXPECT_NE(std::find(h.calls.begin(), h.calls.end(),
                            "input " + std::to_string(c.length) + " " + std::to_string(c.mode)),
                  h.calls.end());
    }
}

TEST_F(MainScreen, ScreenWidthShowsItsNoteOnStatusLine2) {
    host.keys("x").line("").keys("q");
    host.run();
    EXPECT_EQ(host.shots.at(1).rowText(20, true), "Edit Screen Width.");
    EXPECT_EQ(host.shots.at(1).rowText(21, true), "Note: ProBoard does not seem to use this setting");
    EXPECT_EQ(host.shots.at(1).rowText(22, true), "Enter NEW Width ([Enter] to Abort) :");
}

// Unlike the text and number prompts, an empty answer does not abort a date: it counts as 0 and
// the date is stored. Nor are parts checked for range, so month 13 with day 0 is kept and shown as
// 13/0/5.
TEST(MainScreenKeys, DateFieldsAskInTheHostsOrderAndStoreEveryPart) {
    struct Case {
        int order;
        // The answers in the order they are asked for, which depends on the date order, while the
        // stored date below is always written day, month, year.
        std::vector<std::string> typed;
        PackedDate stored;
        const char *prompts;
        const char *shown;
    };
    const Case cases[] = {
        {0, {"12", "31", "95"}, {31, 12, 95}, "Month : 12 Date : 31 Year :", "12/31/95"},
        {1, {"31", "12", "95"}, {31, 12, 95}, " Date : 31Month : 12 Year :", "31/12/95"},
        {0, {"", "", ""}, {0, 0, 0}, "Month :  Date :  Year :", "0/0/0"},
        {0, {"13", "0", "5"}, {0, 13, 5}, "Month : 13 Date : 0 Year :", "13/0/5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown);
        TestHost h;
        h.putRecord(0, knownRecord(0));
        h.config.dateOrder = static_cast<int16_t>(c.order);
        h.snapshots = true;
        h.keys("b");
        for (const std::string &t : c.typed) h.line(t);
        h.keys("q");
        h.run();
        UserRecord after = h.record(0);
        PackedDate d = readField(after, field::birthDate);
        EXPECT_EQ(d.day, c.stored.day);
        EXPECT_EQ(d.month, c.stored.month);
        EXPECT_EQ(d.year, c.stored.year);
        EXPECT_TRUE(sameOutside(after, knownRecord(0), field::birthDate.offset, field::birthDate.offset + 3));
        // Three reads come before the year's: the b key and two parts. The day's label brings its
        // own leading space and the month's has none, hence 31Month when the day is asked first.
        EXPECT_EQ(h.shots.at(3).rowText(22, true), c.prompts);  // as the year is asked for
        EXPECT_EQ(h.shots.at(3).rowText(20, true), "Edit BirthDate.");
        EXPECT_EQ(h.shots.back().textAt(18, 13, 9), padded(c.shown, 9));
        EXPECT_EQ(h.stores, std::vector<int>{0});
    }
    // The two login dates share the dialogue. No order is set here, so the default applies: 1 is
    // the month and 2 the day.
    for (char k : std::string("ij")) {
        TestHost h;
        h.keys(std::string(1, k)).line("1").line("2").line("3").keys("q");
        h.run();
        PackedDate d = readField(h.record(0), k == 'i' ? field::firstLoginDate : field::lastLoginDate);
        EXPECT_EQ(d.month, 1);
        EXPECT_EQ(d.day, 2);
        EXPECT_EQ(d.year, 3);
    }
}

TEST(MainScreenKeys, FlagKeyTogglesOneLetterOrNothing) {
    struct Case {
        int letter;
        uint32_t flipped;
    };
    // The 32 flags run from A in the highest bit through Z to 1 to 6, with 6 in the lowest. Z is
    // the 26th, so its bit is 31 - 25 = 6, or 0x40. Either case of a letter works; 7 and Enter
    // match no flag and must not cause a store.
    const Case cases[] = {{'a', 0x80000000u}, {'A', 0x80000000u}, {'6', 0x1u}, {'z', 0x40u}, {'7', 0}, {kEnter, 0}};
    for (const Case &c : cases) {
        TestHost h;
        h.snapshots = true;
        h.keys("f").key(c.letter).keys("q");
        h.run();
        EXPECT_EQ(h.shots.at(1).rowText(20, true), "Edit User Flags.");
        EXPECT_EQ(h.shots.at(1).rowText(22, true), "Enter Flag to Toggle ([Enter] to Abort) :");
        EXPECT_EQ(readField(h.record(0), field::accessFlags).bits, c.flipped) << c.letter;
        EXPECT_EQ(h.stores.size(), c.flipped ? 1u : 0u);
        EXPECT_TRUE(sameOutside(h.record(0), sampleRecord(0), 0x25C, 0x260));
    }
}

TEST(MainScreenKeys, CyclingKeysStepTheCodedValues) {
    struct Case {
        char key;
        U8Field g;
        bool isGender;
        uint16_t before, after;
        const char *word;
    };
    // A step past the last value with a word returns to 0: log level from 3, gender from 2. Values
    // beyond that simply count on, 4 to 5 or 7 to 8, and show blanks, until the field overflows:
    // 65535 and 255 both become 0.
    const Case cases[] = {
        {'e', {}, false, 3, 0, "Friend    "},
        {'e', {}, false, 0, 1, "Normal    "},
        {'e', {}, false, 4, 5, ""},
        {'e', {}, false, 65535, 0, "Friend    "},
        {'g', {}, true, 2, 0, "Unknown!"},
        {'g', {}, true, 255, 0, "Unknown!"},
        {'g', {}, true, 7, 8, ""},
        {'g', {}, true, 1, 2, "Female  "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(1, c.key) + std::to_string(c.before));
        TestHost h;
        UserRecord r = sampleRecord(0);
        if (c.isGender)
            writeField(r, field::gender, static_cast<uint8_t>(c.before));
        else
            writeField(r, field::logLevel, c.before);
        h.putRecord(0, r);
        h.snapshots = true;
        h.keys(std::string(1, c.key)).keys("q");
        h.run();
        UserRecord after = h.record(0);
        if (c.isGender) {
            EXPECT_EQ(readField(after, field::gender), c.after);
            // The word is compared at its full column width, 8 here and 10 for the log level, so a
            // shorter or missing word must blank out the one before it.
            EXPECT_EQ(h.shots.at(1).textAt(53, 12, 8), padded(c.word, 8));
            EXPECT_TRUE(sameOutside(after, r, 0x224, 0x225));
        } else {
            EXPECT_EQ(readField(after, field::logLevel), c.after);
            EXPECT_EQ(h.shots.at(1).textAt(55, 9, 10), padded(c.word, 10));
            EXPECT_TRUE(sameOutside(after, r, 0x264, 0x266));
        }
        EXPECT_EQ(h.stores, std::vector<int>{0});
    }
}

TEST(MainScreenKeys, ValuesWithoutAWordOrNarrowerNumbersLeaveNothingOfTheRecordBefore) {
    TestHost h(2);
    UserRecord first = sampleRecord(0), second = sampleRecord(1);
    // The first record is given the widest contents, two words and two five-digit numbers. The
    // second has codes without a word and two-digit numbers, so anything the redraw fails to clear
    // stays visible.
    writeField(first, field::gender, uint8_t{2});
    writeField(first, field::logLevel, uint16_t{2});
    writeField(first, field::screenWidth, uint16_t{65535});
    writeField(first, field::screenLength, uint16_t{65535});
    writeField(second, field::gender, uint8_t{7});
    writeField(second, field::logLevel, uint16_t{9});
    writeField(second, field::screenWidth, uint16_t{80});
    writeField(second, field::screenLength, uint16_t{24});
    h.putRecord(0, first);
    h.putRecord(1, second);
    h.logInAs(0);
    h.snapshots = true;
    h.keys("]q");
    h.run();
    EXPECT_EQ(h.shots.at(0).textAt(40, 9, 41), "[E] LogLevel : Suspicious" + std::string(16, ' '));
    const board::ScreenModel &s = h.shots.at(1);
    // Column 40 to the end of the row is 41 cells: the 14 of the label and 27 blanks, where
    // Suspicious stood one shot earlier.
    EXPECT_EQ(s.rowText(9).substr(39), "[E] LogLevel :" + std::string(27, ' '));
    EXPECT_EQ(s.rowText(12).substr(39), "[G] Gender :" + std::string(29, ' '));
    EXPECT_EQ(s.rowText(13).substr(39), "[\xFE] Screen : (X) 80    (Y) 24" + std::string(12, ' '));
}

TEST(MainScreenKeys, RestrictedModeRefusesGuardedKeysAndAllowsTheRest) {
    for (char k : std::string("napcsu123twovdzlmkbijf")) {
        TestHost h;
        h.snapshots = true;
        // The Enter answers the refusal message, so shot 1 is taken while that message is still
        // up; q then ends the run from the next pass.
        h.keys(std::string(1, k)).enter().keys("q");
        h.run({"RAVLO", "1", "CS"});
        EXPECT_TRUE(h.stores.empty()) << k;
        EXPECT_EQ(h.shots.at(1).rowText(20, true), "You cannot edit this field.") << k;
        EXPECT_EQ(h.logs.size(), 2u) << k;
    }
    TestHost h;
    // Log level, gender and the two screen sizes stay editable in restricted mode, and each edit
    // stores once, giving the four stores below.
    h.keys("e").keys("g").keys("x").line("90").keys("y").line("30").keys("q");
    h.run({"RAVLO", "1", "CS"});
    EXPECT_EQ(h.stores, (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(readField(h.record(0), field::screenWidth), 90);
    EXPECT_EQ(readField(h.record(0), field::screenLength), 30);
}

TEST_F(MainScreen, OperatorsOwnRecordRefreshesTheLiveRecordOnEveryPass) {
    uint16_t liveLevelAtSecondKey = 0;
    int keysSeen = 0;
    host.beforeKey = [&](int) {
        // The hook counts command keys, not the typed line, so the second one is ], reached only
        // after the pass that follows the store has refreshed the live record.
        if (++keysSeen == 2) liveLevelAtSecondKey = readField(host.live, field::level);
    };
    host.keys("l").line("250").keys("]").keys("q");
    host.run();
    EXPECT_EQ(liveLevelAtSecondKey, 250);
    // Three passes: two on record 0 with two loads each, then one on record 1 with a single load.
    EXPECT_EQ(host.loads, (std::vector<int>{0, 0, 0, 0, 1}));  // the live record follows only record 0
}

TEST_F(MainScreen, OtherKeysOnlyRedrawAndQEndsInEitherCase) {
    host.keys("h").keys("R").keys("9").keys("!").key(0x1F).keys("Q");
    host.run();
    EXPECT_TRUE(host.stores.empty());
    // Six keys, Q included, make six passes, each loading the record and the live record.
    EXPECT_EQ(host.loads.size(), 12u);
    for (size_t i = 1; i < host.shots.size(); ++i)
        for (int row = 4; row <= 22; ++row) EXPECT_EQ(host.shots[i].rowText(row), host.shots[0].rowText(row));
}

}  // namespace
