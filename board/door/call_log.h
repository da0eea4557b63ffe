// The last calls, shared by every node of a board through a small side
// file beside the user file (FILE.calls): a row for each call, written
// under the file's lock when the caller logs in and completed when the call
// ends (a node killed leaves it open: "ended unknown" once its process is
// gone). The calls that never logged in are kept apart, in rows of their
// own, so a flood of them never pushes a real call out. And the day's
// count of failed logins. Fixed-width lines, each changed in place:
//
//   calls 1 NEXT DAY FAILED          (the head, padded)
//   ID BEGAN ENDED NODE PID LINE HOW ADDRESS NAME   (a row, padded; words %-escaped)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board/base/side_file.h"

namespace board {

struct CallRow {
    uint64_t id = 0;
    int64_t began = 0, ended = 0;  // seconds since the epoch; ended 0: not yet, or unknown
    int node = 0, pid = 0;
    std::string line, how, address, name;  // how: logged-off, hung-up, kicked, timed-out, refused, ...
    bool refused = false;  // never logged in
};

class CallLog {
  public:
    static constexpr int kMostCalls = 1000;
    static constexpr int kMostRefused = 200;

    explicit CallLog(const std::string &users);

    // A caller logged in: their row, open; its id.
    uint64_t begin(CallRow row);
    // The call of `id` ended at `at`, as `how` says (nothing when its row
    // was written over since).
    void end(uint64_t id, const std::string &how, int64_t at);
    // A connection that never logged in, whole.
    void refused(CallRow row);
    // One more failed login today.
    void countFailure(int64_t now);

    struct Reading {
        std::vector<CallRow> calls, refused;  // newest first
        int failedToday = 0;
        bool served = false;  // whether any board has kept the file
    };
    Reading read(int64_t now) const;

    // How a call's ending reads: "logged off", "hung up", ..., "on now",
    // "ended unknown" (its node's process is gone without a word).
    static std::string endWords(const CallRow &row);

  private:
    SidePath path_;
};

}  // namespace board
