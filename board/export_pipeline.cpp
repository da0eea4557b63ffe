#include "board/export_pipeline.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace board {

namespace {

enum class Stage { Free, Read, Formatted };

// The ring of chunks and where each kind of work has got to; one lock for
// all of it, taken a few times per chunk of hundreds of records.
struct Ring {
    explicit Ring(size_t size) : chunks(size), stage(size, Stage::Free) {}
    std::vector<ExportChunk> chunks;
    std::vector<Stage> stage;
    int read = 0;  // chunks read so far
    int formatting = 0;  // the next chunk a worker takes
    int written = 0;  // chunks written so far
    int end = -1;  // how many chunks there are, once the reader knows
    std::exception_ptr failure;
    // One waiting room per kind of work, so that a chunk made ready wakes
    // only the thread that can take it.
    std::mutex lock;
    std::condition_variable toFormat, toWrite, toRead;

    size_t slot(int number) const { return static_cast<size_t>(number) % chunks.size(); }
    bool over(int next) const { return failure || (end >= 0 && next >= end); }
    void wakeAll() {
        toFormat.notify_all();
        toWrite.notify_all();
        toRead.notify_all();
    }
    void fail(std::exception_ptr e) {
        std::lock_guard<std::mutex> hold(lock);
        if (!failure) failure = e;
        wakeAll();
    }
};

void formatChunks(Ring &r, const ExportSteps &steps) {
    for (;;) {
        int number;
        {
            std::unique_lock<std::mutex> hold(r.lock);
            r.toFormat.wait(hold, [&] { return r.over(r.formatting) || r.formatting < r.read; });
            if (r.over(r.formatting)) return;
            number = r.formatting++;
        }
        try {
            steps.format(r.chunks[r.slot(number)]);
        } catch (...) {
            r.fail(std::current_exception());
            return;
        }
        std::lock_guard<std::mutex> hold(r.lock);
        r.stage[r.slot(number)] = Stage::Formatted;
        if (number == r.written) r.toWrite.notify_one();
    }
}

void writeChunks(Ring &r, const ExportSteps &steps) {
    for (;;) {
        const int number = r.written;
        {
            std::unique_lock<std::mutex> hold(r.lock);
            r.toWrite.wait(hold, [&] { return r.over(number) || r.stage[r.slot(number)] == Stage::Formatted; });
            if (r.over(number) && r.stage[r.slot(number)] != Stage::Formatted) return;
            if (r.failure) return;
        }
        try {
            steps.write(r.chunks[r.slot(number)]);
        } catch (...) {
            r.fail(std::current_exception());
            return;
        }
        std::lock_guard<std::mutex> hold(r.lock);
        r.stage[r.slot(number)] = Stage::Free;
        r.written = number + 1;
        r.toRead.notify_one();
    }
}

}  // namespace

void runExport(const ExportSteps &steps, int workers) {
    workers = std::max(workers, 1);
    // Enough chunks for every worker to hold one while the reader fills the
    // next and the writer empties the last.
    Ring r(static_cast<size_t>(workers) + 4);
    std::vector<std::thread> threads;
    threads.emplace_back(writeChunks, std::ref(r), std::cref(steps));
    for (int i = 0; i < workers; ++i) threads.emplace_back(formatChunks, std::ref(r), std::cref(steps));
    for (int number = 0;; ++number) {
        {
            std::unique_lock<std::mutex> hold(r.lock);
            r.toRead.wait(hold, [&] { return r.failure || r.stage[r.slot(number)] == Stage::Free; });
            if (r.failure) break;
        }
        bool more;
        try {
            more = steps.read(r.chunks[r.slot(number)], number);
        } catch (...) {
            r.fail(std::current_exception());
            break;
        }
        std::lock_guard<std::mutex> hold(r.lock);
        if (!more) {
            r.end = number;
            r.wakeAll();
            break;
        }
        r.stage[r.slot(number)] = Stage::Read;
        r.read = number + 1;
        r.toFormat.notify_one();
    }
    for (std::thread &t : threads) t.join();
    if (r.failure) std::rethrow_exception(r.failure);
}

}  // namespace board
