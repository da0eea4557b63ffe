// The user file: fixed-size records, record i at offset i * recordSize.
// Several boards may share one file: a read holds a shared lock on the
// record's bytes, a write an exclusive one, and adding a record holds the
// file's append lock, so two boards adding at once get two records. A write
// reaches the disk before it returns, and a write that fails is undone: the
// file never keeps part of a record.
//
// This is the file alone; every change goes through UserStore (merge and
// journal), never straight through here.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/base/range_lock.h"
#include "record/user_record.h"

namespace board {

struct UserFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class UserFile {
  public:
    static constexpr int kMinRecordSize = ::kMinRecordSize;  // the editor's fields end at +0x3AC
    static constexpr int kMaxRecordSize = ::kMaxRecordSize;  // the plug-ins' record buffers
    static constexpr int kMostRecords = kMostUserRecords;  // the editor counts in 16 signed bits

    enum class Shape {
        Checked,  // refuse a partial tail or a record size the records contradict
        AllowPartialTail,  // for `board check`, which reports and repairs it
    };

    enum class Access {
        ReadWrite,
        ReadOnly,  // for what only reads: a listing needs no right to write the file
    };

    // Opens the file and checks its shape; changes nothing.
    UserFile(const std::string &path, int recordSize, Shape shape = Shape::Checked, Access access = Access::ReadWrite);
    ~UserFile();
    UserFile(const UserFile &) = delete;
    UserFile &operator=(const UserFile &) = delete;

    // Whole records in the file now (another board may have added some).
    int count() const;
    // Bytes in the file now, a partial tail included.
    int64_t byteSize() const;

    // Copies record `index` into `record` under a shared lock and sets its
    // recNo to the index. False, and the buffer untouched, outside the file.
    bool load(int32_t index, unsigned char *record) const;

    // Up to `count` whole records from `first` in one read under one shared
    // lock, with each recNo made its index; the number read (0 outside).
    int loadBlock(int32_t first, int count, unsigned char *out) const;

    // Records read at a time by a scan or a read-ahead: 256 KB, few locks,
    // and the block stays in the cache while it is worked on.
    static constexpr int kBlockRecords = 256;
    // Calls fn(index, record) for every record in file order, a block at a
    // time under one shared lock each, into one buffer used again, until fn
    // returns false; then `after(records done)` once a block (progress).
    // True when every record was seen.
    template <typename Each, typename After>
    bool scan(Each fn, After after) const;
    template <typename Each>
    bool scan(Each fn) const {
        return scan(fn, [](int) {});
    }

    // --- for the store path, which holds the locks ----------------------
    std::unique_ptr<RangeLock> lockRecord(int32_t index, bool exclusive) const;
    std::unique_ptr<RangeLock> lockAppend() const;
    // The record's bytes as stored (recNo as it is on disk); false outside.
    bool readRecord(int32_t index, unsigned char *record) const;
    // Writes a whole record over `old` (its bytes now) and syncs; on failure
    // puts `old` back and throws UserFileError.
    void overwrite(int32_t index, const unsigned char *record, const unsigned char *old);
    // Writes a new record at `index`, the end of the file, and syncs; on
    // failure cuts the file back to whole records and throws.
    void append(int32_t index, const unsigned char *record);
    // The file's bytes from `at` into `out`, as many as it is long; false when short.
    bool readAt(int64_t at, std::string &out) const;
    // Cuts the file to `bytes` and syncs (the repair of a partial tail).
    void cutTo(int64_t bytes);
    // Writes `bytes` at `at`, the end of the file, and syncs; on failure cuts
    // the file back to `at` and throws.
    void writeTail(int64_t at, const std::string &bytes);

    // --- for a batch of stores, which syncs once for all of them ---------
    // Records `first` to `first + count - 1` locked at once.
    std::unique_ptr<RangeLock> lockRecords(int32_t first, int count, bool exclusive) const;
    // `count` whole records from `first` as they are stored; the number read.
    int readRecords(int32_t first, int count, unsigned char *records) const;
    // Writes `count` whole records at `first` without a sync; false with
    // errno set (the caller puts back what it wrote and syncs).
    bool writeRecords(int32_t first, int count, const unsigned char *records);
    bool syncData();
    // The lock a command's operation holds on the file for its life (a
    // kill frees it), and whether any other process holds operation `id`'s.
    std::unique_ptr<RangeLock> lockOperation(uint64_t id) const;
    bool operationHeld(uint64_t id) const;

    // How long lock waits may take, and who hears of them.
    void setLockPolicy(const LockPolicy &policy) { policy_ = policy; }
    void setLockWaiter(LockWaiter *waiter) { waiter_ = waiter; }

    const std::string &path() const { return path_; }
    int recordSize() const { return recordSize_; }
    // Block reads made so far (loadBlock, the scans): what a login costs.
    uint64_t blocksRead() const { return blocksRead_.load(std::memory_order_relaxed); }

  private:
    std::string path_;
    int recordSize_;
    int fd_ = -1;
    LockPolicy policy_;
    LockWaiter *waiter_ = nullptr;
    // Counted by the export's readers at once, each on its own block.
    mutable std::atomic<uint64_t> blocksRead_{0};
};

template <typename Each, typename After>
bool UserFile::scan(Each fn, After after) const {
    const size_t size = static_cast<size_t>(recordSize_);
    const int total = count();
    std::vector<unsigned char> block(kBlockRecords * size);
    for (int first = 0; first < total;) {
        int got = loadBlock(first, kBlockRecords, block.data());
        if (got <= 0) return false;
        for (int k = 0; k < got; ++k)
            if (!fn(first + k, block.data() + static_cast<size_t>(k) * size)) return false;
        first += got;
        after(first);
    }
    return true;
}

// The record size the records' own recNo fields point to when they
// contradict `given` and another size fits them; 0 when they do not tell.
int likelyRecordSize(const std::string &head, int64_t fileSize, int given);
// Whether the records' own numbers confirm `size`: most sampled records,
// two at least, carry their index (a file of one or two cannot tell).
bool recordSizeConfirmed(const std::string &head, int64_t fileSize, int size);

// Creates a user file (refusing to replace one): written whole to a
// temporary name, synced, then renamed into place.
void writeNewUserFile(const std::string &path, const std::string &bytes, mode_t mode = 0644);

}  // namespace board
