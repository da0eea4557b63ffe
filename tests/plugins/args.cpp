// Prints the arguments it was given, one per line.
#include "host/pex.h"

int pexMain(int argc, char **argv) {
    for (int i = 0; i < argc; ++i) host_printf("[%s]", argv[i]);
    return 0;
}
