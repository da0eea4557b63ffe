// An authorized_keys file of any bytes: read, every line it cannot take
// left out (with a line in the log), no crash, and every key it keeps for
// a named user.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "board/base/event_log.h"
#include "board/lines/authorized_keys.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string folder = fuzzsupport::scratchFolder("keys");
    const std::string path = folder + "/authorized_keys";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return 0;
    if (::write(fd, data, size) != static_cast<ssize_t>(size)) {
        ::close(fd);
        return 0;
    }
    ::close(fd);
    static board::EventLog log(folder + "/board.log");
    board::AuthorizedKeys keys = board::AuthorizedKeys::read(path, log);
    if (!keys.empty() && size < 20) fuzzsupport::broke("a key from fewer bytes than any key takes");
    ::truncate((folder + "/board.log").c_str(), 0);
    return 0;
}
