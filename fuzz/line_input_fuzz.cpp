// The host's line input and yes/no question on any keys a caller can type:
// the line never holds more than asked, nor a control byte, and follows its
// mode; the answer is 0 or 1. The screen never takes the line's bytes raw.
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <fstream>

#include "board/store/demo_users.h"
#include "board/plugin_host/host.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/scratch.h"

namespace {

// The user file every input is tried on, in a folder removed at exit.
struct Files {
    boardtest::Scratch scratch;
    std::string users = scratch.path("users.dat");
    Files() { boardtest::writeFile(users, board::makeDemoUsers(2, 1024)); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Files files;
    if (size < 2) return 0;
    const int most = data[0] % 80;
    const int mode = data[1] % 5;
    board::UserFile file(files.users, 1024);
    board::Journal journal(files.users + ".journal");
    board::EventLog log(files.scratch.path("board.log"));
    board::UserStore store(file, journal, &log, board::Actor{"fuzz", 0});
    fuzzsupport::BytesCaller caller(data + 2, size - 2);
    board::HostSettings settings;
    settings.messagesPath = files.scratch.path("messages.txt");
    settings.charset = (data[1] & 0x80) ? board::Charset::Cp437 : board::Charset::Utf8;
    board::Host host(settings, caller, store, log);
    try {
        for (int round = 0;; ++round) {
            char buffer[96];
            std::memset(buffer, 0x55, sizeof buffer);
            host.input(buffer, most, mode);
            size_t n = std::strlen(buffer);
            if (n > static_cast<size_t>(most)) fuzzsupport::broke("the line is longer than asked");
            for (size_t i = 0; i < n; ++i) {
                unsigned char c = static_cast<unsigned char>(buffer[i]);
                if (c < 0x20 || c == 0x7F) fuzzsupport::broke("a control byte in the line");
                if (mode == HOST_INPUT_DIGITS && !std::isdigit(c) && !(c == '-' && i == 0))
                    fuzzsupport::broke("a non-digit in a digits line");
                if (mode == HOST_INPUT_UPPER && c >= 'a' && c <= 'z') fuzzsupport::broke("lower case in an upper line");
            }
            int answer = host.askYesNo(round & 1);
            if (answer != 0 && answer != 1) fuzzsupport::broke("an answer that is neither yes nor no");
        }
    } catch (const board::CallerGone &) {}
    return 0;
}
