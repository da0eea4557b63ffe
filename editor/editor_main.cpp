/*
 * Runs the editor from start to end. editorMain resets the shared state, turns away callers
 * without ANSI or AVATAR, allocates the two record buffers, reads the options and then stays in
 * runMainScreen until the user is done. The buffers hang on the global editor, so they must
 * outlive that call.
 */
#include "editor/editor_main.h"

#include "editor/editor_state.h"
#include "editor/main_screen.h"
#include "editor/screen_kit.h"
#include "host/pex.h"

namespace {

constexpr uint32_t kTerminalBits = settingsBit::ansi | settingsBit::avatar | settingsBit::avatarPlus;

// Drops the buffer pointers without freeing them, so it must run before the allocations, and
// before readOptions, whose flags it would undo.
void resetState() {
    editor.editRecord = nullptr;
    editor.scanRecord = nullptr;
    editor.currentIndex = 0;
    editor.userCount = 0;
    editor.showPrivate = 1;
    editor.allowBecome = 0;
    editor.optionText[0] = 0;
    editor.searchText[0] = 0;
    editor.inputBuffer[0] = 0;
    editor.commandBuffer[0] = 0;
}

UserRecord *takeRecordBuffer() {
    return static_cast<UserRecord *>(host_alloc_zeroed(1, HOST_RECORD_BUFFER_SIZE));
}

void readOptions(int argc, char **argv) {
    if (argc <= 2 || argv[2] == nullptr) return;
    host_strncpy(editor.optionText, argv[2], kOptionTextMax);
    // A bounded copy may leave no terminator when the text fills the limit, so index 198 of the
    // 200 bytes is set by hand.
    editor.optionText[kOptionTextMax] = 0;
    host_strupr(editor.optionText);
    // Options match as substrings: BCS holds both CS and BC, so it sets both flags.
    if (hasOptionWord("CS")) editor.showPrivate = 0;
    if (hasOptionWord("BC")) editor.allowBecome = 1;
}

}  // namespace

int pexMain(int argc, char **argv) { return editorMain(argc, argv); }

int editorMain(int argc, char **argv) {
    resetState();
    host_log(0, "%s Ran the User Editor!", OperatorName().text);

    if ((readField(liveRecord(), field::settings) & kTerminalBits) == 0) {
        host_printf("\nSorry, The Quorvane User Editor requires ANSI or AVATAR.\n\n");
        pressEnterPrompt();
        return 0;
    }

    editor.editRecord = takeRecordBuffer();
    if (editor.editRecord == nullptr) exitOutOfMemory();
    editor.scanRecord = takeRecordBuffer();
    if (editor.scanRecord == nullptr) {
        // The run ends here; hand the first buffer back rather than strand it.
        host_free(editor.editRecord);
        editor.editRecord = nullptr;
        exitOutOfMemory();
    }

    readOptions(argc, argv);
    editor.userCount = pexData->hostUserCount;
    editor.currentIndex = 0;

    runMainScreen();

    host_free(editor.editRecord);
    host_free(editor.scanRecord);
    editor.editRecord = nullptr;
    editor.scanRecord = nullptr;
    return 0;
}

// editorMain depends on this not returning, as it would go on with a null buffer.
void exitOutOfMemory() {
    host_printf("\x0c");
    host_set_color(1);
    host_printf("Insufficient memory to run PEX!\n");
    host_log(0, "%s: Not Enough Memory to run User Editor!", OperatorName().text);
    pressEnterPrompt();
    pexExit(0);
}

bool hasOptionWord(const char *word) { return host_strstr(editor.optionText, word) != nullptr; }
