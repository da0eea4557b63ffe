/*
 * Draws the pieces the screens share, laid out by fixed rows: the title frame on rows 1 to 3, the
 * work area below it, a rule on row 19, three status lines on rows 20 to 22 and a closing rule on
 * row 23. A message clears the status lines, shows its text and then prompts on row 22.
 * readCommandKey clears those lines again for the next command, so a message lasts only while
 * something waits on it.
 */
#include "editor/screen_kit.h"

#include "editor/editor_state.h"
#include "host/pex.h"

namespace {

// One row of 79 horizontal line characters.
const char kRule[] =
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4";
static_assert(sizeof kRule == 80);

const char kDarkBlocks26[] =
    "\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2";
static_assert(sizeof kDarkBlocks26 == 27);

// 78 spaces, a newline and the closing zero make 80 bytes. The newline leads from each blank row
// to the next, so clearWorkArea positions the cursor only once.
const char kBlankRow[] =
    "                                                                              \n";
static_assert(sizeof kBlankRow == 80);

const char *const kHelpRows[] = {
    "       \x07Quorvane User Editor 3.0 Standard Release\n",
    "            \x01" "Compiled Jan. 3, 1996\n\n",
    "        \x07  [    \x06- \x05Previous User.     \x07  ]    \x06- \x05Next User.         \n",
    "        \x07" "CTRL-P \x06- \x05Message to User.   \x07  =    \x06- \x05Jump to User#      \n",
    "        \x07" "CTRL-B \x06- \x05" "First User.        \x07" "CTRL-E \x06- \x05Last User.         \n",
    "        \x07" "CTRL-U \x06- \x05Search Userfile.   \x07" "CTRL-N \x06- \x05Repeat Search.     \n",
    "        \x07" "CTRL-D \x06- \x05" "Delete User.       \x07" "CTRL-W \x06- \x05Wipe User          \n",
    "        \x07" "CTRL-Z \x06- \x05" "Become User.       \x07" "CTRL-C \x06- \x05" "Clone User.        \n",
    "        \x07" "CTRL-A \x06- \x05" "Append Record.     \x07" "CTRL-R \x06- \x05Redraw Screen.     \n",
    // The credits: the author with a year, then a node address, on one row.
    "        \x02Written by the Quorvane team, 1996.  ",
    "\x02" "FidoNet 1:340/17",
};

}  // namespace

void drawFrameTop() {
    host_printf("\x0c");
    host_set_color(4);
    host_printf("\x04%s\n", kRule);
    // 26 blocks, an edge, the 26-column title, an edge and 25 blocks (the same string from its
    // second byte) add up to the rule's 79 columns.
    host_printf("\x04%s\xB1 \x07Quorvane User Editor 3.0 \x04\xB1%s\n", kDarkBlocks26, kDarkBlocks26 + 1);
    host_printf("%s\n", kRule);
}

void drawFrameBottom() {
    host_goto_xy(1, 19);
    host_printf("\x04%s\x07\n\n\n\n", kRule);
    host_printf("\x04%s\x07\n", kRule);
}

void clearWorkArea() {
    host_goto_xy(1, kWorkAreaTop);
    for (int i = 0; i < kWorkAreaRows; ++i) host_printf("%s", kBlankRow);
}

void clearStatusLines() {
    for (int row = 20; row <= 22; ++row) {
        host_goto_xy(1, row);
        host_clear_eol();
    }
}

void gotoStatusLine1() { host_goto_xy(1, 20); }
void gotoStatusLine2() { host_goto_xy(1, 21); }
void gotoStatusLine3() { host_goto_xy(1, 22); }

void showStatus(int16_t line, uint8_t colour, const char *text) {
    if (line >= 1 && line <= 3) host_goto_xy(1, 19 + line);
    host_set_color(colour);
    host_printf("%s", text);
}

void printStatusNumber(int16_t column, int16_t value) {
    host_goto_xy(column + 1, kStatusLine1Row);
    host_printf("%d", value);
}

void printMasked(int16_t count, int16_t endLine) {
    for (int i = 0; i < count; ++i) host_printf("\x05\xFE");
    host_printf(endLine == 1 ? "\n" : "  ");
}

void pressEnterPrompt() {
    // Row 22 is not cleared here, so a caller clears the status lines first or old text stays
    // behind the prompt.
    host_goto_xy(1, 22);
    host_printf("\x07Press [\x03" "Enter\x07] to Continue.\t");
}

void showHelpScreen() {
    clearWorkArea();
    host_goto_xy(1, kWorkAreaTop);
    for (const char *row : kHelpRows) host_printf("%s", row);
    clearStatusLines();
    pressEnterPrompt();
    clearWorkArea();
}

int readCommandKey(const char *prompt) {
    clearStatusLines();
    host_goto_xy(1, 20);
    host_set_color(6);
    host_printf("Current User Number : \x07%d", editor.currentIndex + 1);
    showStatus(3, 7, prompt);
    return host_toupper(host_get_key());
}

DisplayText::DisplayText(const UserRecord &r, TextField f) {
    copyText(r, f, text, sizeof text);
    // Bytes below 0x20 act as colour and control codes when printed, so a stored one could
    // recolour the screen. The cast matters where char is signed: 0x82 would count as negative and
    // be turned into a dot.
    for (char *p = text; *p; ++p)
        if (static_cast<unsigned char>(*p) < 0x20) *p = '.';
}
