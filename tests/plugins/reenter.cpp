// A plug-in that asks the host to run itself while it runs.
#include "host/pex.h"

int pexMain(int argc, char **) {
    host_printf("[outer %d]", argc);
    if (argc < 2) host_run_function(HOST_FUNCTION_RUN_PLUGIN, "REENTER again");
    host_printf("[still here]");
    return 0;
}
