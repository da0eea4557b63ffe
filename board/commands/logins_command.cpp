// board logins: the addresses the login guard refuses now, and lifting a
// refusal (a sysop who locked themselves out, a gateway's address).
#include <ctime>

#include "board/base/event_log.h"
#include "board/base/printable.h"
#include "board/base/side_file.h"
#include "board/commands/command_row.h"
#include "board/base/address.h"
#include "board/door/block_list.h"
#include "board/door/login_guard.h"

namespace board {

const char kLoginsUsage[] =
    "usage: board logins --users FILE [list]\n"
    "       board logins --users FILE unlock ADDR | unlock --all\n"
    "\n"
    "The login guard (FILE.logins) counts failed logins by address: more than\n"
    "10 within 10 minutes refuse the address for 10 minutes. list shows the\n"
    "addresses refused now, with their failures and times; unlock lifts the\n"
    "refusal of one address, or of all (logged in board.log).\n";

int loginsCommand(CommandSetup &setup, std::ostream &out, std::ostream &err) {
    const CommandArgs &a = setup.args;
    const std::string verb = a.words.empty() ? "list" : a.words[0];
    LoginGuard guard(afterUsersName(setup.users, ".logins"));
    try {
        if (verb == "list" && a.words.size() <= 1 && !a.has("--all")) {
            auto locked = guard.locked();
            for (const LoginGuard::Locked &l : locked)
                out << l.address << ": " << l.failures << " failed logins"
                    << (l.underWay ? " and " + std::to_string(l.underWay) + " under way" : std::string()) << " since "
                    << stamp(l.since / 1000) << ", refused until " << stamp(l.until / 1000) << "\n";
            if (locked.empty()) out << "no address is refused\n";
            return 0;
        }
        if (verb == "unlock" && (a.has("--all") ? a.words.size() == 1 : a.words.size() == 2)) {
            std::string address;
            if (!a.has("--all")) {
                // An address, its /64 for IPv6, or the callers no gateway could name.
                auto key = guardKeyOf(a.words[1]);
                if (!key) {
                    err << "board logins: \"" << printable(a.words[1]) << "\" is not an address\n";
                    return 2;
                }
                address = *key;
            }
            const int lifted = guard.unlock(address, a.has("--all"));
            // The guard's own blocks (--guard-escalates) are lifted with it.
            const int blocks = liftGuardBlocks(setup.users, a.has("--all") ? "" : a.words[1], a.has("--all"));
            if (blocks)
                out << "Lifted " << blocks << (blocks == 1 ? " block" : " blocks") << " of the login guard's.\n";
            EventLog log(logPathFor(setup.users));
            const std::string what = a.has("--all") ? "every address" : address;
            log.write(
                1, "login guard: " + what + " unlocked from the command line (" + std::to_string(lifted) + " refused)");
            if (guard.mended()) out << "The login guard's file was torn: mended, its damaged slots dropped.\n";
            if (a.has("--all") && lifted == 0)
                out << "No address is refused.\n";
            else
                out << (lifted ? "unlocked " + what : what + " was not refused") << "\n";
            return 0;
        }
    } catch (const std::exception &e) {
        err << "board logins: " << e.what() << "\n";
        return statusFor(e);
    }
    err << "board logins: say list, unlock ADDR or unlock --all (board logins --help)\n";
    return 2;
}

extern const CommandRow kLoginsCommand{
    .name = "logins",
    .summary = "the addresses the login guard refuses, and lifting a refusal",
    .usage = [] { return kLoginsUsage; },
    .options = {{"--all", nullptr, "with unlock: lift the refusal of every address"}},
    .mostWords = 2,
    .run = loginsCommand,
};

}  // namespace board
