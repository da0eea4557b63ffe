// The records the host lends the plug-ins: each buffer's merge base (the
// bytes loaded, or last stored from it), the read-ahead while a plug-in
// loads records one after another (a search), and the store path's answers
// turned into what the caller is told.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board/base/event_log.h"
#include "board/store/user_store.h"

namespace board {

class LentRecords {
  public:
    // Who hears of what the caller must be told, and of a record added.
    class Teller {
      public:
        virtual ~Teller() = default;
        virtual void tell(const std::string &text, bool logged) = 0;
        // A new record went to `index`, the file's last at that instant.
        virtual void recordAdded(int32_t index) = 0;
    };
    // Who may refuse a store before it reaches the store path: the caller's
    // role (a co-sysop's limits).
    class Gate {
      public:
        virtual ~Gate() = default;
        // What the caller is told when `mine` may not be stored at `index`
        // (`disk`: the record now, null for a new one); nothing when it may.
        // Throws RunEnded when the caller may no longer edit at all.
        virtual std::optional<std::string> refusal(int32_t index, const unsigned char *disk,
                                                   const unsigned char *mine) = 0;
        virtual void added() = 0;
    };
    LentRecords(UserStore &store, EventLog &log, Teller &teller, Gate &gate)
        : store_(store), users_(store.file()), log_(log), teller_(teller), gate_(gate) {}

    // host_load_user_record and host_store_user_record.
    void load(void *record, int32_t index);
    void store(const void *record);
    // Drops the block, its bases kept; without `forgetPosition` the next
    // load in turn still counts as one. At every key wait: nothing is served
    // from a copy older than the burst it is in.
    void dropReadAhead(bool forgetPosition = true);

  private:
    // What the host handed a plug-in buffer last.
    struct HandedOut {
        const void *buffer;
        int32_t index;  // the index the plug-in knows the record by (its recNo)
        int32_t real;  // where the record is in the file
        bool failed;  // the load failed: a store of this buffer would misdirect
        std::vector<unsigned char> base;
        int blockSlot = -1;  // >= 0: the base is still that record of the read-ahead block
    };
    static constexpr size_t kMostHandedOut = 8;
    // Records read ahead: one lock and one read per block. Dropped at every
    // key wait, every store and every load out of turn.
    struct ReadAhead {
        int32_t first = 0;
        int count = 0;
        int32_t last = -2;  // the index loaded last
        std::vector<unsigned char> bytes;
    };
    static constexpr int kReadAheadRecords = UserFile::kBlockRecords;
    void rememberFromBlock(const void *buffer, int32_t index);
    HandedOut *handedOut(const void *buffer);
    void remember(const void *buffer, int32_t index, int32_t real, bool failed, const unsigned char *bytes);

    UserStore &store_;
    UserFile &users_;
    EventLog &log_;
    Teller &teller_;
    Gate &gate_;
    // A new record refused, in this buffer at this index: the store that
    // follows it (a clone names its copy) is refused without a second word.
    const void *refusedBuffer_ = nullptr;
    int32_t refusedIndex_ = -1;
    ReadAhead ahead_;
    std::vector<HandedOut> handedOut_;  // most recent first
};

}  // namespace board
