#include "board/base/process_title.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

extern char **environ;

namespace board {
namespace {

char *roomStart = nullptr;
size_t roomSize = 0;  // the whole room, argv's strings and the environment's
size_t argvSize = 0;  // of which argv's

}  // namespace

void keepProcessTitleRoom(int argc, char **argv) {
    if (argc <= 0 || !argv || !argv[0]) return;
    char *start = argv[0], *end = argv[0];
    // Only the strings that lie one after the other: the kernel's layout.
    for (int i = 0; i < argc && argv[i] == end; ++i) end = argv[i] + std::strlen(argv[i]) + 1;
    argvSize = static_cast<size_t>(end - start);
    size_t envCount = 0;
    while (environ && environ[envCount]) ++envCount;
    char **moved = new char *[envCount + 1];
    for (size_t i = 0; i < envCount; ++i) {
        if (environ[i] == end) end = environ[i] + std::strlen(environ[i]) + 1;
        moved[i] = strdup(environ[i]);
    }
    moved[envCount] = nullptr;
    environ = moved;
    for (int i = 0; i < argc; ++i) argv[i] = strdup(argv[i]);
    roomStart = start;
    roomSize = static_cast<size_t>(end - start);
}

void setProcessTitle(const std::string &title) {
    if (roomStart && roomSize > 1) {
        const size_t n = std::min(title.size(), roomSize - 1);
        std::memset(roomStart, 0, roomSize);
        title.copy(roomStart, n);  // NUL-ended: the room was cleared
        // A last byte of argv that is no NUL tells the kernel the title was
        // rewritten: it shows the title up to its NUL, not argv's whole room.
        if (n + 1 < argvSize) roomStart[argvSize - 1] = ' ';
    }
    // top's name: 15 bytes at most ("board: node 3" as "board node 3").
    std::string name = title.rfind("board: ", 0) == 0 ? "board " + title.substr(7) : title;
    name = name.substr(0, 15);
    prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
}

}  // namespace board
