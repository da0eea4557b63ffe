#include "board/commands/commands.h"

#include <unistd.h>

#include <iostream>

#include <cerrno>
#include <cstring>

#include "board/commands/command_list.h"
#include "board/commands/config_file.h"

namespace board {
namespace {

// Replaces this process with the lines program on the same words, so that
// signals and the exit status are its own; returns only when it cannot.
int runInLinesProgram(const std::string &name, const std::vector<std::string> &args, std::ostream &err) {
    const std::string program = linesProgram();
    std::vector<std::string> words{program, name};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::cout.flush();
    ::execv(program.c_str(), argv.data());
    const int why = errno;
    // Without /proc the board cannot tell where it is, so nor where board-lines is.
    if (::access("/proc/self/exe", F_OK) != 0)
        err << "board " << name
            << ": cannot find board-lines: /proc is not mounted, and the board finds its "
               "programs through it (mount -t proc proc /proc; in a container or chroot, bind the "
               "host's)\n";
    else
        err << "board " << name << ": cannot run " << program << ": " << std::strerror(why) << "\n";
    return 2;
}

int setUpAndRun(const CommandRow &command, const std::vector<std::string> &args, std::ostream &out, std::ostream &err) {
    // A command that serves callers runs in the program that holds the
    // network lines (and their libraries, which no other command loads).
    if (command.needsLines && !linesHere) return runInLinesProgram(command.name, args, err);
    int status = 0;
    auto read = readCommandLine(
        {command.name, helpOf(command), optionNames(command, false), optionNames(command, true), command.mostWords},
        args, out, err, status);
    if (!read) return status;
    const std::string name = command.name;
    auto bad = [&](const std::string &what) {
        err << "board " << name << ": " << what << optionHelp(name, what) << "\n";
        return 2;
    };
    CommandSetup setup;
    setup.args = std::move(*read);
    const CommandArgs &a = setup.args;
    setup.users = a.value("--users");
    if (setup.users.empty() && command.users != UsersFile::None &&
        (command.users == UsersFile::Required || a.value("--journal").empty()))
        return bad("--users FILE is required");
    auto size = parseNumber(a.value("--record-size", "1024"), UserFile::kMinRecordSize, UserFile::kMaxRecordSize);
    if (!size) return bad("--record-size takes a number from 941 to 1500");
    setup.recordSize = static_cast<int>(*size);
    setup.journal = journalPathFor(a);
    const Opening opening = command.opening(a);
    if (opening.access != Opening::None) {
        try {
            setup.file = std::make_unique<UserFile>(
                setup.users, setup.recordSize, opening.shape,
                opening.access == Opening::Read ? UserFile::Access::ReadOnly : UserFile::Access::ReadWrite);
        } catch (const UserFileError &e) {
            err << "board " << name << ": " << e.what() << "\n";
            return command.serving ? 2 : 1;
        }
    }
    return command.run(setup, out, err);
}

}  // namespace

int runCommand(const std::string &name, const std::vector<std::string> &args, std::ostream &out, std::ostream &err) {
    if (const CommandRow *row = commandRow(name)) return setUpAndRun(*row, args, out, err);
    std::vector<std::string> names;
    for (const CommandRow *row : commandRows()) names.emplace_back(row->name);
    err << "board: no command " << name << didYouMean(name, names) << "\n";
    return 2;
}

bool runSubcommand(const std::vector<std::string> &args, std::ostream &out, std::ostream &err, int &status) {
    if (args.empty()) return false;
    if (const CommandRow *row = commandRow(args[0])) {
        status = setUpAndRun(*row, std::vector<std::string>(args.begin() + 1, args.end()), out, err);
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
