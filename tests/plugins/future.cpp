// A plug-in built for an interface this host does not offer yet.
#include "host/host_api.h"

extern "C" {
__attribute__((visibility("default"))) extern const uint32_t pexInterfaceVersion;
const uint32_t pexInterfaceVersion = 99;
__attribute__((visibility("default"))) int pexEntry(const HostServices *, HostDataBlock *, int, char **) { return 0; }
}
