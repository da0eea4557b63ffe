// The user commands on any text a sysop's file or command line can hold: a
// filter expression is read or refused with its column, and matches any
// record without fault; an import file (CSV or JSON) in a dry run is taken
// or refused with one line, and the user file is never changed by it, nor
// does a control byte of the file reach the sysop's terminal. (The
// journal's lines have a target of their own.)
#include <cstdio>
#include <cstring>
#include <sstream>

#include "board/commands/commands.h"
#include "board/store/demo_users.h"
#include "board/users/user_filter.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/scratch.h"

namespace {

struct Files {
    boardtest::Scratch scratch;
    std::string users = scratch.path("users.dat"), in = scratch.path("in");
    std::string bytes = board::makeDemoUsers(4, 1024);
    Files() { boardtest::writeFile(users, bytes); }
};

void filter(const std::string &expression, const Files &files) {
    try {
        board::UserFilter f(expression);
        for (int i = 0; i < 4; ++i)
            f.matches(reinterpret_cast<const unsigned char *>(files.bytes.data()) + static_cast<size_t>(i) * 1024, i);
    } catch (const board::FilterError &e) {
        if (e.column == 0 || e.column > expression.size() + 1)
            fuzzsupport::broke("a filter error's column is off the text");
        if (std::strchr(e.what(), '\n')) fuzzsupport::broke("a filter error of more than one line");
    }
}

void import(const std::string &text, const Files &files) {
    boardtest::writeFile(files.in, text);
    std::ostringstream out, err;
    int status = board::runCommand("users", {"import", "--users", files.users, files.in, "--dry-run"}, out, err);
    if (status != 0 && status != 1) fuzzsupport::broke("an import ended neither taken nor refused");
    if (status == 1 && err.str().find("nothing written") == std::string::npos)
        fuzzsupport::broke("a refused import did not say that nothing was written");
    if (boardtest::readFile(files.users) != files.bytes) fuzzsupport::broke("a dry run changed the user file");
    for (const std::string &said : {out.str(), err.str()})
        for (unsigned char c : said)
            if ((c < 0x20 && c != '\n') || c == 0x7F)
                fuzzsupport::broke("a control byte of the file reached the terminal");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Files files;
    if (size < 1) return 0;
    const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    if (data[0] % 2 == 0)
        filter(text, files);
    else
        import(text, files);
    return 0;
}
