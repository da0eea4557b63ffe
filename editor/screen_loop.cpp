/*
 * Runs one screen until Q, loading the record again on every pass so that each drawing starts from
 * a fresh read.
 */
#include "editor/screen_loop.h"

#include "editor/editor_state.h"
#include "editor/keys.h"
#include "editor/record_commands.h"
#include "editor/screen_kit.h"
#include "host/pex.h"

void runSubScreen(const SubScreen &screen) {
    editor.searchText[0] = 0;
    for (;;) {
        host_load_user_record(editor.editRecord, editor.currentIndex);
        screen.draw();
        int key = readCommandKey(screen.prompt);
        if (!runRecordCommand(key)) screen.ownKey(key);
        // Q is tested last, so the handlers above are offered it before the loop ends.
        if (key == kQuit) return;
    }
}

void printNameLine() {
    host_goto_xy(1, 4);
    host_printf("\x07[\x03\xFE\x07] Name  : \x06%-25.25s  ", DisplayText(*editor.editRecord, field::name).text);
}
