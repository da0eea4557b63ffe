// The user commands on any text a sysop's file or command line can hold: a
// filter expression is read or refused with its column, and matches any
// record without fault; an import file (CSV or JSON) in a dry run is taken
// or refused with one line, and the user file is never changed by it, nor
// does a control byte of the file reach the sysop's terminal; a journal
// line (its checksum made right, so that its body is what is tried) is read
// or refused, and one that is read is written back as the same entry.
#include <cstdio>
#include <cstring>
#include <sstream>

#include "board/commands/commands.h"
#include "board/store/journal.h"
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

// The journal's checksum (CRC-32), made here so that the fuzzer's bodies
// reach the reader.
std::string checksum(const std::string &body) {
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : body) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    char text[9];
    std::snprintf(text, sizeof text, "%08x", c ^ 0xFFFFFFFFu);
    return text;
}

bool same(const board::JournalEntry &a, const board::JournalEntry &b) {
    if (a.id != b.id || a.time != b.time || a.pid != b.pid || a.node != b.node || a.kind != b.kind ||
        a.index != b.index || a.who != b.who || a.changes.size() != b.changes.size())
        return false;
    for (size_t i = 0; i < a.changes.size(); ++i)
        if (a.changes[i].offset != b.changes[i].offset || a.changes[i].before != b.changes[i].before ||
            a.changes[i].after != b.changes[i].after)
            return false;
    return true;
}

void journalLine(const std::string &body) {
    board::JournalEntry entry;
    if (!board::parseJournalLine(body + " " + checksum(body), entry)) return;
    std::string line = board::journalLine(entry);
    if (line.empty() || line.back() != '\n') fuzzsupport::broke("a journal line without its line end");
    line.pop_back();
    board::JournalEntry again;
    if (!board::parseJournalLine(line, again) || !same(entry, again))
        fuzzsupport::broke("a journal entry did not survive its own line");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Files files;
    if (size < 1) return 0;
    const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    switch (data[0] % 3) {
    case 0: filter(text, files); break;
    case 1: import(text, files); break;
    default: journalLine(text);
    }
    return 0;
}
