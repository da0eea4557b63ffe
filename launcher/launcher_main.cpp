#include "launcher/launcher_main.h"

#include "host/pex.h"

namespace {

constexpr uint16_t kHotKey = 0x1200;  // Alt-E: scan code of E, no character
const char kRunText[] = "RAVLO 1";

}  // namespace

int pexMain(int argc, char **argv) { return launcherMain(argc, argv); }

int launcherMain(int, char **) {
    host_add_key_hook(HOST_HOOK_KEY, handleHotKey, pexDataContext());
    // The handler lives in this image: ask the host to keep it loaded.
    pexExit(PEX_RESULT_RESIDENT);
}

int handleHotKey(uint16_t key) {
    if (key != kHotKey) return 0;
    host_printf("\n\x07Hang on \x03%s\x07, I'm Updating Your Account...", pexData->callerName);
    host_set_switch(0);
    host_run_function(HOST_FUNCTION_RUN_PLUGIN, kRunText);
    host_set_switch(1);
    host_puts("\x06I'm back!\x07");
    return 1;
}
