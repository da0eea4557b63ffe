// board init: a new board's user file, holding its first sysop. The record
// is the blank one the editor's append makes, with the sysop's name, level
// 255, every flag, ANSI and today as their first and last login; the
// password never comes from the command line.
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <iostream>

#include "board/base/cp437.h"
#include "board/base/event_log.h"
#include "board/base/file_io.h"
#include "board/base/printable.h"
#include "board/commands/command_row.h"
#include "board/store/user_file.h"
#include "record/user_record.h"

namespace board {

// The limits told here are checked in initCommand; a change to either needs the other.
const char kInitUsage[] =
    "usage: board init --users FILE --sysop NAME [--alias A] [--record-size N]\n"
    "\n"
    "Makes a new user file (mode 0600; an existing file is never replaced)\n"
    "holding one record: the sysop's, at level 255 with every flag. The\n"
    "password (6 to 15 characters) is asked twice on a terminal, or read as\n"
    "one line from standard input. Run as root, the file takes its folder's\n"
    "owner and group, so the service's user can open it.\n";

namespace {

// Input that is refused, told apart from other failures by its type: initCommand answers it with
// status 2 and the rest with 1. As it is a std::exception too, its catch must come first.
struct InitError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One line from the terminal without echo, or from standard input.
std::string readSecret(const char *prompt) {
    const bool tty = ::isatty(0);
    termios saved{};
    if (tty) {
        // Prompted on standard error, so the prompt stays out of redirected standard output.
        std::cerr << prompt << std::flush;
        tcgetattr(0, &saved);
        termios quiet = saved;
        // Only the echo goes; the terminal still gathers whole lines, so backspace works while
        // typing.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH also drops what was typed before the prompt, so stray keys do not end up in
        // the password.
        tcsetattr(0, TCSAFLUSH, &quiet);
    }
    std::string line;
    const bool got = static_cast<bool>(std::getline(std::cin, line));
    if (tty) {
        // The echo is put back before `got` is looked at, so an end of input cannot throw past it.
        tcsetattr(0, TCSAFLUSH, &saved);
        // The Enter that ended the line was not echoed either, so the line is ended here.
        std::cerr << "\n";
    }
    if (!got) throw InitError("no password was given");
    // A line piped in with CRLF ends keeps its \r after getline; it is not part of the password.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// A name as the record keeps it (CP437), or why it cannot be one.
std::string recordText(const std::string &utf8, const char *what, size_t most) {
    std::string cp437;
    if (utf8.empty() || printable(utf8) != utf8 || !fromUtf8(utf8, cp437))
        throw InitError(std::string(what) + " takes letters, digits and blanks the board can show");
    // Measured after the conversion, since CP437 takes one byte a character: an "é" is two bytes
    // in UTF-8 but counts as one here.
    if (cp437.size() > most)
        throw InitError(std::string(what) + " takes at most " + std::to_string(most) + " characters");
    return cp437;
}

// The year as one byte: 1999 gives 99, 2026 gives 26, 2049 gives 49. As 50 to 99 belong to 1950 to
// 1999, 2050 goes on at 100, and no two years from 1950 to 2205 share a byte.
unsigned char yearByte(int year) {
    return static_cast<unsigned char>(year < 2000 ? year - 1900 : year < 2050 ? year - 2000 : year - 1950);
}

}  // namespace

// Builds the whole record in memory before the file is made, so refused input leaves no file
// behind. Status 2 means refused input or a file that exists, 1 any other failure.
int initCommand(CommandSetup &setup, std::ostream &out, std::ostream &err) {
    const CommandArgs &a = setup.args;
    try {
        if (a.value("--sysop").empty()) throw InitError("--sysop NAME is required");
        UserRecord r{};
        // The blank comes first, as the fields set below are written over it.
        wipeToBlank(r);
        const std::string name = recordText(a.value("--sysop"), "--sysop", field::name.size - 1);
        setText(r, field::name, name.c_str());
        // Asks whether the option was given, not whether it has text: an empty --alias is refused
        // by recordText instead of passing for none.
        if (a.values.count("--alias"))
            setText(r, field::alias, recordText(a.value("--alias"), "--alias", field::alias.size - 1).c_str());
        struct stat st {};
        // lstat, so that a symbolic link counts as existing even when it points nowhere. Looking
        // now spares the user typing a password in vain; the open below is what really decides.
        if (::lstat(setup.users.c_str(), &st) == 0) {
            err << "board init: " << printable(setup.users) << " exists: board init never replaces a user file\n";
            return 2;
        }
        const std::string password = readSecret("Password for the sysop: ");
        if (password.size() < 6 || password.size() > 15 || printable(password) != password)
            throw InitError("the password takes 6 to 15 characters");
        // Asked again only on a terminal, where typing is not seen; piped input gives one line.
        if (::isatty(0) && readSecret("The same again: ") != password) throw InitError("the two passwords differ");
        std::string cp437Password;
        if (!fromUtf8(password, cp437Password) || cp437Password.size() > 15)
            throw InitError("the password takes 6 to 15 characters");
        setText(r, field::password, cp437Password.c_str());
        writeField(r, field::level, uint16_t{255});
        writeField(r, field::accessFlags, FlagSet32{0xFFFFFFFFu});
        writeField(r, field::settings, settingsBit::ansi);
        const std::time_t now = std::time(nullptr);
        std::tm t{};
        localtime_r(&now, &t);
        // tm counts months from 0 and years from 1900, hence the + 1 and + 1900.
        const PackedDate today{static_cast<uint8_t>(t.tm_mday), static_cast<uint8_t>(t.tm_mon + 1),
                               yearByte(t.tm_year + 1900)};
        writeField(r, field::firstLoginDate, today);
        writeField(r, field::lastLoginDate, today);
        // Records count from 0 and users from 1: record 0 is the "user 1" of the closing message.
        writeField(r, field::recNo, int32_t{0});

        // O_EXCL makes this fail if the file has appeared since the lstat, for instance while the
        // password was typed.
        const int fd = ::open(setup.users.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            err << "board init: cannot make " << printable(setup.users) << ": " << std::strerror(errno) << "\n";
            return errno == EEXIST ? 2 : 1;
        }
        // Counts as written only once the bytes are synced too. recordSize must not exceed the
        // bytes r holds.
        const bool written = writeAllAt(fd, r.bytes, static_cast<size_t>(setup.recordSize), 0) && ::fsync(fd) == 0;
        // As root, the folder's owner and group: the service's, which must open it.
        const std::string folder = inUsersFolder(setup.users, ".");
        struct stat where {};
        // Only root can give a file away; a failure here does not undo the file.
        if (written && ::geteuid() == 0 && ::stat(folder.c_str(), &where) == 0)
            (void)::fchown(fd, where.st_uid, where.st_gid);
        ::fchmod(fd, 0600);
        ::close(fd);
        // The folder is synced as well, since a file's own fsync does not cover its name in the
        // folder. On failure the file is removed; left there, it would make the next init refuse.
        if (!written || !syncFolderOf(setup.users)) {
            ::unlink(setup.users.c_str());
            err << "board init: cannot write " << printable(setup.users) << ": " << std::strerror(errno) << "\n";
            return 1;
        }
        {
            UserFile made(setup.users, setup.recordSize);  // noted: the log beside it follows its owner
            EventLog log(logPathFor(setup.users));
            log.write(
                1, "made the user file " + printable(setup.users) + " with its sysop " + printable(a.value("--sysop")));
        }
        out << "Made " << printable(setup.users) << ": user 1 is " << printable(a.value("--sysop"))
            << ", the sysop (level 255).\n";
        return 0;
    } catch (const InitError &e) {
        err << "board init: " << e.what() << "\n";
        return 2;
    } catch (const std::exception &e) {
        err << "board init: " << e.what() << "\n";
        return 1;
    }
}

// Without extern, a const at namespace scope would be visible in this file alone.
extern const CommandRow kInitCommand{
    .name = "init",
    .summary = "make a new board's user file with its sysop",
    .usage = [] { return kInitUsage; },
    .options = {{"--sysop", "NAME", "the sysop's name"}, {"--alias", "A", "the sysop's alias (default: none)"}},
    .run = initCommand,
};

}  // namespace board
