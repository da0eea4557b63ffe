#include "board/users/export_pipeline.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace board {

namespace {

// The ring of chunks and where the work has got to; one lock for all of it,
// taken a few times per chunk of hundreds of records.
struct Ring {
    explicit Ring(size_t size) : chunks(size), formatted(size, false) {}
    std::vector<ExportChunk> chunks;
    std::vector<bool> formatted;  // by slot: its chunk is ready to be written
    int taken = 0;  // the next chunk a worker takes
    int written = 0;  // chunks written so far
    int end = -1;  // the first chunk past the end, once a worker has met it
    std::exception_ptr failure;
    // One waiting room per kind of wait, so that what is made ready wakes
    // only the thread that can take it.
    std::mutex lock;
    std::condition_variable toTake, toWrite;

    size_t slot(int number) const { return static_cast<size_t>(number) % chunks.size(); }
    bool over(int next) const { return failure || (end >= 0 && next >= end); }
    void wakeAll() {
        toTake.notify_all();
        toWrite.notify_all();
    }
    void fail(const std::exception_ptr &e) {
        std::lock_guard<std::mutex> hold(lock);
        if (!failure) failure = e;
        wakeAll();
    }
};

// A worker reads a chunk and formats it, on its own core and cache; it
// takes one only while the ring has a slot whose chunk has been written.
void workOnChunks(Ring &r, const ExportSteps &steps) {
    for (;;) {
        int number;
        {
            std::unique_lock<std::mutex> hold(r.lock);
            r.toTake.wait(hold,
                          [&] { return r.over(r.taken) || r.taken - r.written < static_cast<int>(r.chunks.size()); });
            if (r.over(r.taken)) return;
            number = r.taken++;
        }
        ExportChunk &chunk = r.chunks[r.slot(number)];
        bool more;
        try {
            more = steps.read(chunk, number);
            if (more) steps.format(chunk);
        } catch (...) {
            r.fail(std::current_exception());
            return;
        }
        std::lock_guard<std::mutex> hold(r.lock);
        if (!more) {
            if (r.end < 0 || number < r.end) r.end = number;
            r.wakeAll();
            continue;
        }
        r.formatted[r.slot(number)] = true;
        if (number == r.written) r.toWrite.notify_one();
    }
}

}  // namespace

void runExport(const ExportSteps &steps, int workers) {
    workers = std::max(workers, 1);
    // Enough chunks for every worker to hold one and a few to wait their
    // turn to be written.
    Ring r(static_cast<size_t>(workers) + 4);
    std::vector<std::thread> threads;
    for (int i = 0; i < workers; ++i) threads.emplace_back(workOnChunks, std::ref(r), std::cref(steps));
    // This thread writes, in chunk order, the chunks that are ready, a few
    // at a time: fewer and larger writes cost the file system less, and the
    // rest of the ring stays free for the workers meanwhile.
    constexpr int kMostWrittenTogether = 4;
    std::vector<ExportChunk *> ready;
    ready.reserve(r.chunks.size());
    for (int number = 0;;) {
        ready.clear();
        {
            std::unique_lock<std::mutex> hold(r.lock);
            r.toWrite.wait(hold, [&] { return r.over(number) || r.formatted[r.slot(number)]; });
            if (r.failure || !r.formatted[r.slot(number)]) break;
            // Every slot from here on holds the chunk of its own number, or none.
            for (int n = number; n < number + std::min(kMostWrittenTogether, static_cast<int>(r.chunks.size())) &&
                 r.formatted[r.slot(n)];
                 ++n)
                ready.push_back(&r.chunks[r.slot(n)]);
        }
        try {
            steps.write(ready);
        } catch (...) {
            r.fail(std::current_exception());
            break;
        }
        std::lock_guard<std::mutex> hold(r.lock);
        for (size_t i = 0; i < ready.size(); ++i) r.formatted[r.slot(number + static_cast<int>(i))] = false;
        number += static_cast<int>(ready.size());
        r.written = number;
        r.toTake.notify_all();
    }
    for (std::thread &t : threads) t.join();
    if (r.failure) std::rethrow_exception(r.failure);
}

}  // namespace board
