// board say: a line for one caller or for all, through the boards serving them.
#include "board/base/printable.h"
#include "board/commands/command_row.h"
#include "board/commands/live_view.h"
#include "board/live/live_protocol.h"
#include "board/users/user_values.h"

namespace board {
namespace {

// Sends one line of text to the running boards and turns their answers into an exit status. With
// --all each live board is asked in turn and the answers are tallied; otherwise the node is
// resolved to one board and only that one is asked. A malformed command line ends with status 2
// before any board is contacted.
const char kSayUsage[] =
    "usage: board say --users FILE (NODE | --node NODE | --all) TEXT\n"
    "\n"
    "Shows TEXT (one line, at most 79 columns) to the caller on NODE or to\n"
    "every caller: at once at the prompt, above it; after the editor for a\n"
    "caller in it. Logged.\n";

int sayCommand(CommandSetup &setup, std::ostream &out, std::ostream &err) {
    const CommandArgs &a = setup.args;
    const bool all = a.has("--all");
    // The node as a word (say 3 TEXT) or as --node 3, as kick takes it.
    const bool named = a.values.count("--node") > 0;
    // With --all or --node the text is the only bare word; otherwise the node comes before it.
    // Giving both options is refused even when the word count fits.
    const size_t words = all || named ? 1 : 2;
    if (a.words.size() != words || (all && named)) {
        err << "board say: say NODE TEXT, --node NODE TEXT or --all TEXT (board say --help)\n";
        return 2;
    }
    const std::string node = named ? a.value("--node") : all ? "" : a.words[0];
    const std::string &text = a.words.back();
    // Bytes and columns are limited separately, since a character may take several bytes but one
    // column.
    if (text.empty() || text.size() > kLiveTextMost || columnsOf(text) > 79 || text.find('\n') != std::string::npos) {
        err << "board say: TEXT is one line of 1 to 79 columns\n";
        return 2;
    }
    if (all) {
        int told = 0, failed = 0, answered = 0;
        const auto boards = liveBoards(setup.users);
        for (const LiveBoard &b : boards) {
            LiveAnswer answer;
            std::string why;
            const LiveReach reach = askBoard(b.path, {LiveRequest::Ask::Say, 0, text}, answer, why);
            answered += reach == LiveReach::Answered;
            if (reach == LiveReach::Answered && answer.done) ++told;
            // A refusal that begins with "no caller" only means that board is empty, so it is no
            // failure. The test relies on the wording of the board's answer: changing it there
            // would turn empty boards into errors here.
            if (reach == LiveReach::Answered && !answer.done && answer.error.rfind("no caller", 0) != 0) {
                err << "board say: the board of process " << b.pid << ": " << printable(answer.error) << "\n";
                ++failed;
            }
            if (reach == LiveReach::Failed) {
                err << "board say: the board of process " << b.pid << ": " << printable(why) << "\n";
                ++failed;
            }
        }
        // One board that took the line is enough for status 0. If one of three takes it, one is
        // empty and one fails, told is 1, answered 2 and failed 1: the failure is already on err
        // and the result is still 0.
        if (told) {
            out << "Said to every caller.\n";
            return 0;
        }
        if (!failed) err << "board say: " << (answered ? "no caller is on" : noBoardWords(setup.users)) << "\n";
        return 1;
    }
    std::string problem;
    const auto target = nodeTarget(setup.users, node, problem);
    // No target at all gives status 2, like a bad command line; a target with a negative pid gives
    // 1. Both print the reason left in problem.
    if (!target || target->pid < 0) {
        err << "board say: " << problem << "\n";
        return target ? 1 : 2;
    }
    const int status = askOne(*target, {LiveRequest::Ask::Say, target->node, text}, "say", setup.users, err);
    if (status == 0) out << "Said to node " << printable(node) << ".\n";
    return status;
}

}  // namespace

// mostWords is only the upper bound; sayCommand itself checks for exactly one or two words.
extern const CommandRow kSayCommand{
    .name = "say",
    .summary = "show a line to one caller or to all",
    .usage = [] { return kSayUsage; },
    .options = {{"--node", "NODE", "the node, as NODE alone says it"},
                {"--all", nullptr, "every caller on every board serving FILE here"}},
    .mostWords = 2,
    .run = sayCommand,
};

}  // namespace board
