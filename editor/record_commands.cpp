#include "editor/record_commands.h"

#include "editor/editor_state.h"
#include "editor/restricted_mode.h"
#include "editor/field_editing.h"
#include "editor/keys.h"
#include "editor/screen_kit.h"
#include "host/pex.h"

namespace {



void nextRecord() {
    if (editor.currentIndex + 1 < editor.userCount) {
        ++editor.currentIndex;
        return;
    }
    clearStatusLines();
    showStatus(1, 1, "Cannot move forward.");
    showStatus(3, 7, "Press [Enter] to Continue.\t");
    clearStatusLines();
}

void previousRecord() {
    if (editor.currentIndex - 1 >= 0) {
        --editor.currentIndex;
        return;
    }
    clearStatusLines();
    showStatus(1, 1, "Cannot move backwards.");
    pressEnterPrompt();
    clearStatusLines();
}

void firstRecord() { editor.currentIndex = 0; }
void lastRecord() { editor.currentIndex = static_cast<int16_t>(editor.userCount - 1); }

void jumpToUser() {
    clearStatusLines();
    gotoStatusLine1();
    host_printf("\x07Jump to what User Number (\x06" "1\x07-\x06%u\x07) \x04: ", static_cast<unsigned>(editor.userCount));
    host_input(editor.commandBuffer, 5, HOST_INPUT_DIGITS);
    int16_t n = host_atoi(editor.commandBuffer);
    // Typing 12 goes to index 11; a number outside 1 to userCount leaves the current record in
    // place.
    if (n >= 1 && n <= editor.userCount) editor.currentIndex = static_cast<int16_t>(n - 1);
}

// Upper-cases a name or alias of scanRecord into a 45-byte copy and tests it.
bool matchesSearch(TextField f) {
    char copy[45];
    copyText(*editor.scanRecord, f, copy, sizeof copy);
    for (char *p = copy; *p; ++p)
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    // A hit is either the search text anywhere inside the name or a similarity score of at least
    // 80, which lets near spellings through.
    return host_strstr(copy, editor.searchText) != nullptr ||
           host_similarity(copy, editor.searchText, 80) >= 80;
}

// The empty search stands for the operator's own name, as stored.
void defaultSearchText() {
    if (editor.searchText[0] == 0)
        copyText(liveRecord(), field::name, editor.searchText, kSearchTextMax + 1);
}

void scanFrom(int start) {
    bool found = false;
    clearStatusLines();
    showStatus(1, 7, "Searching... ");
    // Reads into scanRecord so that editRecord keeps the record on screen. The scan stops at the
    // first hit and does not wrap to the top; a start at or past userCount reads nothing and
    // reports no match.
    for (int i = start; i < editor.userCount && !found; ++i) {
        // The word Searching with its dots and space takes 13 columns, so the number follows in
        // column 14.
        printStatusNumber(13, static_cast<int16_t>(i + 1));
        host_load_user_record(editor.scanRecord, i);
        bool byName = matchesSearch(field::name);
        bool byAlias = matchesSearch(field::alias);
        if (byName || byAlias) {
            editor.currentIndex = static_cast<int16_t>(i);
            found = true;
        }
    }
    if (!found) {
        clearStatusLines();
        showStatus(1, 1, "No match found.");
        pressEnterPrompt();
    }
}

void searchUserFile() {
    clearStatusLines();
    showStatus(1, 6, "Search Name.");
    gotoStatusLine3();
    host_set_color(7);
    host_printf("Enter search string : ");
    host_input(editor.searchText, kSearchTextMax, HOST_INPUT_UPPER);
    editor.searchText[kSearchTextMax] = 0;
    defaultSearchText();
    scanFrom(0);
}

void repeatSearch() {
    defaultSearchText();
    // Starts one past the current record, or the last hit would be found again.
    scanFrom(editor.currentIndex + 1);
}

void toggleDeleted() { toggleSettingsBit(settingsBit::deleted); }

void confirmWipe() {
    clearStatusLines();
    showStatus(2, 1, "Wipe User? Are 100% absolutely positively sure? ");
    if (host_ask_yes_no(0) == 1) wipeRecord();
    writeBack();
}

// A new record would wrap the 16-bit count: say so and add nothing.
bool userFileFull() {
    // Another node may have added records since the editor started.
    if (pexData->hostUserCount > editor.userCount) editor.userCount = pexData->hostUserCount;
    if (editor.userCount < kMostUserRecords) return false;
    clearStatusLines();
    showStatus(1, 1, "The user file is full: 32767 records is the most it can hold.");
    pressEnterPrompt();
    return true;
}

// The host puts a new record at the true end of the file and gives back the
// count with it as the last: past the index asked for when another board
// added users meanwhile. The view follows the record to where it went; its
// recNo stays, since the host stores that buffer where the record went.
void followNewRecord() {
    const int16_t count = pexData->hostUserCount;
    if (count > editor.userCount) {
        editor.userCount = count;
        editor.currentIndex = static_cast<int16_t>(count - 1);
    }
}

// Users another board added while the editor waited for the answer.
void catchUpCount() {
    if (pexData->hostUserCount > editor.userCount) editor.userCount = pexData->hostUserCount;
}

void commitClone(int16_t target) {
    const int16_t from = editor.currentIndex;
    editor.currentIndex = target;
    writeField(*editor.editRecord, field::recNo, int32_t{target});
    writeBack();
    ++editor.userCount;
    followNewRecord();
    host_log(2, "User # %u cloned into User # %u", static_cast<unsigned>(from),
             static_cast<unsigned>(editor.currentIndex));
}

void cloneUser() {
    if (userFileFull()) return;
    clearStatusLines();
    showStatus(2, 7, "Clone User? Are You Sure? ");
    if (host_ask_yes_no(0) != 1) {
        clearStatusLines();
        showStatus(1, 1, "Cannot clone into non-existant user record. Use 'CTRL-A' to append new record.\n");
        pressEnterPrompt();
        return;
    }
    catchUpCount();
    commitClone(editor.userCount);
    clearStatusLines();
    showStatus(1, 6, "Edit User Name.");
    showStatus(2, 5, "Must change name to avoid conflicts.");
    gotoStatusLine3();
    host_printf("\x07" "Enter New User Name : ");
    host_input(editor.commandBuffer, 35, HOST_INPUT_FREE);
    setText(*editor.editRecord, field::name, editor.commandBuffer[0] ? editor.commandBuffer : "Cloned User");
    writeBack();
}

void appendRecord() {
    if (userFileFull()) return;
    clearStatusLines();
    showStatus(2, 7, "Append Record? ");
    if (host_ask_yes_no(1) == 1) {
        catchUpCount();
        ++editor.userCount;
        host_printf("Appending record at position %u...", static_cast<unsigned>(editor.userCount));
        editor.currentIndex = static_cast<int16_t>(editor.userCount - 1);
        writeField(*editor.editRecord, field::recNo, int32_t{editor.currentIndex});
        wipeRecord();
        writeBack();
        followNewRecord();
        return;
    }
    writeBack();
}

void becomeUser() {
    clearStatusLines();
    if (!editor.allowBecome) {
        showStatus(1, 1, "You cannot access this function");
        pressEnterPrompt();
        return;
    }
    showStatus(1, 2, "Become This User? Are You Sure? ");
    if (host_ask_yes_no(0) != 1) return;
    showStatus(2, 1, "Reading User ... ");
    host_load_user_record(pexData->currentUser, editor.currentIndex);
    showStatus(2, 7, "You have become this user.");
    host_log(1, "Changed to become %s", DisplayText(liveRecord(), field::name).text);
    pressEnterPrompt();
}

void redrawScreen() {
    host_printf("\x0c");
    drawFrameTop();
    drawFrameBottom();
}

// Data text of the message function: 1 /T="NAME", the name's own quotes left out.
void messageUser() {
    char name[40];
    copyText(*editor.editRecord, field::name, name, sizeof name);
    // The text takes at most 47 bytes: 6 for the head, 39 for the name, the closing quote and the
    // zero. A quote inside the name would end the /T text early, so BIG "AL" gives 1 /T="BIG AL".
    char *out = editor.commandBuffer;
    const char head[] = "1 /T=\"";
    for (const char *p = head; *p; ++p) *out++ = *p;
    for (const char *p = name; *p; ++p)
        if (*p != '"') *out++ = *p;
    *out++ = '"';
    *out = 0;
    host_run_function(HOST_FUNCTION_MESSAGE, editor.commandBuffer);
    redrawScreen();
}

struct RecordCommand {
    int key;
    bool guarded;  // refused in restricted mode before anything happens
    void (*run)();
};

// To add a command: its key (editor/keys.h), whether restricted mode refuses
// it, and its function above; its cases go in tests/record_commands_test.cpp.
const RecordCommand kRecordCommands[] = {
    {']', false, nextRecord},          {'[', false, previousRecord},
    {ctrl('B'), false, firstRecord},   {ctrl('E'), false, lastRecord},
    {'=', false, jumpToUser},          {ctrl('U'), false, searchUserFile},
    {ctrl('N'), false, repeatSearch},  {ctrl('D'), true, toggleDeleted},
    {ctrl('W'), true, confirmWipe},    {ctrl('C'), false, cloneUser},
    {ctrl('A'), true, appendRecord},   {ctrl('Z'), false, becomeUser},
    {ctrl('P'), false, messageUser},   {ctrl('R'), false, redrawScreen},
    {'?', false, showHelpScreen},
};

}  // namespace

// confirmWipe and appendRecord call writeBack after this, and that stores by recNo, so the blank
// record must keep its recNo.
void wipeRecord() { wipeToBlank(*editor.editRecord); }

bool runRecordCommand(int key) {
    for (const RecordCommand &c : kRecordCommands) {
        if (c.key != key) continue;
        // A refused key is still reported as handled, so the caller does not try it elsewhere.
        if (c.guarded && !editor.showPrivate)
            refuseDisallowedField();
        else
            c.run();
        return true;
    }
    return false;
}
