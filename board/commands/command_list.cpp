#include "board/commands/command_list.h"

namespace board {

extern const CommandRow kJournalCommand, kUndoCommand, kCheckCommand, kUsersCommand, kTelnetCommand, kServeCommand,
    kLoginsCommand, kInitCommand, kTotpCommand, kConfigCommand, kWhoCommand, kKickCommand, kSayCommand, kBlockCommand,
    kLastCommand, kStatsCommand, kWatchCommand, kChatCommand;

namespace {

const CommandRow *const kCommands[] = {
    &kJournalCommand, &kUndoCommand,  &kCheckCommand, &kUsersCommand,  &kTelnetCommand, &kServeCommand,
    &kLoginsCommand,  &kInitCommand,  &kTotpCommand,  &kConfigCommand, &kWhoCommand,    &kKickCommand,
    &kSayCommand,     &kBlockCommand, &kLastCommand,  &kStatsCommand,  &kWatchCommand,  &kChatCommand,
};

}  // namespace

const std::set<std::string> kEveryCommandsOptions{"--users", "--record-size", "--journal", "--config"};

std::span<const CommandRow *const> commandRows() { return kCommands; }

const CommandRow *commandRow(const std::string &name) {
    for (const CommandRow *row : kCommands)
        if (name == row->name) return row;
    return nullptr;
}

std::vector<CommandInfo> commandInfos() {
    std::vector<CommandInfo> infos;
    for (const CommandRow *row : kCommands) {
        const bool elsewhere = row->needsLines && !linesHere;
        CommandInfo info{row->name, row->summary, row->usage(), row->options, row->bare, elsewhere};
        info.withValue.insert(kEveryCommandsOptions.begin(), kEveryCommandsOptions.end());
        infos.push_back(std::move(info));
    }
    return infos;
}

}  // namespace board
