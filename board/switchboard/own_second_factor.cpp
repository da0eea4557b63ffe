/*
 * Walks a caller through swapping their second factor in one blocking conversation on their line.
 * The present code must be taken before a new secret is pended, and the new secret's first code
 * must be confirmed before the swap is reported as done. Each way out returns the sentence the
 * caller is told, while refusals over codes and the final success are also logged.
 */
#include "board/switchboard/own_second_factor.h"

#include <cstring>

#include "board/door/login.h"
#include "board/door/qr_art.h"
#include "board/door/second_factor.h"
#include "record/user_record.h"

namespace board {

namespace {

// What goes to the caller's terminal: UTF-8 as it is, or in CP437.
std::string forLine(const std::string &utf8, Charset charset) {
    // Each line feed becomes CR LF, so "a\nb" goes out as four bytes and the next row starts at
    // column 1.
    std::string text;
    for (char c : utf8) text += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return charset == Charset::Cp437 ? toCp437(text) : text;
}

}  // namespace

std::string replaceOwnSecondFactor(Caller &line, const char *kind, Charset charset, const UserFile &users, int index,
                                   EventLog &log) {
    // Checked before the record is read or anything is written to the line; strcmp needs `kind` to
    // be a NUL-terminated string.
    if (std::strcmp(kind, "telnet") == 0)
        return "Over telnet a second factor is never replaced: it would go in the clear.";
    unsigned char record[UserFile::kMaxRecordSize] = {};
    if (!users.readRecord(index, record)) return "Your record cannot be read: nothing changed.";
    // A name that fills its field has no NUL after it, so strnlen stops at the field's size. The
    // raw bytes in `name` go to the second factor calls; `shown` is the converted text for the log
    // and the URI.
    const char *text = reinterpret_cast<const char *>(record + field::name.offset);
    const std::string name(text, strnlen(text, field::name.size)), shown = cp437Text(name);
    if (!hasSecondFactor(users.path(), index, name))
        return "You have no second factor to replace: the sysop enrolls a first one (board totp enroll).";
    line.write(forLine("\x1b[0m\x1b[H\x1b[2JA new second factor.\n\nA code from your present one: ", charset));
    const std::string old = readLoginLine(line, false, 16);
    // Must come before pendSecondFactor: a wrong code returns here with no new secret made.
    if (takeCode(users.path(), index, name, old) != CodeVerdict::Taken) {
        log.write(1, shown + ": a new second factor refused: a wrong code of the present one");
        return "Wrong code: your second factor is as it was.";
    }
    const Enrolment e = pendSecondFactor(users.path(), index, name);
    // Without the parameters every app takes as given (SHA-1, 6 digits, 30 s):
    // a smaller code, that fits the screen.
    std::string uri = otpauthUri(shown, e.secret);
    // Cuts from "&algorithm=" to the end, so whatever must survive has to stand before it. When it
    // is absent, find gives npos and the whole URI stays.
    uri = uri.substr(0, uri.find("&algorithm="));
    // The code first, the words below it: all of it on one 24-row screen.
    line.write(forLine("\x1b[H\x1b[2J" + qrArt(uri, true) + "Scan it with your authenticator app, then press Enter: ",
                       charset));
    // Only a pause: what is typed is dropped, and the QR code stays up until the next page clears
    // the screen.
    readLoginLine(line, false, 1);
    std::string page =
        "\x1b[H\x1b[2J" + uri + "\n\nRecovery codes (each works once; keep them apart from the password):\n";
    for (const std::string &c : e.codes) page += "  " + c + "\n";
    line.write(forLine(page + "\nA code from the new one, to make it live: ", charset));
    const std::string first = readLoginLine(line, false, 16);
    // Any verdict but Live ends here, although the recovery codes were already on the screen.
    if (confirmSecondFactor(users.path(), index, name, first) != Confirmation::Live) {
        log.write(1, shown + ": a new second factor not made live: a wrong first code; the present one holds");
        return "That code is not the new secret's: your second factor is as it was.";
    }
    log.write(1, shown + " replaced their second factor over " + kind);
    return "Your new second factor is live; the old one works no more.";
}

}  // namespace board
