// The key reader on any bytes a caller can send: it never crashes, never
// hangs and only ever hands out key codes the editor can take.
#include "board/terminal/key_reader.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    for (bool utf8 : {true, false}) {
        fuzzsupport::BytesCaller caller(data, size);
        board::KeyReader keys(caller, utf8);
        size_t got = 0;
        try {
            for (;;) {
                uint16_t key = keys.next();
                if ((key >> 8) > 0xFF) fuzzsupport::broke("scan code out of range");
                if (++got > size) fuzzsupport::broke("more keys than bytes");
            }
        } catch (const board::CallerGone &) {}
    }
    return 0;
}
