/*
 * Plays scripted keys and lines into the flags, accounting and statistics screens of the user
 * editor, then checks what was drawn and what was written back. A test first plants a record, the
 * date order and the snapshot switch, since the whole script plays inside run. After that it reads
 * the screen shots, record bytes, stores and log entries the host collected. Shot n is the screen
 * after n scripted inputs, where a line counts as one: shot 1 is the sub screen as first drawn. A
 * script needs one q to leave the sub screen and another to leave the main screen. The
 * parameterised tests at the end repeat the shared behaviour on the three screens.
 */
#include <gtest/gtest.h>

#include "editor/editor_state.h"
#include "tests/support/screen_rows.h"

using namespace testhost;

namespace {

// These keys open the sub screens from the main screen. Inside a sub screen they open nothing,
// which the flag letter cases and KeysOutsideTheMapsOnlyRedraw both check.
constexpr int kFlags = ctrl('F');
constexpr int kAccounting = ctrl('G');
constexpr int kStatistics = ctrl('T');

// Both words are three characters wide, so a "No " drawn over a "Yes" leaves no stray letter
// behind.
const char *yes(bool set) { return set ? "Yes" : "No "; }

// ---------------------------------------------------------------- flags

TEST(FlagsScreen, ShowsEachNamedBitAsItsWord) {
    // The bits follow the letters from A = 0x1 upwards, with Q left out because it quits: P is
    // 0x8000 and R is 0x10000. The value here sets B, F, H, M and V, plus bits 21 to 31, which
    // have no row on the screen and must not disturb the others.
    TestHost h;
    UserRecord r = knownRecord(0);
    const uint32_t bits = 0x2 | 0x20 | 0x80 | 0x1000 | 0x100000 | 0xFFE00000u;
    writeField(r, field::settings, bits);
    h.putRecord(0, r);
    h.snapshots = true;
    h.key(kFlags).keys("q").keys("q");
    h.run();
    const board::ScreenModel &s = h.shots.at(1);
    EXPECT_EQ(s.rowText(4), std::string(Row().at(1, "[\xFE] Name  : Ann Example")));
    struct Line {
        int row;
        std::string left, leftWord, right, rightWord;
    };
    // F reads the other way round from its neighbours: its bit 0x20 is set here and the word is
    // still "No ". H has words of its own in place of yes and no. Row 15 has no right half because
    // 21 flags split into eleven and ten.
    const Line lines[] = {
        {5, "[A] Deleted : ", yes(false), "[L] Hide from Lists : ", yes(false)},
        {6, "[B] Ansi Mode : ", yes(true), "[M] Quiet : ", yes(true)},
        {7, "[C] Pause Mode : ", yes(false), "[N] Avatar : ", yes(false)},
        {8, "[D] Clear Screen : ", yes(false), "[O] Avatar Plus : ", yes(false)},
        {9, "[E] Hotkeys : ", yes(false), "[P] Guest Account : ", yes(false)},
        {10, "[F] IBM Graphics : ", "No ", "[R] Page Priority : ", yes(false)},
        {11, "[G] Full Screen Ed : ", yes(false), "[S] Local Only : ", yes(false)},
        {12, "[H] Don't Kill User : ", "Don't Kill   ", "[T] Multiple Logins : ", yes(false)},
        {13, "[I] Ignore Downloads : ", yes(false), "[U] Free Chat : ", yes(false)},
        {14, "[J] Attention : ", yes(false), "[V] Disable RIP : ", yes(true)},
        {15, "[K] Hide From Tops : ", yes(false), "", ""},
    };
    for (const Line &l : lines) {
        Row expected;
        expected.at(1, l.left).at(25, l.leftWord);
        if (!l.right.empty()) expected.at(40, l.right).at(65, l.rightWord);
        EXPECT_EQ(s.rowText(l.row), std::string(expected)) << "row " << l.row;
    }
    // The colour goes with the word shown, not with the bit: F is set but reads "No", so it gets 4
    // like a clear flag, while "Yes" and "Don't Kill" get 5.
    EXPECT_EQ(s.at(25, 10).color, 4);  // IBM Graphics "No": the bit is set
    EXPECT_EQ(s.at(25, 12).color, 5);  // Don't Kill
    EXPECT_EQ(s.at(25, 6).color, 5);
    EXPECT_EQ(s.at(25, 5).color, 4);
    EXPECT_EQ(s.at(2, 5).color, 3);
    for (int row = 16; row <= 18; ++row) EXPECT_EQ(s.rowText(row, true), "");
    EXPECT_EQ(s.rowText(20, true), "Current User Number : 1");
    EXPECT_EQ(s.rowText(22, true), "(Press ? for Commands / Q to Return To Edit Menu) Command :");
    EXPECT_EQ(s.rowText(1), std::string(79, '\xC4') + " ");  // the main screen's frame stays
}

// Uses the host's default record, whose settings hold just the ansi bit, so F and H are both
// clear. This is the other half of the inverted F case: a clear bit reads "Yes" in colour 5, and a
// clear H gets colour 4.
TEST(FlagsScreen, ClearBitsShowYesForIbmGraphicsAndKillTheTwit) {
    TestHost h;
    h.snapshots = true;
    h.key(kFlags).keys("q").keys("q");
    h.run();
    EXPECT_EQ(h.shots.at(1).textAt(25, 10, 3), "Yes");
    EXPECT_EQ(h.shots.at(1).at(25, 10).color, 5);
    EXPECT_EQ(h.shots.at(1).textAt(25, 12, 13), "Kill the Twit");
    EXPECT_EQ(h.shots.at(1).at(25, 12).color, 4);
}

TEST(FlagsScreen, LettersFlipTheirBitAndKeepBits21To31) {
    struct Case {
        std::string keys;
        uint32_t flipped;
        size_t stores;
    };
    // The flips are given as an XOR mask against the starting value, so a bit that was set must
    // end clear. For "bp", 0xFFE00002 ^ 0x8002 gives 0xFFE08000: ansi goes off and P comes on.
    // "cc" ends where it began but still counts two stores, because a flip is written at once and
    // not gathered up until the screen closes. Control-D (\x04) acts as A does, and keys without a
    // flag store nothing.
    const Case cases[] = {
        {"a", 0x1, 1},           {"A", 0x1, 1},   {"\x04", 0x1, 1},       {"r", 0x10000, 1},
        {"v", 0x100000, 1},      {"k", 0x400, 1}, {"l", 0x800, 1},        {"cc", 0, 2},
        {"bp", 0x2 | 0x8000, 2}, {"w", 0, 0},     {"\x06\x07\x14", 0, 0}, {"1", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keys);
        TestHost h;
        UserRecord r = h.record(0);
        const uint32_t before = 0xFFE00000u | settingsBit::ansi;
        writeField(r, field::settings, before);
        h.putRecord(0, r);
        h.key(kFlags).keys(c.keys).keys("q").keys("q");
        h.run();
        EXPECT_EQ(readField(h.record(0), field::settings), before ^ c.flipped);
        EXPECT_EQ(h.stores.size(), c.stores);
        // The settings take the four bytes from 0x260 up to, but not including, 0x264. The rest of
        // the record must match the planted copy, which catches a store that writes back stale or
        // shifted data.
        EXPECT_TRUE(sameOutside(h.record(0), r, 0x260, 0x264));
    }
}

TEST(FlagsScreen, QuietAndMultiLoginShowTheirNoteAndStoreOnlyAfterEnter) {
    struct Case {
        char key;
        const char *line1;
        uint32_t mask;
    };
    const Case cases[] = {
        {'m', "Remember: As of 2.12, PB does NOT use the Quiet Flag!", 0x1000},
        {'t', "Remember: As of 2.12, PB does NOT use the MultiLogin Flag!", 0x40000},
    };
    for (const Case &c : cases) {
        TestHost h;
        h.snapshots = true;
        // Starts at a value no correct run gives, so the check for 0 also fails if the callback
        // never reaches the third key.
        size_t storesAtHold = 99;
        int keysSeen = 0;
        h.beforeKey = [&](int) {
            // The first key opens the screen, the second is the flag letter and the third is the
            // Enter that ends the note. Counting stores just before that Enter shows that the flip
            // waits for it.
            if (++keysSeen == 3) storesAtHold = h.stores.size();
        };
        h.key(kFlags).keys(std::string(1, c.key)).enter().keys("q").keys("q");
        h.run();
        // Two inputs have been played by shot 2, so the note is up and still waiting. "Remember: "
        // fills columns 1 to 10, which is why the second colour is looked for at column 11.
        const board::ScreenModel &atHold = h.shots.at(2);
        EXPECT_EQ(atHold.rowText(20, true), c.line1);
        EXPECT_EQ(atHold.at(1, 20).color, 1);
        EXPECT_EQ(atHold.at(11, 20).color, 7);
        EXPECT_EQ(atHold.rowText(21, true), "It is simply included for compatibility. Some PEXfiles may use it.");
        EXPECT_EQ(atHold.rowText(22, true), "Press [Enter] to Continue.");
        EXPECT_EQ(storesAtHold, 0u);
        EXPECT_EQ(h.stores, std::vector<int>{0});
        EXPECT_EQ(readField(h.record(0), field::settings), settingsBit::ansi | c.mask);
    }
}

TEST(FlagsScreen, RestrictedModeRefusesEveryLetterButKeepsTheCommands) {
    TestHost h(4);
    std::string letters = "ABCDEFGHIJKLMNOPRSTUV";
    h.key(kFlags);
    // A refused letter waits for Enter, so each one is followed by it. Without that Enter the next
    // letter would be taken as the answer to the refusal and the script would slip out of step.
    for (char l : letters) h.keys(std::string(1, l)).enter();
    h.key(ctrl('C')).answer(1).line("Copy").keys("[").keys("q").keys("q");
    h.run({"RAVLO", "1", "CS"});
    // That makes 1 + 21 + 1 = 23 entries. Flag letters are refused here but the record commands
    // still work: with four records, the clone is stored at index 4, and [ then steps back to
    // index 3.
    EXPECT_EQ(h.logs.size(), 1 + letters.size() + 1);  // start, refusals, the clone
    EXPECT_EQ(h.stores, (std::vector<int>{4, 4}));
    EXPECT_EQ(readField(h.record(0), field::settings), settingsBit::ansi);
    EXPECT_EQ(h.loads.back(), 3);  // back on the main screen, one before the clone
}

// ----------------------------------------------------------- accounting

TEST(AccountingScreen, ShowsTheExpirationAndCreditValues) {
    // Runs once for each date order. The date is held as day, month, year whatever the order, so
    // {3, 1, 96} must read 1/3/96 under order 0 and 3/1/96 under order 1.
    for (int order : {0, 1}) {
        TestHost h;
        h.config.dateOrder = static_cast<int16_t>(order);
        UserRecord r = knownRecord(0);
        // The values sit where a wrong type would show: 40000 does not fit a signed 16-bit number,
        // and -70000 needs both a sign and more than 16 bits. The two flag sets cover a single
        // flag and a full set.
        writeField(r, field::expirationLevel, uint16_t{500});
        writeField(r, field::expFlagsOff, FlagSet32{flagMask(1)});
        writeField(r, field::expFlagsOn, FlagSet32{0xFFFFFFFFu});
        writeField(r, field::expirationDate, PackedDate{3, 1, 96});
        writeField(r, field::credit, 40000);
        writeField(r, field::pendingCredit, -70000);
        h.putRecord(0, r);
        h.snapshots = true;
        h.key(kAccounting).keys("q").keys("q");
        h.run();
        const board::ScreenModel &s = h.shots.at(1);
        const std::string rows[] = {
            Row().at(1, "[\xFE] Name  : Ann Example"),
            Row().at(1, "[G] Expire To : 500"),
            Row().at(1, "[H] expFlagsOff : A" + std::string(31, '-')),
            Row().at(1, "[R] expFlagsOn  : ABCDEFGHIJKLMNOPQRSTUVWXYZ123456"),
            Row().at(1, "[E] Expiration Date : ").at(23, order == 0 ? "1/3/96" : "3/1/96"),
            Row().at(1, "[C] Credit: 40000").at(40, "[P] Pending Credit: -70000"),
        };
        for (int row = 4; row <= 9; ++row) EXPECT_EQ(s.rowText(row), rows[row - 4]) << order << " row " << row;
        // The columns are those just after the labels: "[G] Expire To : " is 16 characters, so its
        // value starts at 17. In the flag row the set A at column 19 has colour 6 and the dash
        // after it has 7.
        EXPECT_EQ(s.at(17, 5).color, 6);
        EXPECT_EQ(s.at(19, 6).color, 6);
        EXPECT_EQ(s.at(20, 6).color, 7);
        EXPECT_EQ(s.at(23, 8).color, 7);
        EXPECT_EQ(s.at(13, 9).color, 7);
        EXPECT_EQ(s.rowText(22, true), "(Press ? for Commands) Command :");
    }
}

TEST(AccountingScreen, EditsStoreTheirBytes) {
    struct Case {
        std::vector<std::string> script;
        uint16_t offset;
        int width;
        uint32_t before, after;
        size_t stores;
    };
    // Script items: "k:X" a key, "l:X" a line.
    const Case cases[] = {
        {{"k:g", "l:70000"}, 0x367, 2, 1, 4464, 1},
        {{"k:g", "l:65535"}, 0x367, 2, 1, 65535, 1},
        {{"k:g", "l:"}, 0x367, 2, 1, 1, 0},
        {{"k:h", "k:a", "k:H", "k:A"}, 0x36D, 4, 0x5, 0x5, 2},
        {{"k:h", "k:7"}, 0x36D, 4, 0x5, 0x5, 0},
        {{"k:h", "k:\r"}, 0x36D, 4, 0x5, 0x5, 0},
        {{"k:r", "k:1"}, 0x369, 4, 0, 0x20, 1},
        {{"k:r", "k:a"}, 0x369, 4, 0, 0x80000000u, 1},
        {{"k:e", "l:", "l:", "l:"}, 0x364, 3, 0x605040, 0, 1},
        {{"k:e", "l:12", "l:31", "l:99"}, 0x364, 3, 0, 31 | 12 << 8 | 99 << 16, 1},
        {{"k:c", "l:12345"}, 0x378, 4, 7, 12345, 1},
        {{"k:c", "l:-70000"}, 0x378, 4, 7, static_cast<uint32_t>(-7000), 1},  // five characters
        {{"k:c", "l:"}, 0x378, 4, 7, 7, 0},
        {{"k:p", "l:99999"}, 0x37C, 4, 7, 99999, 1},
    };
    for (const Case &c : cases) {
        // The trace label reads the first two items, so a script must hold at least two.
        SCOPED_TRACE(c.script[0] + c.script[1]);
        TestHost h;
        UserRecord r = h.record(0);
        // Plants the old value low byte first, straight into the record bytes, so the test does
        // not lean on the field accessors. The copy in r later serves as the reference for the
        // untouched bytes.
        for (int i = 0; i < c.width; ++i) r.bytes[c.offset + i] = static_cast<unsigned char>(c.before >> (8 * i));
        h.putRecord(0, r);
        h.key(kAccounting);
        // The first letter picks the kind of input and the text starts at index 2. "l:" therefore
        // gives an empty line, which is Enter alone, and a carriage return is turned into the
        // host's own Enter key.
        for (const std::string &item : c.script) {
            if (item[0] == 'k')
                h.key(item[2] == '\r' ? kEnter : item[2]);
            else
                h.line(item.substr(2));
        }
        h.keys("q").keys("q");
        h.run();
        UserRecord after = h.record(0);
        uint32_t value = 0;
        // Puts the bytes together again low byte first and unsigned, so a negative amount is
        // compared as its bit pattern; that is why the table casts -7000.
        for (int i = 0; i < c.width; ++i) value |= static_cast<uint32_t>(after.bytes[c.offset + i]) << (8 * i);
        EXPECT_EQ(value, c.after);
        EXPECT_EQ(h.stores.size(), c.stores);
        EXPECT_TRUE(sameOutside(after, r, c.offset, c.offset + c.width));
    }
}

TEST(AccountingScreen, DialoguesFollowTheDateOrderAndTheTable) {
    TestHost h;
    h.config.dateOrder = 1;
    h.snapshots = true;
    h.key(kAccounting).keys("e").line("3").line("1").line("96").keys("c").line("").keys("q").keys("q");
    h.run();
    // Shot 4 is taken while the year is awaited, with the two earlier answers still on the prompt
    // line. Shot 6 is the credit prompt, and shot 7 the redrawn screen with the new date.
    EXPECT_EQ(h.shots.at(4).rowText(20, true), "Edit Expiration Date.");
    EXPECT_EQ(h.shots.at(4).rowText(22, true), " Date : 3Month : 1 Year :");
    EXPECT_EQ(h.shots.at(6).rowText(20, true), "Editing Credit Amount");
    EXPECT_EQ(h.shots.at(6).rowText(22, true), "Enter NEW Credit ([Enter] to Abort) :");
    EXPECT_EQ(h.shots.at(7).textAt(23, 8, 6), "3/1/96");
    PackedDate d = readField(h.record(0), field::expirationDate);
    EXPECT_EQ(d.day, 3);
    EXPECT_EQ(d.month, 1);
}

TEST(AccountingScreen, RestrictedModeRefusesExpirationButNotCredit) {
    TestHost h;
    h.key(kAccounting);
    // The level, both flag sets and the date are refused, each with a log entry and a wait for
    // Enter. With the entry made at the start that gives five, and the two stores come from c and
    // p alone.
    for (char k : std::string("ghre")) h.keys(std::string(1, k)).enter();
    h.keys("c").line("5").keys("p").line("6").keys("q").keys("q");
    h.run({"RAVLO", "1", "CS"});
    EXPECT_EQ(h.logs.size(), 5u);
    EXPECT_EQ(h.stores, (std::vector<int>{0, 0}));
    EXPECT_EQ(readField(h.record(0), field::credit), 5);
    EXPECT_EQ(readField(h.record(0), field::pendingCredit), 6);
}

// ----------------------------------------------------------- statistics

TEST(StatisticsScreen, ShowsTheBanksAndCounters) {
    // Again once for each date order. Nearly every field gets a value of its own, so two swapped
    // fields would show up in the rows.
    for (int order : {0, 1}) {
        TestHost h;
        h.config.dateOrder = static_cast<int16_t>(order);
        UserRecord r = knownRecord(0);
        writeField(r, field::timeBankLastUsed, PackedDate{2, 3, 4});
        // The balances are signed, so -5 must keep its sign, while a loan of 65535 and a total of
        // 4294967295 must not turn into -1. The call count of 70000 would show as 4464 if it were
        // cut to 16 bits.
        writeField(r, field::timeBankBalance, int16_t{-5});
        writeField(r, field::timeBankWithdrawnToday, uint16_t{11});
        writeField(r, field::timeBankDepositedToday, uint16_t{12});
        writeField(r, field::timeBankLoan, uint16_t{65535});
        writeField(r, field::timeBankPaybackDate, PackedDate{0, 0, 0});
        writeField(r, field::kbBankBalance, int16_t{300});
        writeField(r, field::kbBankWithdrawnToday, uint16_t{21});
        writeField(r, field::kbBankDepositedToday, uint16_t{22});
        writeField(r, field::kbBankLoan, uint16_t{23});
        writeField(r, field::kbBankPaybackDate, PackedDate{31, 12, 99});
        writeField(r, field::timesCalled, 70000u);
        writeField(r, field::timeUsedTotal, 1u);
        writeField(r, field::messagesPosted, 2u);
        writeField(r, field::timeToday, 3u);
        writeField(r, field::downloadsTotal, 4u);
        writeField(r, field::downloadKbTotal, 100000u);
        writeField(r, field::uploadsTotal, 5u);
        writeField(r, field::uploadKbTotal, 4294967295u);
        writeField(r, field::downloadKbToday, 6u);
        h.putRecord(0, r);
        h.snapshots = true;
        h.key(kStatistics).keys("q").keys("q");
        h.run();
        const board::ScreenModel &s = h.shots.at(1);
        const std::string rows[] = {
            Row().at(1, "[\xFE] Name  : Ann Example"),
            Row().at(1, "Timebank:").at(40, "Bytebank:"),
            Row().at(1, "[1] Date Used Last: ").at(21, order == 0 ? "3/2/4" : "2/3/4"),
            Row().at(1, "[2] Time Balance  : -5").at(40, "[7] Byte Balance  : 300"),
            Row().at(1, "[3] W/Drawed Today: 11").at(40, "[8] W/Drawed Today: 21"),
            Row().at(1, "[4] Deposit Today : 12").at(40, "[9] Deposit Today : 22"),
            Row().at(1, "[5] Time on Loan  : 65535").at(40, "[A] Bytes on Loan : 23"),
            Row()
                .at(1, "[6] Payback Date  : ")
                .at(21, "0/0/0")
                .at(40, "[B] Payback Date  : ")
                .at(61, order == 0 ? "12/31/99" : "31/12/99"),
            Row(),
            Row().at(1, "[C] # Of Calls    : 70000").at(40, "[G] # D/L's Ever  : 4"),
            Row().at(1, "[D] Time Used Ever: 1").at(40, "[H] KB D/L'd Ever : 100000"),
            Row().at(1, "[E] # Msgs Posted : 2").at(40, "[I] # U/L's Ever  : 5"),
            Row().at(1, "[F] Time Today    : 3").at(40, "[J] KB U/L'd Ever : 4294967295"),
            Row().at(40, "[K] KB D/L'd Today: 6"),
        };
        for (int row = 4; row <= 17; ++row) EXPECT_EQ(s.rowText(row), rows[row - 4]) << order << " row " << row;
        EXPECT_EQ(s.at(1, 5).color, 3);
        // Of the values sampled here, the time balance on row 7 has colour 6; the dates and the
        // call count have 7.
        EXPECT_EQ(s.at(21, 7).color, 6);
        EXPECT_EQ(s.at(21, 6).color, 7);
        EXPECT_EQ(s.at(21, 13).color, 7);
        EXPECT_EQ(s.at(61, 11).color, 7);
    }
}

TEST(StatisticsScreen, NumberAndDateKeysConvertAsTheirTableSays) {
    struct Case {
        char key;
        std::vector<std::string> lines;
        uint16_t offset;
        int width;
        uint32_t stored;
        int length;
    };
    // The length is the most characters the entry accepts, and it acts before the number is
    // converted: 1234567 is cut to 123456. The two-byte fields then keep the low 16 bits, so 70000
    // becomes 4464 and -5 becomes 0xFFFB. Dates take three entries of two characters, and three
    // empty ones still store a zero date.
    const Case cases[] = {
        {'4', {"70000"}, 0x38C, 2, 4464, 5},
        {'9', {"70000"}, 0x38E, 2, 4464, 5},
        {'5', {"40000"}, 0x390, 2, 40000, 5},
        {'a', {"40000"}, 0x392, 2, 40000, 5},
        {'2', {"-5"}, 0x384, 2, 0xFFFB, 5},
        {'7', {"1234"}, 0x386, 2, 1234, 5},
        {'3', {"77"}, 0x388, 2, 77, 5},
        {'8', {"88"}, 0x38A, 2, 88, 5},
        {'c', {"1234567"}, 0x238, 4, 123456, 6},
        {'d', {"999999"}, 0x360, 4, 999999, 6},
        {'e', {"1"}, 0x24C, 4, 1, 6},
        {'f', {"2"}, 0x234, 4, 2, 6},
        {'g', {"3"}, 0x23C, 4, 3, 6},
        {'h', {"4"}, 0x240, 4, 4, 6},
        {'i', {"5"}, 0x244, 4, 5, 6},
        {'j', {"6"}, 0x248, 4, 6, 6},
        {'k', {"x7"}, 0x374, 4, 7, 6},  // the x never reaches a digits line
        {'1', {"", "", ""}, 0x394, 3, 0, 2},
        {'6', {"1", "2", "3"}, 0x3A3, 3, 2 | 1 << 8 | 3 << 16, 2},
        {'b', {"12", "31", "99"}, 0x3A6, 3, 31 | 12 << 8 | 99 << 16, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(1, c.key));
        TestHost h;
        h.key(kStatistics).keys(std::string(1, c.key));
        for (const std::string &l : c.lines) h.line(l);
        h.keys("q").keys("q");
        h.run({"RAVLO", "1", "CS"});  // no field here is refused
        UserRecord after = h.record(0);
        uint32_t value = 0;
        for (int i = 0; i < c.width; ++i) value |= static_cast<uint32_t>(after.bytes[c.offset + i]) << (8 * i);
        EXPECT_EQ(value, c.stored);
        EXPECT_EQ(h.stores, std::vector<int>{0});
        // The record was never replaced in this test, so a fresh sample record is the right
        // reference for the bytes around the field.
        EXPECT_TRUE(sameOutside(after, sampleRecord(0), c.offset, c.offset + c.width));
        // Looks for the length in the recorded input calls, because short entries do not reveal
        // it: 77 would be stored alike under a limit of 5 or 6.
        EXPECT_NE(std::find(h.calls.begin(), h.calls.end(), "input " + std::to_string(c.length) + " 3"), h.calls.end());
    }
}

TEST(StatisticsScreen, EnterAloneStoresNothingAndTheDialogueFollowsTheTable) {
    TestHost h;
    h.snapshots = true;
    // The empty line after d must not store, so the single store checked at the end belongs to the
    // date. Shot 2 is the amount prompt and shot 6 the date prompt waiting for its year.
    h.key(kStatistics).keys("d").line("").keys("6").line("1").line("2").line("3").keys("q").keys("q");
    h.run();
    EXPECT_EQ(h.shots.at(2).rowText(20, true), "Edit Time Used Ever.");
    EXPECT_EQ(h.shots.at(2).rowText(22, true), "Enter NEW Amount ([Enter] to Abort) :");
    EXPECT_EQ(h.shots.at(6).rowText(20, true), "Edit Date for Time Payback.");
    EXPECT_EQ(h.shots.at(6).rowText(22, true), "Month : 1 Date : 2 Year :");
    EXPECT_EQ(h.stores, std::vector<int>{0});
}

TEST(StatisticsScreen, RestrictedModeRefusesOnlyTheRecordCommands) {
    TestHost h;
    // These three commands are each refused and wait for Enter. The log then holds the start and
    // three refusals, while the number and date keys work in this mode, as the test above shows.
    h.key(kStatistics).key(ctrl('D')).enter().key(ctrl('W')).enter().key(ctrl('A')).enter().keys("q").keys("q");
    h.run({"RAVLO", "1", "CS"});
    EXPECT_TRUE(h.stores.empty());
    EXPECT_EQ(h.logs.size(), 4u);
}

// ------------------------------------------------------- all three screens

class EverySubScreen : public ::testing::TestWithParam<int> {};

// Row 4 tells the screens apart: the main screen starts it with [N], a sub screen with a block
// character. The ] afterwards proves that the main screen is reading keys again and can move on to
// user 2.
TEST_P(EverySubScreen, QReturnsToTheMainScreenWhichGoesOn) {
    TestHost h(5);
    h.snapshots = true;
    h.key(GetParam()).keys("q").keys("]").keys("q");
    h.run();
    EXPECT_EQ(h.shots.at(2).rowText(4, true).substr(0, 18), "[N] Name  : User 1");
    EXPECT_EQ(h.shots.at(3).rowText(20, true), "Current User Number : 2");
}

TEST_P(EverySubScreen, KeysOutsideTheMapsOnlyRedraw) {
    TestHost h(5);
    h.snapshots = true;
    // Shot 1 is the sub screen before these keys, and shots 2 to 6 follow the five keys in turn,
    // so each must equal shot 1. The keys must stay outside the maps of all three screens, or an
    // edit would change the rows.
    h.key(GetParam()).key(kFlags).key(kAccounting).key(kStatistics).keys("Z").keys("0").keys("q").keys("q");
    h.run();
    EXPECT_TRUE(h.stores.empty());
    for (int i = 2; i <= 6; ++i)
        for (int row = 4; row <= 22; ++row) EXPECT_EQ(h.shots.at(i).rowText(row), h.shots.at(1).rowText(row)) << i;
}

TEST_P(EverySubScreen, RecordCommandsMoveTheViewAndTheMainScreenFollows) {
    TestHost h(120);
    h.snapshots = true;
    // 121 is one past the last record, so shot 3 still shows user 1. 120 is accepted, [ steps back
    // to 119, and the main screen opens on that record, not on the one it was left at.
    h.key(GetParam()).keys("=").line("121").keys("=").line("120").keys("[").keys("q").keys("q");
    h.run();
    EXPECT_EQ(h.shots.at(3).rowText(20, true), "Current User Number : 1");
    EXPECT_EQ(h.shots.at(5).rowText(20, true), "Current User Number : 120");
    EXPECT_EQ(h.shots.at(6).rowText(20, true), "Current User Number : 119");
    EXPECT_EQ(h.shots.at(7).rowText(4, true).substr(0, 20), "[N] Name  : User 119");
}

TEST_P(EverySubScreen, ARecordChangedInTheFileShowsAfterTheNextKey) {
    TestHost h(3);
    h.snapshots = true;
    int keysSeen = 0;
    h.beforeKey = [&](int) {
        // The second key is awaited with the sub screen already drawn, so the change lands behind
        // its back. Shot 2 can show the new name only if the record is read again for the redraw.
        // The test for 2 keeps the change to a single time.
        if (++keysSeen != 2) return;
        UserRecord r = h.record(0);
        setText(r, field::name, "Changed Elsewhere");
        h.putRecord(0, r);
    };
    h.key(GetParam()).keys("x").keys("q").keys("q");
    h.run();
    EXPECT_EQ(h.shots.at(2).textAt(13, 4, 17), "Changed Elsewhere");
}

TEST_P(EverySubScreen, EntryEmptiesTheSearchText) {
    TestHost h(5);
    UserRecord r = h.record(3);
    setText(r, field::name, "Zed Zebra");
    h.putRecord(3, r);
    // The search on the main screen leaves ZEBRA behind, and record 3 is renamed so that it has a
    // match. The sub screen is then opened before Control-B and Control-N, so text surviving the
    // entry would still be there at the end.
    h.key(ctrl('U')).line("zebra").key(GetParam()).key(ctrl('B')).key(ctrl('N')).keys("q").keys("q");
    h.run();
    EXPECT_STREQ(editor.searchText, "User 1");  // the operator's name, not ZEBRA
}

// Runs each parameterised test three times, with the key that opens the screen as the parameter. A
// further sub screen joins these tests by adding its key here, provided it leaves the keys they
// press unused.
INSTANTIATE_TEST_SUITE_P(Screens, EverySubScreen, ::testing::Values(kFlags, kAccounting, kStatistics));

}  // namespace
