#include "board/store/whole_copy.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <thread>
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

namespace {

// The records entries after `since` touched, as the files say.
std::set<int32_t> touchedSince(const Journal::WithArchives &files, uint64_t since) {
    std::set<int32_t> touched;
    for (const JournalFile &f : files.files) {
        if (f.lastId() <= since) continue;
        const auto from = f.find(since + 1);
        f.forward(
            [&](const JournalEntry &e, int64_t) {
                if (e.id > since && e.index >= 0) touched.insert(e.index);
                return true;
            },
            nullptr, from ? *from : 0);
    }
    return touched;
}

}  // namespace

WholeCopy copyWhole(const UserFile &file, Journal &journal, int out, const std::function<void()> &betweenInstants) {
    WholeCopy copy;
    const size_t size = static_cast<size_t>(file.recordSize());
    // Read again by a few threads at once when they are many: the last
    // instant holds the writers for as long as this takes.
    auto readAgain = [&](const std::set<int32_t> &touched, int records) {
        const std::vector<int32_t> indexes(touched.begin(), touched.end());
        const size_t parts = indexes.size() > 256 ? 4 : 1;
        std::vector<size_t> read(parts, 0);
        std::vector<std::string> failed(parts);
        auto share = [&](size_t part) {
            std::vector<unsigned char> record(size);
            for (size_t k = part; k < indexes.size(); k += parts)
                if (indexes[k] < records && file.readRecord(indexes[k], record.data())) {
                    if (!writeAllAt(out, record.data(), size,
                                    static_cast<off_t>(indexes[k]) * static_cast<off_t>(size)))
                        failed[part] = std::strerror(errno);
                    ++read[part];
                }
        };
        std::vector<std::thread> threads;
        for (size_t part = 1; part < parts; ++part) threads.emplace_back(share, part);
        share(0);
        for (std::thread &t : threads) t.join();
        for (const std::string &why : failed)
            if (!why.empty()) throw UserFileError("cannot write the copy: " + why);
        size_t n = 0;
        for (size_t r : read) n += r;
        return n;
    };
    // Made if missing, so that a store beginning now waits for the held
    // instants too; an existing one is only read (a backup needs no right
    // to write it).
    if (!journal.reading()) journal.begin().reset();
    const uint64_t began = newestEntry(journal.readingWithArchives());
    std::vector<unsigned char> block(static_cast<size_t>(UserFile::kBlockRecords) * size);
    for (int first = 0; first < file.count(); first += UserFile::kBlockRecords) {
        // No lock: a record a store writes meanwhile may be read torn, and
        // is read again whole later (its entry is after `began`), so no
        // writer ever waits for the copy.
        const int got = file.readRecords(first, UserFile::kBlockRecords, block.data());
        writeOrThrow(out, block.data(), static_cast<size_t>(got) * size, static_cast<int64_t>(first) * size);
        if (got < UserFile::kBlockRecords) break;
    }
    // What was stored while it copied, read again still without a lock, and
    // what was stored while that was read, until few are left: the last
    // instant then reads only those few.
    uint64_t middle = began;
    for (int round = 0; round < 4; ++round) {
        const Journal::WithArchives caught = journal.readingWithArchives();
        const std::set<int32_t> touched = touchedSince(caught, middle);
        middle = newestEntry(caught);
        copy.caughtUp += readAgain(touched, file.count());
        if (touched.size() <= 64) break;
    }
    if (betweenInstants) betweenInstants();
    // The held instant: no record lock is taken in it (a store may hold one
    // while it waits for the journal), and none is needed: no store writes.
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
        copy.records = file.count();
        copy.readAgain = readAgain(touchedSince(now, middle), copy.records);
    });
    if (fileIo().ftruncate(out, static_cast<off_t>(copy.records) * static_cast<off_t>(size)) != 0 ||
        fileIo().fsync(out) != 0)
        throw UserFileError(std::string("cannot write the copy: ") + std::strerror(errno));
    return copy;
}

}  // namespace board
