// An export's work overlapped: runs of records read and formatted on several
// threads at once, each on its own, the text written in file order.
#pragma once

#include <functional>
#include <span>
#include <vector>

#include "board/users/output_buffer.h"

namespace board {

// A run of records and the text made of them.
struct ExportChunk {
    int first = 0;  // the index of records[0] in the file
    int count = 0;  // records read into `records`
    std::vector<unsigned char> records;  // as read, under their locks
    std::vector<int> rows;  // those to write, as offsets into the run
    OutputBuffer text{nullptr, 1 << 16};
};

struct ExportSteps {
    // On a worker, for chunk 0, 1, 2... in any order and any number at once:
    // fills it; false once the chunk lies past the end.
    std::function<bool(ExportChunk &, int number)> read;
    // On the same worker, right after its read.
    std::function<void(ExportChunk &)> format;
    // On the calling thread, in chunk order: the chunks formatted so far that
    // follow the last one written, at least one and a few at most, to go out
    // together.
    std::function<void(std::span<ExportChunk *const>)> write;
};

// Runs the steps to the end; the first exception any step throws stops
// them all and is thrown here, once every thread has finished.
void runExport(const ExportSteps &steps, int workers);

}  // namespace board
