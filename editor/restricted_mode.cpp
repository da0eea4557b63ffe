/*
 * Answers a forbidden edit: clears the status lines, shows the refusal, logs the operator's name
 * and prompts for Enter.
 */
#include "editor/restricted_mode.h"

#include "editor/editor_state.h"
#include "editor/screen_kit.h"
#include "host/pex.h"

void refuseDisallowedField() {
    clearStatusLines();
    showStatus(1, 1, "You cannot edit this field.");
    host_log(0, "%s Tried to edit a disallowed field in the User Editor!", OperatorName().text);
    pressEnterPrompt();
}
