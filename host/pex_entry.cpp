// Entry glue linked into every plug-in: takes the host's table, runs the
// plug-in's main and catches the early exit.
#include <csetjmp>
#include <cstdlib>

#include "host/pex.h"

#define PEX_EXPORT __attribute__((visibility("default")))

extern "C" {
const HostServices *pexServices = nullptr;
HostDataBlock *pexData = nullptr;
PEX_EXPORT extern const uint32_t pexInterfaceVersion;
const uint32_t pexInterfaceVersion = HOST_INTERFACE_VERSION;
}

namespace {

// One frame per live entry; a plug-in may be entered again while it runs
// (a resident hook that starts another run), so the frames form a stack.
struct ExitFrame {
    std::jmp_buf jump;
    int result;
    ExitFrame *outer;
};

ExitFrame *innermost = nullptr;

// Pops the frame however the entry is left, also when the host unwinds
// through us (a caller who hung up).
struct FrameGuard {
    ExitFrame *frame;
    ~FrameGuard() { innermost = frame->outer; }
};

int contextAnchor;

}  // namespace

// The exported entry: checks the table, then runs pexMain under an exit frame.
extern "C" PEX_EXPORT int pexEntry(const HostServices *services, HostDataBlock *data, int argc, char **argv) {
    if (services == nullptr || data == nullptr || services->version < HOST_INTERFACE_VERSION ||
        services->size < sizeof(HostServices))
        return PEX_RESULT_DONE;
    pexServices = services;
    pexData = data;

    ExitFrame frame;
    frame.result = PEX_RESULT_DONE;
    frame.outer = innermost;
    innermost = &frame;
    FrameGuard guard{&frame};
    // The early exit is a jump by design: plug-in code is plain C-like code
    // with nothing on its stack to destroy (host/pex.h).
    if (setjmp(frame.jump) == 0) return pexMain(argc, argv);  // NOLINT(cert-err52-cpp)
    return frame.result;
}

// Unwinds to the innermost entry; outside any entry there is nowhere to go.
void pexExit(int result) {
    if (innermost == nullptr) std::abort();
    innermost->result = result;
    std::longjmp(innermost->jump, 1);  // NOLINT(cert-err52-cpp): see pexEntry
}

// Any stable address of this image identifies it to the host.
void *pexDataContext() { return &contextAnchor; }
