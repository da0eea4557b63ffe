// Failed logins, shared by every node of a board through a small file beside
// the user file (FILE.logins): one slot per address, updated in place under
// the file's lock. A try is counted before its password is compared and
// taken back when it matches, so the limit holds across nodes exactly; an
// address past it is refused for a while (an IPv6 caller counts by its /64,
// as the node cap does). A guard that cannot read or write its file refuses
// every login until it can (fails closed). Tries for one name are answered
// no faster than one every 2 s, whoever asks (trusted and loopback callers
// in a queue of their own), and no turn is booked past the login's deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "board/base/address.h"

namespace board {

class LoginGuard {
  public:
    static constexpr int kMostFailures = 10;  // this many in ...
    static constexpr std::chrono::minutes kWindow{10};  // ... this long, and the next try ...
    static constexpr std::chrono::minutes kRefusedFor{10};  // ... refuses the address this long
    static constexpr std::chrono::seconds kNameTurn{2};  // one answer per name this often
    static constexpr int kMostSlots = 4096;  // the oldest go first

    enum class Verdict { Allowed, Refused, Unavailable, NoTurn };

    // `trusted` addresses are never counted, refused nor locked out.
    explicit LoginGuard(std::string path, std::vector<AddressRange> trusted = {});

    // --guard-escalates: an address refused a second time in a day goes
    // into the block list beside `users` for an hour, a third time a day, a
    // fourth a week (an IPv6 caller by its /64, four /64s of a /48 as the
    // /48); never loopback nor a trusted address. `hour` is shorter in tests.
    struct Escalation {
        std::string users;
        std::chrono::seconds hour{3600};
    };
    static constexpr int kMostEscalated = 1000;  // the guard's blocks kept, the soonest to end go first
    void escalateTo(Escalation e) { escalation_ = std::move(e); }

    // At the connection: is the address refused now?
    Verdict admit(const Address &address);
    // Before a password is compared: the try counted and its turn booked,
    // or refused (then nothing is booked). `name` keys the turn (the record
    // the name finds, else the name as typed); `turn` is how long the try
    // waits before its password is compared (one try per name every
    // kNameTurn); NoTurn when that would fall past `latest` (ms since the
    // epoch, the login's deadline): refused before the compare, counting
    // nothing.
    Verdict beginTry(const Address &address, const std::string &name, int64_t latest, std::chrono::milliseconds &turn);
    // The password matched: the try was no failure.
    void takeBack(const Address &address);
    // It did not: a failure, and at the limit the address is refused.
    void failed(const Address &address);
    // Why a new user from `address` may not apply now (empty: they may):
    // `perAddress` a day from one address (loopback and trusted aside),
    // `perHour` for the whole board. With `take`, one of each is counted
    // when they may, under the file's lock (the check and the count one step).
    std::string newUserRefusal(const Address &address, int perAddress, int perHour, bool take);
    // Whether a refusal of `address` is to be logged now (one line a minute
    // per address), and how many were not since the last one.
    bool logRefusal(const Address &address, long long &notLogged);

    struct Locked {
        std::string address;
        long long failures;
        int64_t since, until;  // ms since the epoch
        int underWay = 0;  // logins begun and not yet settled
    };
    // The addresses refused now; throws std::runtime_error when the file cannot be read.
    std::vector<Locked> locked();
    // Lifts the refusal of `address` (every one with `all`, mending a torn
    // file); how many were lifted.
    int unlock(const std::string &address, bool all);
    // Whether the last unlock mended a torn file.
    bool mended() const { return mended_; }

    const std::string &path() const { return path_; }

  private:
    std::string path_;
    std::vector<AddressRange> trusted_;
    void escalate(const Address &address, long long refusals);
    Escalation escalation_;  // none: users empty
    std::string token_;  // the try this guard began last, settled by takeBack or failed
    bool mended_ = false;
};

}  // namespace board
