// A plug-in that takes three blocks and gives none back.
#include "host/pex.h"

int pexMain(int, char **) {
    for (int i = 0; i < 3; ++i) host_alloc_zeroed(1, 100);
    host_printf("leaky ran");
    return 0;
}
