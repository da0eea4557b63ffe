// board totp: the second factor of the sysops' logins (second_factor.h).
// A secret is shown once, when it is made, and only to a terminal or a file
// of the sysop's own (0600): as the otpauth:// address and its QR code, for
// an authenticator app, with the recovery codes.
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <iostream>
#include <sstream>

#include "board/base/cp437.h"
#include "board/base/event_log.h"
#include "board/base/name_fold.h"
#include "board/base/printable.h"
#include "board/commands/command_row.h"
#include "board/door/qr_art.h"
#include "board/door/second_factor.h"
#include "record/user_record.h"

namespace board {

const char kTotpUsage[] =
    "usage: board totp --users FILE enroll USER [--to FILE]\n"
    "       board totp --users FILE confirm USER CODE\n"
    "       board totp --users FILE list\n"
    "       board totp --users FILE remove USER\n"
    "\n"
    "A second factor for a user's logins over a line: after the password the\n"
    "board asks for a code of an authenticator app (RFC 6238, 30 s, 6 digits)\n"
    "or one of 8 recovery codes. enroll makes a new secret and shows it once,\n"
    "to the terminal or to --to FILE (made 0600): the otpauth:// address, its\n"
    "QR code and the recovery codes. It is live only once a first code from\n"
    "it is given (asked for on the terminal, or board totp confirm USER CODE\n"
    "after --to): until then the user's factor as it was (or none) holds, so\n"
    "a secret scanned wrong locks nobody out. The secrets are kept in\n"
    "FILE.totp, never in the user file. USER is a number or a name.\n";

namespace {

// Names the effective user for the log lines. An account without a passwd entry is given by
// number, such as "uid 1000".
std::string whoRuns() {
    const passwd *p = getpwuid(geteuid());
    return p ? printable(p->pw_name) : "uid " + std::to_string(geteuid());
}

// Returns the raw CP437 bytes, which callers convert with cp437Text before showing them. strnlen
// stops at the field's end, since a full field has no zero byte.
std::string recordName(const unsigned char *r) {
    const char *t = reinterpret_cast<const char *>(r + field::name.offset);
    return std::string(t, strnlen(t, field::name.size));
}

// The record a word names (a number from 1, or a name or alias), or -1.
int userIndex(UserFile &file, const std::string &who, std::string &why) {
    unsigned char r[kMaxRecordSize] = {};
    // At most six digits, so stoi cannot overflow: 999999 is the largest. A longer run of digits
    // is looked up as a name.
    if (!who.empty() && who.size() < 7 && who.find_first_not_of("0123456789") == std::string::npos) {
        const int n = std::stoi(who);
        if (n >= 1 && file.readRecord(n - 1, r)) return n - 1;
    } else {
        std::vector<int> found;
        // Both sides are folded by sameNameKey before they are compared; the record's text is
        // turned from CP437 first, as the typed word is not in it.
        const std::string key = sameNameKey(who);
        file.scan([&](int index, const unsigned char *rec) {
            // Deleted records are passed over, so an old name does not make a living user's name
            // ambiguous. Returning true goes on with the scan.
            if (loadLe32(rec + field::settings.offset) & settingsBit::deleted) return true;
            for (TextField f : {field::name, field::alias}) {
                const char *t = reinterpret_cast<const char *>(rec + f.offset);
                // An empty key matches nothing; otherwise it would fit each record with an empty
                // alias.
                if (!key.empty() && sameNameKey(cp437Text(std::string(t, strnlen(t, f.size)))) == key) {
                    found.push_back(index);
                    // A record whose name and alias both fit is counted once; twice would make it
                    // look like two users.
                    break;
                }
            }
            return true;
        });
        if (found.size() == 1) return found[0];
        // With several matches none is picked, because enroll and remove would change the wrong
        // user's login.
        if (found.size() > 1) {
            why = printable(who) + " fits " + std::to_string(found.size()) + " users: name one by its number";
            return -1;
        }
    }
    why = "no user " + printable(who);
    return -1;
}

// A first code of the secret waiting for it: live, or the old factor holds.
int confirmed(const std::string &users, int index, const std::string &name, const std::string &code, EventLog &log,
              std::ostream &out, std::ostream &err) {
    const std::string shown = printable(cp437Text(name));
    switch (confirmSecondFactor(users, index, name, code)) {
    case Confirmation::Live:
        log.write(1, "totp: a second factor for " + shown + " enrolled by " + whoRuns());
        out << "The second factor of user " << index + 1 << " " << shown << " is live.\n";
        return 0;
    case Confirmation::Wrong:
        err << "board totp: that code is not the new secret's: not enrolled, the factor as it was holds (board totp "
               "confirm "
            << index + 1 << " CODE tries again)\n";
        return 1;
    case Confirmation::NonePending:
        err << "board totp: user " << index + 1
            << " has no second factor waiting for its first code (board totp "
               "enroll makes one)\n";
        return 1;
    }
    return 1;
}

}  // namespace

int totpCommand(CommandSetup &setup, std::ostream &out, std::ostream &err) {
    const CommandArgs &a = setup.args;
    const std::string verb = a.words.empty() ? "" : a.words[0];
    try {
        EventLog log(logPathFor(setup.users));
        if (verb == "list" && a.words.size() == 1) {
            std::vector<SecondFactor> all;
            try {
                all = readSecondFactors(setup.users);
            } catch (const SecondFactorError &e) {
                err << "board totp: " << printable(e.what()) << ": no caller opens the editor until it is mended; "
                    << kSecondFactorsMend << "\n";
                return 1;
            }
            for (const SecondFactor &f : all)
                out << "user " << f.index + 1 << " " << printable(cp437Text(f.name)) << ": since " << stamp(f.since)
                    << ", " << f.recoveryLeft() << " recovery codes left\n";
            if (all.empty()) out << "No user has a second factor.\n";
            return 0;
        }
        if ((((verb == "enroll" || verb == "remove") && a.words.size() == 2)) ||
            (verb == "confirm" && a.words.size() == 3)) {
            std::string why;
            const int index = userIndex(*setup.file, a.words[1], why);
            if (index < 0) {
                err << "board totp: " << why << "\n";
                return 1;
            }
            unsigned char r[kMaxRecordSize] = {};
            setup.file->readRecord(index, r);
            const std::string name = recordName(r), shown = printable(cp437Text(name));
            if (verb == "confirm") return confirmed(setup.users, index, name, a.words[2], log, out, err);
            if (verb == "remove") {
                if (!removeSecondFactor(setup.users, index)) {
                    err << "board totp: user " << index + 1 << " has no second factor\n";
                    return 1;
                }
                log.write(1, "totp: the second factor of " + shown + " removed by " + whoRuns());
                out << "Removed the second factor of user " << index + 1 << " " << shown << ".\n";
                return 0;
            }
            // Only to a terminal, or a file made for it: never into a pipe or a log.
            const std::string to = a.value("--to");
            int fd = -1;
            if (!to.empty()) {
                fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
                if (fd < 0) {
                    err << "board totp: cannot make " << printable(to) << ": " << std::strerror(errno)
                        << " (it must not exist)\n";
                    return 1;
                }
            } else if (!::isatty(1)) {
                err << "board totp: the secret is shown only on a terminal or with --to FILE\n";
                return 2;
            }
            const Enrolment e = pendSecondFactor(setup.users, index, name);
            const std::string uri = otpauthUri(cp437Text(name), e.secret);
            std::ostringstream shownText;
            shownText << "The second factor of user " << index + 1 << " " << shown << ":\n\n"
                      << uri << "\n\n"
                      << qrArt(uri) << "\nRecovery codes (each works once; keep them apart from the password):\n";
            for (const std::string &c : e.codes) shownText << "  " << c << "\n";
            if (fd >= 0) {
                const std::string all = shownText.str();
                const bool written = ::write(fd, all.data(), all.size()) == static_cast<ssize_t>(all.size());
                ::close(fd);
                if (!written) throw std::runtime_error("cannot write " + to + ": " + std::strerror(errno));
                out << "The second factor of user " << index + 1 << " " << shown << " is in " << printable(to)
                    << ". It is live once board totp confirm " << index + 1 << " CODE is given a code from it.\n";
                log.write(
                    1, "totp: a second factor for " + shown + " made by " + whoRuns() + ", waiting for its first code");
                return 0;
            }
            out << shownText.str() << "\nA code from the app, to make it live: " << std::flush;
            std::string code;
            std::getline(std::cin, code);
            return confirmed(setup.users, index, name, code, log, out, err);
        }
    } catch (const std::exception &e) {
        err << "board totp: " << e.what() << "\n";
        return statusFor(e);
    }
    err << "board totp: say enroll USER, confirm USER CODE, list or remove USER (board totp --help)\n";
    return 2;
}

extern const CommandRow kTotpCommand{
    .name = "totp",
    .summary = "a second factor for a user's logins: enroll, list, remove",
    .usage = [] { return kTotpUsage; },
    .options = {{"--to", "FILE",
                 "with enroll: the secret to FILE (made 0600) instead of the terminal; board totp confirm makes it "
                 "live"}},
    .mostWords = 3,
    .opening = forReading,
    .run = totpCommand,
};

}  // namespace board
