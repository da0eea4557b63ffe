// The run of board doctor, in board-lines alone: the command line read as a
// start of serve reads it, then each look, a finding a line.
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "board/base/cp437.h"
#include "board/base/printable.h"
#include "board/base/side_file.h"
#include "board/commands/command_args.h"
#include "board/commands/command_row.h"
#include "board/commands/config_file.h"
#include "board/commands/serve_start.h"
#include "board/door/second_factor.h"
#include "board/lines/line_kinds.h"
#include "board/live/live_protocol.h"
#include "board/store/user_file.h"
#include "record/user_record.h"

namespace board {
namespace {

using Findings = std::vector<std::string>;

// Looks at who can read the files that hold secrets. The helpers return an empty text when there
// is nothing to say, so only real messages are added to the findings.
void modes(const ServeStart &s, Findings &found) {
    const NodeSettings &n = s.node;
    for (std::string &w : secretsReadable(n.usersPath, n.journalPath.path)) found.push_back(std::move(w));
    // The side files beside the user file that hold what callers may not read.
    const struct {
        const char *suffix, *holds;
    } sides[] = {{".logins", "the addresses of failed logins"},
                 {".totp", "second factors' secrets"},
                 {".totp-pending", "second factors' secrets"},
                 {".blocks", "the blocked addresses and names"},
                 {".calls", "the callers' addresses"}};
    // Each suffix is joined to the user file's name by afterUsersName, so a new kind of side file
    // needs only a row in the table above.
    for (const auto &side : sides)
        if (std::string w = readableByOthers(afterUsersName(n.usersPath, side.suffix), side.holds); !w.empty())
            found.push_back(w);
    try {
        checkSideFiles({{n.logPath, "log"},
                        {n.messagesPath, "message file"},
                        {n.journalPath, "journal"},
                        {n.loginGuardPath, "login guard's file"}});
    } catch (const std::exception &e) {
        // The check reports by throwing; it is caught here so that the looks after it still run.
        found.push_back(e.what());
    }
    // The host key matters only when an ssh line is wanted or authorized keys are set; otherwise
    // its mode is not looked at.
    if (!s.authorizedKeys.empty() || s.kinds.count("ssh"))
        if (std::string w = readableByOthers(s.hostKey.path, "the SSH host key"); !w.empty()) found.push_back(w);
    if (!s.webKey.empty())
        if (std::string w = readableByOthers(s.webKey, "the certificate's key"); !w.empty()) found.push_back(w);
}

// The owner board.service runs as, when the unit is on this machine.
void unitOwner(const ServeStart &s, Findings &found) {
    for (const char *unit : {"/etc/systemd/system/board.service", "/lib/systemd/system/board.service",
                             "/usr/lib/systemd/system/board.service"}) {
        std::ifstream in(unit);
        if (!in) continue;
        std::string user;
        // The prefix test accepts User= only at the very start of a line, and a later User=
        // replaces an earlier one.
        for (std::string line; std::getline(in, line);)
            if (line.rfind("User=", 0) == 0) user = line.substr(5);
        struct stat st {};
        // Without a User= line, or with a name this machine does not know, pw is null and no owner
        // is compared.
        const passwd *pw = user.empty() ? nullptr : ::getpwnam(user.c_str());
        if (pw && ::stat(s.node.usersPath.c_str(), &st) == 0 && st.st_uid != pw->pw_uid) {
            // getpwuid may reuse the storage pw points to, so pw must not be read after this call;
            // the message takes the unit's user from the string instead.
            const passwd *owner = ::getpwuid(st.st_uid);
            found.push_back(s.node.usersPath + " belongs to " +
                            (owner ? std::string(owner->pw_name) : std::to_string(st.st_uid)) + ", but " + unit +
                            " runs as " + user + ": the board could not write it (chown " + user + " " +
                            s.node.usersPath + " mends it)");
        }
        return;  // the first unit found is the one systemd reads
    }
}

// The ports, unless a board serves the file here now: they are its own then.
void lines(const ServeStart &s, Findings &found, std::vector<std::string> &said) {
    // Fills two lists: found for what is off, and said for what was not looked at. The second also
    // steers the port loop, so it has to come in empty for the ports to be tried.
    if (s.wanted.empty())
        found.push_back(
            "no line to serve: give --telnet, --ssh, --web or --admin [ADDR:]PORT (or telnet = [...] in "
            "the settings file)");
    // Signal 0 delivers nothing and only tests whether the process can be signalled, so an entry
    // whose process is gone does not stop the ports from being tried.
    for (const LiveBoard &board : liveBoards(s.node.usersPath))
        if (::kill(board.pid, 0) == 0) {
            said.push_back("a board serves " + s.node.usersPath + " here (pid " + std::to_string(board.pid) +
                           "): the lines' ports were not tried");
            break;
        }
    for (const ListenLine &w : s.wanted) {
        if (!said.empty()) break;
        // Port 0 asks the system to pick a free port, so there is no fixed one that could be
        // taken.
        if (w.where.port == 0) continue;
        // The port is tried by really listening on it and closing at once. A failure throws,
        // becomes a finding for that line, and the loop goes on to the next.
        try {
            int port = 0;
            ::close(listenOn(w.where, port));
        } catch (const std::exception &e) {
            found.push_back(std::string(w.kind->option) + " " + w.where.text(w.where.port) + ": " + e.what() +
                            " (a board serving already? board who says; ss -ltnp names what holds the port)");
        }
    }
    // The editor over a line in the clear carries a sysop's password and
    // every user's data past anyone on the way.
    const bool telnet = s.kinds.count("telnet") > 0;
    // An empty editorLines counts as every line, telnet included. With a telnet line and the set
    // {ssh, web} there is no finding; with an empty set, or one naming telnet, there is.
    if (telnet && (s.node.editorLines.empty() || s.node.editorLines.count("telnet")))
        found.push_back(
            "the editor opens on telnet, in the clear: --editor-lines ssh,web (editor-lines = [\"ssh\", "
            "\"web\"]) keeps it to the lines that encrypt");
}

// Lists the users at or above the required level who have no second factor. Level 0 means none is
// required, so the user file is not even opened.
void secondFactors(const ServeStart &s, Findings &found) {
    const NodeSettings &n = s.node;
    if (n.requireSecondLevel == 0) return;
    // When second factors cannot be used at all, that is said once and the scan is skipped,
    // instead of a line for each user.
    if (auto why = secondFactorsUnusable(n.usersPath)) {
        found.push_back(*why + ": " + kSecondFactorsMend);
        return;
    }
    try {
        // Opened read-only, since doctor promises to change nothing.
        UserFile file(n.usersPath, n.recordSize, UserFile::Shape::Checked, UserFile::Access::ReadOnly);
        file.scan([&](int index, const unsigned char *r) {
            // Level and settings are read from the raw record as little-endian numbers of 16 and
            // 32 bits, at the offsets the record layout gives.
            const int level = loadLe16(r + field::level.offset);
            const bool deleted = loadLe32(r + field::settings.offset) & settingsBit::deleted;
            const char *name = reinterpret_cast<const char *>(r + field::name.offset);
            // A name may fill its field with no terminating zero, so strnlen keeps the read inside
            // the field.
            const std::string cp437(name, strnlen(name, field::name.size));
            // The index counts from 0 and the number shown from 1, so index 4 is reported as user
            // 5. Deleted records are left out whatever their level.
            if (!deleted && level >= n.requireSecondLevel && !hasSecondFactor(n.usersPath, index, cp437))
                found.push_back("user " + std::to_string(index + 1) + " (" + printable(cp437Text(cp437)) +
                                ") at level " + std::to_string(level) +
                                " has no second factor, so opens no editor over a line: board totp --users " +
                                n.usersPath + " enroll " + std::to_string(index + 1));
            return true;
        });
    } catch (const std::exception &e) {
        // A user file that cannot be opened or read becomes a finding too, and the certificate is
        // still looked at.
        found.push_back(n.usersPath + ": " + e.what());
    }
}

// A certificate that ends within 14 days (or has), read as the web line reads it.
void certificate(const ServeStart &s, Findings &found) {
    if (s.webCert.empty()) return;
    std::unique_ptr<FILE, int (*)(FILE *)> in(std::fopen(s.webCert.c_str(), "r"), std::fclose);
    // PEM_read_X509 takes the first certificate in the file, so the later ones of a chain are not
    // looked at. A file that did not open gives a null certificate and ends in the same finding as
    // one that is not PEM.
    std::unique_ptr<X509, void (*)(X509 *)> cert(in ? PEM_read_X509(in.get(), nullptr, nullptr, nullptr) : nullptr,
                                                 X509_free);
    if (!cert) {
        found.push_back(s.webCert + ": no PEM certificate can be read from it");
        return;
    }
    int days = 0, seconds = 0;
    // A null start time means now, and days and seconds share one sign. With 13 days and 5 hours
    // left it says "ends in 13 days"; ended three hours ago, days is 0 and seconds -10800, so it
    // "has ended"; at 14 full days nothing is said.
    if (ASN1_TIME_diff(&days, &seconds, nullptr, X509_get0_notAfter(cert.get())) && days < 14)
        found.push_back(s.webCert +
                        (days < 0 || (days == 0 && seconds <= 0)
                             ? std::string(" has ended")
                             : " ends in " + std::to_string(days) + (days == 1 ? " day" : " days")) +
                        ": renew it, then systemctl reload board (SIGHUP) takes the new one");
}

// Takes the same parameters as the other looks though it needs no settings. Inside this namespace
// the name hides the C library's system.
void system(const ServeStart &s, Findings &found) {
    // The board finds board-lines, and its nodes their own program, through /proc.
    if (::access("/proc/self/exe", F_OK) != 0)
        found.push_back(
            "/proc is not mounted, and the board finds its programs through it: mount -t proc proc /proc "
            "(in a container or chroot, bind the host's)");
    (void)s;
}

}  // namespace

// Reads the command line into a ServeStart, runs each look in turn over it and prints what they
// gathered. A look adds to the list and does not stop the others; only a command line that cannot
// be read ends the run early, with 2.
int doctorCommand(CommandSetup &setup, std::ostream &out, std::ostream &err) {
    ServeStart s;
    // Read under the name "serve", so that the options mean what they would at a real start.
    if (std::string why = readServeStart(setup, "serve", s); !why.empty()) {
        err << "board doctor: " << why << optionHelp("doctor", why) << "\n";
        return 2;
    }
    // The list starts with the settings keys serve does not take, which come from the record
    // applyConfig left in this process.
    Findings found = keysNotTaken("serve");
    std::vector<std::string> said;  // what was not looked at, and why
    modes(s, found);
    unitOwner(s, found);
    lines(s, found, said);
    secondFactors(s, found);
    certificate(s, found);
    system(s, found);
    for (const std::string &f : found) out << printable(f) << "\n";
    for (const std::string &f : said) out << "(" << printable(f) << ")\n";
    // Notes in said do not count as findings: with a board already serving and nothing else to
    // report, the note is printed and the status is still 0.
    if (found.empty()) {
        out << "Nothing found off in what board serve would use.\n";
        return 0;
    }
    out << found.size() << (found.size() == 1 ? " thing" : " things") << " found off.\n";
    return 1;
}

}  // namespace board
