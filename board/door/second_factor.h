// A second factor for the logins over a line: one-time codes (RFC 6238:
// HMAC-SHA-1, 30 s steps, 6 digits, what every authenticator app makes)
// and recovery codes, kept apart from the user file in FILE.totp, a side
// file that others may not read. One line a user:
//
//   totp INDEX NAME SECRET LASTSTEP SINCE CODE CODE ...
//
// NAME the record's name when enrolled (%-escaped; a record since given to
// someone else has no second factor), SECRET in base 32, LASTSTEP the last
// step a code was taken for (a code is taken once, on every node and board),
// each recovery CODE as SALT$SHA256 in hex, or "-" once used. The last line
// is "end": a file cut short, empty or of junk reads as damaged. Every change
// is made under the file's exclusive lock: one that keeps its length in
// place, any other as a new file renamed over the old.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace board {

struct SecondFactorError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct SecondFactor {
    int index = -1;
    std::string name;  // CP437, as the record held it
    std::string secret;  // base 32
    int64_t lastStep = 0;
    int64_t since = 0;  // seconds since the epoch
    std::vector<std::string> recovery;  // SALT$HASH, or "-" when used
    int recoveryLeft() const;
};

std::string secondFactorPath(const std::string &users);

// The RFC 6238 code of `secretBase32` for 30-second step `step`.
std::string totpCode(const std::string &secretBase32, int64_t step);
int64_t totpStep(int64_t unixSeconds);
// Loads the crypto library's digests now: done once in the listener, every
// node forked from it checks its first code without loading them again.
void readyCodeChecks();

// The file beside `users`, read (nothing when there is none).
std::vector<SecondFactor> readSecondFactors(const std::string &users);
// Whether record `index` named `cp437Name` has a second factor (false when
// the file cannot be used: then no code can be checked).
bool hasSecondFactor(const std::string &users, int index, const std::string &cp437Name);
// Why the file cannot be used (damaged, readable by others, a link, ...),
// or nothing when it can or there is none. While it cannot, no caller
// opens the editor: a sysop's second factor is never off by accident.
std::optional<std::string> secondFactorsUnusable(const std::string &users);
// What the sysop is told to do about it.
inline constexpr const char *kSecondFactorsMend =
    "mend it (a whole file an older board wrote lacks only a last line \"end\") or remove it and enroll again";

enum class CodeVerdict { Taken, Wrong, Replayed, NoFactor, Unavailable };
// Checks `typed` (a code, or a recovery code) for record `index`, and takes
// it when right: its step is then the last taken, a recovery code is used up.
CodeVerdict takeCode(const std::string &users, int index, const std::string &cp437Name, const std::string &typed);

// A new secret and recovery codes for record `index`, replacing any: the
// enrolment (secret, and the codes in the clear, shown once).
struct Enrolment {
    std::string secret;
    std::vector<std::string> codes;
};
Enrolment enrollSecondFactor(const std::string &users, int index, const std::string &cp437Name);
// The same, waiting for its first code in FILE.totp-pending: the record's
// factor as it was (or none) holds until confirmSecondFactor is given a
// code of the new secret, so a secret scanned wrong never locks anyone out.
Enrolment pendSecondFactor(const std::string &users, int index, const std::string &cp437Name);
enum class Confirmation { Live, Wrong, NonePending };
Confirmation confirmSecondFactor(const std::string &users, int index, const std::string &cp437Name,
                                 const std::string &code);
std::string pendingFactorsPath(const std::string &users);
// False when record `index` had none.
bool removeSecondFactor(const std::string &users, int index);

// otpauth://totp/Quorvane%20BBS:NAME?secret=...&issuer=Quorvane%20BBS
std::string otpauthUri(const std::string &utf8Name, const std::string &secret);

}  // namespace board
