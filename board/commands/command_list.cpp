/*
 * Holds the table of command rows and answers lookups, help and option queries from it. commandRow
 * finds one row by name, while commandInfos walks the whole table and builds each entry through
 * helpOf and optionNames. The options shared by all commands sit in one array, and namesOf splits
 * rows by whether they take a value, so help text and accepted names come from the same rows.
 */
#include "board/commands/command_list.h"

namespace board {

extern const CommandRow kJournalCommand, kUndoCommand, kCheckCommand, kUsersCommand, kTelnetCommand, kServeCommand,
    kLoginsCommand, kInitCommand, kTotpCommand, kConfigCommand, kWhoCommand, kKickCommand, kSayCommand, kBlockCommand,
    kLastCommand, kStatsCommand, kWatchCommand, kChatCommand, kDoctorCommand, kBackupCommand, kRestoreCommand;

namespace {

// Only addresses are stored, so the table does not depend on the rows being initialised first. A
// new command needs its declaration above and its entry here.
const CommandRow *const kCommands[] = {
    &kJournalCommand, &kUndoCommand,   &kCheckCommand,   &kUsersCommand,  &kTelnetCommand, &kServeCommand,
    &kLoginsCommand,  &kInitCommand,   &kTotpCommand,    &kConfigCommand, &kWhoCommand,    &kKickCommand,
    &kSayCommand,     &kBlockCommand,  &kLastCommand,    &kStatsCommand,  &kWatchCommand,  &kChatCommand,
    &kDoctorCommand,  &kBackupCommand, &kRestoreCommand,
};

const OptionRow kEveryCommandsRows[] = {
    {"--users", "FILE", "the user file"},
    {"--record-size", "N", "bytes per record, 941-1500 (default 1024)"},
    {"--journal", "FILE", "the journal, when it is not FILE.journal beside the user file"},
    {"--config", "FILE",
     "the settings file (default: QUORVANE_CONFIG, else /etc/quorvane/board.toml when it is there; none for "
     "none): its keys are the long options' names, and the command line wins over it"},
};

std::set<std::string> namesOf(std::span<const OptionRow> rows, bool bare) {
    std::set<std::string> names;
    // A row without a value text is a bare flag; `bare` picks which of the two kinds is collected.
    for (const OptionRow &row : rows)
        if ((row.value == nullptr) == bare) names.insert(row.name);
    return names;
}

}  // namespace

const std::set<std::string> kEveryCommandsOptions = namesOf(kEveryCommandsRows, false);

std::span<const OptionRow> everyCommandsOptions() { return kEveryCommandsRows; }

std::string helpOf(const CommandRow &row) {
    return row.usage() + optionLines(row.options) +
        "  (with --users, --record-size, --journal, --config: see board --help)\n" +
        (row.after ? std::string("\n") + row.after : "");
}

std::set<std::string> optionNames(const CommandRow &row, bool bare) {
    std::set<std::string> names = namesOf(row.options, bare);
    // The shared options all take a value, so they join only that set.
    if (!bare) names.insert(kEveryCommandsOptions.begin(), kEveryCommandsOptions.end());
    return names;
}

std::span<const CommandRow *const> commandRows() { return kCommands; }

const CommandRow *commandRow(const std::string &name) {
    for (const CommandRow *row : kCommands)
        if (name == row->name) return row;
    return nullptr;
}

std::vector<CommandInfo> commandInfos() {
    std::vector<CommandInfo> infos;
    for (const CommandRow *row : kCommands) {
        // linesHere is a weak function: its address is tested, not called, and is null where
        // nothing defines it.
        const bool elsewhere = row->needsLines && !linesHere;
        infos.push_back(
            {row->name, row->summary, helpOf(*row), optionNames(*row, false), optionNames(*row, true), elsewhere});
    }
    return infos;
}

}  // namespace board
