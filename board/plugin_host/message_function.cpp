#include "board/plugin_host/message_function.h"

#include "board/base/local_stamp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "board/base/cp437.h"
#include "board/base/file_io.h"
#include "board/base/printable.h"
#include "board/base/range_lock.h"
#include "board/base/side_file.h"

namespace board {

bool parseMessageData(const std::string &text, std::string &recipient) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    size_t digits = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    if (i == digits) return false;
    while (i < text.size() && text[i] == ' ') ++i;
    if (text.compare(i, 4, "/T=\"") != 0) return false;
    i += 4;
    size_t close = text.find('"', i);
    if (close == std::string::npos) return false;
    recipient = printableCp437(text.substr(i, close - i));
    for (size_t j = close + 1; j < text.size(); ++j)
        if (text[j] != ' ') return false;
    return true;
}

bool appendMessage(const SidePath &where, const std::string &entry, int &error, std::string &refusal) {
    // Whole or not at all: under the file's lock, a write that fails is cut
    // back to where the file ended before it.
    SideFile file;
    try {
        file = SideFile::open(where, "message file", O_WRONLY | O_APPEND, true);
    } catch (const SideFileError &e) {
        refusal = e.what();
    }
    // A file left empty, whether open threw or gave none back, ends here. writeMessage looks at
    // `refusal` first, so EPERM is what the caller hears when there is no refusal text.
    if (!file) {
        error = EPERM;
        return false;
    }
    const int fd = file.fd();
    try {
        RangeLock lock(fd, F_WRLCK, 0, 0, "the message file");
        struct stat st {};
        // The size has to be taken under the lock: taken earlier, it could miss another writer's
        // entry, and cutting back to it would remove that entry too.
        if (fstat(fd, &st) != 0) {
            error = errno;
            return false;
        }
        if (writeAll(fd, entry.data(), entry.size()) && fileIo().fdatasync(fd) == 0) return true;
        // Reached when the write or the flush to disk failed. errno is kept before ftruncate and
        // fsync can change it. With 500 bytes in the file and 120 of a 300-byte entry written, the
        // file is cut from 620 back to 500.
        error = errno;
        if (::ftruncate(fd, st.st_size) == 0) ::fsync(fd);
    } catch (const std::exception &e) {
        error = EBUSY;
    }
    return false;
}

std::string messageEntry(const std::string &from, const std::string &to, const std::string &subject,
                         const std::vector<std::string> &lines) {
    const std::string stamp = localStamp(std::time(nullptr), "%Y-%m-%d %H:%M");
    std::string entry = "From: " + from + "\nTo: " + to + "\nDate: " + stamp + "\nSubject: " + subject + "\n\n";
    // Each body line indented by one blank: no line a caller types can read
    // as a header or the separator of another entry.
    for (const std::string &l : lines) entry += " " + l + "\n";
    return entry + "---\n";
}

}  // namespace board
