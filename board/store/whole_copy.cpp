#include "board/store/whole_copy.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

#include "board/base/file_io.h"

namespace board {
namespace {

void writeOrThrow(int out, const unsigned char *bytes, size_t n, int64_t at) {
    if (!writeAllAt(out, bytes, n, static_cast<off_t>(at)))
        throw UserFileError(std::string("cannot write the copy: ") + std::strerror(errno));
}

}  // namespace

uint64_t newestEntry(const Journal::WithArchives &files) {
    for (auto f = files.files.rbegin(); f != files.files.rend(); ++f)
        if (uint64_t id = f->lastId()) return id;
    return 0;
}

WholeCopy copyWhole(const UserFile &file, Journal &journal, int out, const std::function<void()> &betweenInstants) {
    WholeCopy copy;
    const size_t size = static_cast<size_t>(file.recordSize());
    // Made if missing, so that a store beginning now waits for the held instant too.
    journal.begin().reset();
    const uint64_t began = newestEntry(journal.readingWithArchives());
    std::vector<unsigned char> block(static_cast<size_t>(UserFile::kBlockRecords) * size);
    for (int first = 0; first < file.count(); first += UserFile::kBlockRecords) {
        // No lock: a record a store writes meanwhile may be read torn, and
        // is read again whole in the held instant (its entry is after
        // `began`), so no writer ever waits for the copy.
        const int got = file.readRecords(first, UserFile::kBlockRecords, block.data());
        writeOrThrow(out, block.data(), static_cast<size_t>(got) * size, static_cast<int64_t>(first) * size);
        if (got < UserFile::kBlockRecords) break;
    }
    if (betweenInstants) betweenInstants();
    // The held instant: no record lock is taken in it (a store may hold one
    // while it waits for the journal), and none is needed: no store writes.
    std::vector<unsigned char> record(size);
    copy.journal = journal.readingWithArchives([&](const Journal::WithArchives &now) {
        struct Timed {
            WholeCopy &copy;
            std::chrono::steady_clock::time_point from = std::chrono::steady_clock::now();
            ~Timed() {
                copy.held =
                    std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - from);
            }
        } timed{copy};
        copy.entry = newestEntry(now);
        std::set<int32_t> touched;
        for (const JournalFile &f : now.files) {
            if (f.lastId() <= began) continue;
            const auto from = f.find(began + 1);
            f.forward(
                [&](const JournalEntry &e, int64_t) {
                    if (e.id > began && e.index >= 0) touched.insert(e.index);
                    return true;
                },
                nullptr, from ? *from : 0);
        }
        copy.records = file.count();
        for (int32_t index : touched) {
            if (index >= copy.records) continue;
            if (!file.readRecord(index, record.data())) continue;
            writeOrThrow(out, record.data(), size, static_cast<int64_t>(index) * size);
            ++copy.readAgain;
        }
    });
    if (fileIo().ftruncate(out, static_cast<off_t>(copy.records) * static_cast<off_t>(size)) != 0 ||
        fileIo().fsync(out) != 0)
        throw UserFileError(std::string("cannot write the copy: ") + std::strerror(errno));
    return copy;
}

}  // namespace board
