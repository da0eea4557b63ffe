#include "board/commands/commands.h"

namespace board {

bool runSubcommand(const std::vector<std::string> &args, std::ostream &out, std::ostream &err, int &status) {
    using Command = int (*)(const std::vector<std::string> &, std::ostream &, std::ostream &);
    static const struct {
        const char *name;
        Command run;
    } kCommands[] = {{"journal", journalCommand},
                     {"undo", undoCommand},
                     {"check", checkCommand},
                     {"users", usersCommand},
                     {"telnet", telnetCommand}};
    if (args.empty()) return false;
    for (const auto &command : kCommands) {
        if (args[0] != command.name) continue;
        status = command.run(std::vector<std::string>(args.begin() + 1, args.end()), out, err);
        // A listing cut short (a full disk under `> out`, a closed pipe) is a
        // failure, not a run that went well.
        out.flush();
        if (!out) {
            err << "board " << args[0] << ": the output could not all be written\n";
            if (status == 0) status = 1;
        }
        return true;
    }
    return false;
}

}  // namespace board
