/*
 * Lends user records into plug-in buffers and takes them back, remembering by buffer address which
 * record each one holds and the bytes it was lent with. A load fills the buffer from a read-ahead
 * block or from the store; a store looks the buffer up again to choose between updating that
 * record and adding a new one. The gate is asked before either, and the teller passes problems on
 * to the caller. Remembered bases may still lie in the shared block, so dropReadAhead has to copy
 * them out before the block is refilled or a base is used.
 */
#include "board/plugin_host/lent_records.h"

#include <cstring>

#include "record/user_record.h"

namespace board {

// Null when the buffer is not remembered. The pointer leads into the vector, so it does not
// outlive an insertion by remember.
LentRecords::HandedOut *LentRecords::handedOut(const void *buffer) {
    for (HandedOut &h : handedOut_)
        if (h.buffer == buffer) return &h;
    return nullptr;
}

// Index is the number the buffer carries, real the place of the record in the file; they differ
// after an add that landed elsewhere. Null bytes leave the entry without a base.
void LentRecords::remember(const void *buffer, int32_t index, int32_t real, bool failed, const unsigned char *bytes) {
    HandedOut *h = handedOut(buffer);
    if (h == nullptr) {
        // New entries go in at the front, so the one dropped from a full list is the earliest
        // inserted. Using a known buffer again does not move its entry.
        if (handedOut_.size() >= kMostHandedOut) handedOut_.pop_back();
        handedOut_.insert(handedOut_.begin(), HandedOut{buffer, index, real, failed, {}});
        h = &handedOut_.front();
    }
    h->index = index;
    h->real = real;
    h->failed = failed;
    h->blockSlot = -1;
    if (bytes)
        h->base.assign(bytes, bytes + users_.recordSize());
    else
        h->base.clear();
}

// A load served from the read-ahead block keeps its base there until the
// block goes: a search copies no base per record.
void LentRecords::rememberFromBlock(const void *buffer, int32_t index) {
    HandedOut *h = handedOut(buffer);
    if (h == nullptr) {
        remember(buffer, index, index, false, nullptr);
        // Looked up again because remember has just inserted the entry.
        h = handedOut(buffer);
    }
    h->index = h->real = index;
    h->failed = false;
    // With a block starting at record 40, record 43 has slot 3.
    h->blockSlot = index - ahead_.first;
}

void LentRecords::dropReadAhead(bool forgetPosition) {
    const size_t size = static_cast<size_t>(users_.recordSize());
    // Entries with a slot get their own copy of the base while the block's bytes are still there.
    for (HandedOut &h : handedOut_)
        if (h.blockSlot >= 0) {
            const unsigned char *from = ahead_.bytes.data() + static_cast<size_t>(h.blockSlot) * size;
            h.base.assign(from, from + size);
            h.blockSlot = -1;
        }
    ahead_.count = 0;
    // With -2 the next index in turn would be -1, so even a load of record 0 counts as a jump and
    // goes to the store.
    if (forgetPosition) ahead_.last = -2;
}

void LentRecords::load(void *record, int32_t index) {
    auto *bytes = static_cast<unsigned char *>(record);
    const size_t size = static_cast<size_t>(users_.recordSize());
    // Read-ahead serves only a walk through the file: after record 7, a load of 8 is in turn and
    // may fetch a block, from which 9 can then be copied. A jump, or the same record loaded again,
    // is read from the store even if the block holds it.
    const bool inTurn = index == ahead_.last + 1;
    ahead_.last = index;
    if (inTurn && index >= ahead_.first && index < ahead_.first + ahead_.count) {
        const unsigned char *from = ahead_.bytes.data() + static_cast<size_t>(index - ahead_.first) * size;
        std::memcpy(bytes, from, size);
        rememberFromBlock(record, index);
        return;
    }
    // Has to precede the refill below, which overwrites bytes that remembered bases may still lie
    // in. The position just set is kept.
    dropReadAhead(false);
    unsigned char loaded[UserFile::kMaxRecordSize];
    bool ok = false;
    std::string why;
    try {
        if (inTurn) {
            ahead_.bytes.resize(size * kReadAheadRecords);
            ahead_.first = index;
            // If this throws, count is still 0 from the drop above, so no half-filled block is
            // served. If it returns 0, the single load below is tried.
            ahead_.count = users_.loadBlock(index, kReadAheadRecords, ahead_.bytes.data());
            if (ahead_.count > 0) {
                std::memcpy(bytes, ahead_.bytes.data(), size);
                rememberFromBlock(record, index);
                return;
            }
        }
        ok = store_.load(index, loaded);
        // The first word matters: the test at the end of this function looks for it.
        if (!ok) why = "outside the user file (" + std::to_string(users_.count()) + " records)";
    } catch (const LockTimeout &e) {
        why = e.what();
    } catch (const LockError &e) {
        why = e.what();
    }
    if (ok) {
        std::memcpy(bytes, loaded, static_cast<size_t>(users_.recordSize()));
        remember(record, index, index, false, loaded);
        return;
    }
    // The buffer keeps its bytes, but carries the index asked for: a store
    // of it is refused, never sent to the record it held before.
    storeLe32(bytes, static_cast<uint32_t>(index));
    remember(record, index, index, true, nullptr);
    bool logged = log_.write(2, "load of record " + std::to_string(index) + " refused: " + why);
    // An index outside the file is only logged; a lock failure is also told to the caller, with
    // the record numbered from 1.
    if (why.rfind("outside", 0) != 0)
        teller_.tell("Record " + std::to_string(index + 1) + " could not be read: " + why, logged);
}

void LentRecords::store(const void *record) {
    // Comes first because update below needs the base in the entry itself, not in the block.
    dropReadAhead();
    const auto *bytes = static_cast<const unsigned char *>(record);
    int32_t index = recordIndexOf(bytes);
    // Widened before adding 1, so that index 2147483647 shows as 2147483648 instead of
    // overflowing.
    std::string shownNumber = std::to_string(static_cast<int64_t>(index) + 1);
    HandedOut *h = handedOut(record);
    if (h && h->index == index && h->failed) {
        bool logged = log_.write(2, "store of record " + std::to_string(index) + " refused: it could not be read");
        teller_.tell("Record " + shownNumber + " could not be read: not stored.", logged);
        return;
    }
    // The index is read from the buffer, where the plug-in may have changed it: a buffer loaded
    // with record 4 that now says 20 is a new record, not an update of 4.
    const bool added = !(h && h->index == index);
    // Trying a refused add again from the same buffer with the same index is only logged, so the
    // caller is not told twice.
    if (added && refusedBuffer_ == record && refusedIndex_ == index) {
        log_.write(2, "store of record " + std::to_string(index) + " refused: its first store was refused");
        return;
    }
    {
        unsigned char disk[UserFile::kMaxRecordSize];
        // Read at the real place, which may not be the buffer's index. For a new record, or when
        // the read fails, the gate gets null instead.
        const bool onDisk = !added && users_.readRecord(h->real, disk);
        if (auto why = gate_.refusal(added ? index : h->real, onDisk ? disk : nullptr, bytes)) {
            if (added) refusedBuffer_ = record, refusedIndex_ = index;
            teller_.tell(*why, true);
            return;
        }
    }
    StoreReport r;
    if (!added) {
        r = store_.update(h->real, h->base.data(), bytes);
    } else {
        // No record of this index was handed out in this buffer: a new record
        // (append, clone). It goes at the true end, never over a record that
        // exists; an index past the end is a mistake and is refused.
        int count = users_.count();
        // With 20 records, index 20 is the plain append and 21 is refused.
        if (index < 0 || index >= UserFile::kMostRecords || index > count) {
            bool logged = log_.write(2,
                                     "store of record " + std::to_string(index) + " refused: outside the user file (" +
                                         std::to_string(count) + " records)");
            teller_.tell("Record " + shownNumber + " is outside the user file: not stored.", logged);
            return;
        }
        r = store_.add(bytes);
    }
    switch (r.status) {
    case StoreStatus::Unchanged:
    case StoreStatus::Written:
        // What was just stored becomes the base for the next store from this buffer.
        h->base.assign(bytes, bytes + users_.recordSize());
        if (!r.logged) teller_.tell("Stored, but the log cannot be written.", false);
        return;
    case StoreStatus::Added:
        gate_.added();
        // Keeps the buffer's own index beside the real one: if it says 20 but the record went in
        // at 21, the next store with 20 updates record 21 instead of adding another.
        remember(record, index, r.index, false, bytes);
        teller_.recordAdded(r.index);
        if (r.index != index) {
            bool logged = log_.write(2,
                                     "record meant for index " + std::to_string(index) + " added at index " +
                                         std::to_string(r.index) + ": another board added records meanwhile") &&
                r.logged;
            teller_.tell(
                "Another board added users meanwhile: this record is user number " + std::to_string(r.index + 1) + ".",
                logged);
        } else if (!r.logged) {
            teller_.tell("Stored, but the log cannot be written.", false);
        }
        return;
    case StoreStatus::Outside:
        // Further stores from this buffer under its remembered index are refused at the top until
        // a load succeeds.
        if (h) h->failed = true;
        teller_.tell("Record " + shownNumber + " is outside the user file: not stored.", r.logged);
        return;
    case StoreStatus::Full: teller_.tell("The user file is full: not stored.", r.logged); return;
    case StoreStatus::Failed:
    case StoreStatus::PassedOver:  // only a command's batch passes a record over
        teller_.tell("User " + std::to_string(r.index + 1) + " NOT stored: " + r.brief, r.logged);
        return;
    }
}

}  // namespace board
