// A plug-in that installs a key hook but does not stay resident.
#include "host/pex.h"

namespace {
int grab(uint16_t) {
    host_printf("DANGLING HOOK CALLED");
    return 1;
}
}  // namespace

int pexMain(int, char **) {
    host_add_key_hook(HOST_HOOK_KEY, grab, pexDataContext());
    return 0;
}
