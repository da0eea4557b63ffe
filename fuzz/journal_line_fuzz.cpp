// A journal of any bytes, read as every reading reads it: each line whose
// checksum holds is parsed, and an entry parsed is written back as the same
// line; the line reader gives the same lines forward and backward, and
// hands on every byte (torn, overlong and damaged lines included) in one of
// them, none twice.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "board/journal/journal_line.h"
#include "board/journal/journal_lines.h"
#include "fuzz/fuzz_support.h"

namespace {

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

// The journal's checksum (CRC-32), made here so that a body the fuzzer
// makes reaches the parser whole.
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

void roundTrip(std::string_view line) {
    board::JournalEntry e, again;
    if (!board::parseJournalLine(line, e)) return;
    std::string text = board::journalLine(e);
    text.pop_back();
    if (!board::parseJournalLine(text, again) || !same(e, again))
        fuzzsupport::broke("a journal entry did not survive its own line");
    if (board::checkedLineId(line) != e.id) fuzzsupport::broke("an id read two ways");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string path = fuzzsupport::scratchFolder("journal") + "/journal";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return 0;
    if (::write(fd, data, size) != static_cast<ssize_t>(size)) {
        ::close(fd);
        return 0;
    }
    const board::JournalLines lines(fd, static_cast<int64_t>(size));
    struct Seen {
        int64_t at, length;
        board::JournalLine::Kind kind;
    };
    std::vector<Seen> forward, backward;
    lines.forward(0, [&](const board::JournalLine &line) {
        forward.push_back({line.at, line.length, line.kind});
        if (line.kind == board::JournalLine::Kind::Whole) {
            roundTrip(line.text);
            // Its body with the checksum made right: what the parser sees of a line written whole.
            const std::string body(line.text.substr(
                0, line.text.rfind(' ') == std::string_view::npos ? line.text.size() : line.text.rfind(' ')));
            roundTrip(body + " " + checksum(body));
        }
        return true;
    });
    lines.backward([&](const board::JournalLine &line) {
        if (line.length > 0 || line.kind != board::JournalLine::Kind::Whole)
            backward.push_back({line.at, line.length, line.kind});
        return true;
    });
    int64_t covered = 0;
    std::vector<Seen> forwardKept;
    for (const Seen &s : forward) {
        if (s.at != covered) fuzzsupport::broke("a byte of the journal in no line, or in two");
        covered = s.at + s.length + (s.kind == board::JournalLine::Kind::Torn ? 0 : 1);
        if (s.length > 0 || s.kind != board::JournalLine::Kind::Whole) forwardKept.push_back(s);
    }
    if (covered != static_cast<int64_t>(size)) fuzzsupport::broke("the lines do not end where the journal does");
    if (forwardKept.size() != backward.size()) fuzzsupport::broke("forward and backward read other lines");
    for (size_t k = 0; k < backward.size(); ++k) {
        const Seen &f = forwardKept[forwardKept.size() - 1 - k], &b = backward[k];
        if (f.at != b.at || f.length != b.length || f.kind != b.kind)
            fuzzsupport::broke("forward and backward read other lines");
    }
    ::close(fd);
    return 0;
}
