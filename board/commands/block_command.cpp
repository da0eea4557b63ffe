// board block: the addresses and names the sysop turns away for good, or
// for a while (block_list.h). Every board serving the file reads the list
// again at its next connection or login; nothing needs restarting.
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <vector>

#include "board/base/event_log.h"
#include "board/base/name_fold.h"
#include "board/base/printable.h"
#include "board/commands/command_row.h"
#include "board/base/address.h"
#include "board/door/block_list.h"
#include "board/door/call_log.h"
#include "board/users/user_templates.h"
#include "board/users/user_values.h"

namespace board {

// Edits and prints the block list kept beside the user file. blockCommand reads the arguments and
// goes one of four ways: blockUser for --user, list, remove, or the adding of one block. A change
// is made by a callback given to changeBlockList, and is logged and printed only after that
// returns, so a change that throws is not reported as done. A block's `until` is its end as a time
// in seconds, 0 meaning no end; ended blocks are hidden by list and dropped from the file when a
// new one is added.
const char kBlockUsage[] =
    "usage: board block --users FILE ADDR[/BITS] [--for DURATION] [--why TEXT]\n"
    "       board block --users FILE --name NAME [--for DURATION] [--why TEXT]\n"
    "       board block --users FILE --user USER [--for DURATION] [--why TEXT]\n"
    "       board block --users FILE list\n"
    "       board block --users FILE remove ADDR[/BITS] | remove --name NAME\n"
    "\n"
    "Turns an address (or a range) or a name away on every line: an address\n"
    "is closed before any prompt (behind a gateway, the caller it names), a\n"
    "name cannot log in (\"This name cannot log in here.\"). NAME may hold *\n"
    "for any run of characters and matches in any case. DURATION is 7d, 12h\n"
    "or 30m; without --for, until removed. --user blocks a user's name and\n"
    "the addresses of their last calls (board last). The list is FILE.blocks;\n"
    "every change is logged in board.log.\n";

namespace {

std::string untilWords(int64_t until) { return until == 0 ? "until removed" : "until " + stamp(until); }

// The effective user, for the log line; a user ID without a passwd entry is given as its number.
std::string whoRuns() {
    const passwd *p = getpwuid(geteuid());
    return p ? printable(p->pw_name) : "uid " + std::to_string(geteuid());
}

std::string shown(const Block &b) {
    return (b.kind == Block::Kind::Address ? "address " : "name \"") + printable(b.what) +
        (b.kind == Block::Kind::Address ? "" : "\"");
}

int list(const std::string &users, std::ostream &out) {
    const int64_t now = std::time(nullptr);
    // Counts the lines printed, not the entries read, so a list holding only ended blocks still
    // says that nothing is blocked.
    int shownCount = 0;
    for (const Block &b : readBlockList(users).entries) {
        // A block has ended at the very second it names: with until 1000 it is skipped from now =
        // 1000 on. The adding code uses the same test.
        if (b.until != 0 && b.until <= now) continue;
        out << shown(b) << ", " << untilWords(b.until) << (b.why.empty() ? "" : ": " + printable(b.why)) << "\n";
        ++shownCount;
    }
    if (shownCount == 0) out << "No address or name is blocked.\n";
    return 0;
}

}  // namespace

// board block --user USER: the user's name, and the addresses their last
// calls came from (none that is loopback or trusted).
int blockUser(CommandSetup &setup, std::ostream &out, std::ostream &err) {
    const CommandArgs &a = setup.args;
    auto index = userNamed(*setup.file, a.value("--user"));
    // userNamed gives either the record's index or the reason there is none.
    if (auto *why = std::get_if<std::string>(&index)) {
        err << "board block: " << printable(*why) << "\n";
        return 1;
    }
    unsigned char record[UserFile::kMaxRecordSize];
    setup.file->readRecord(std::get<int>(index), record);
    const int64_t now = std::time(nullptr);
    // The name must stay first: the loop below compares calls with blocks[0], and the message is
    // built from it with the addresses starting at 1.
    std::vector<Block> blocks{{Block::Kind::Name, valueText(*userFieldNamed("name"), record), 0, a.value("--why")}};
    std::vector<AddressRange> trusted;
    for (const std::string &t : a.all("--trust"))
        if (auto range = AddressRange::parse(t)) trusted.push_back(*range);
    for (const CallRow &c : CallLog(setup.users).read(now).calls) {
        auto from = Address::parse(c.address);
        // Passes over calls under another name, addresses that cannot be read or are unknown, and
        // loopback or trusted ones, which would shut out more than this user.
        if (c.name != blocks[0].what || !from || from->unknown || from->loopback() || inAny(trusted, *from)) continue;
        Block b{Block::Kind::Address, from->capKey(), 0, a.value("--why")};
        // Several calls may lead to the same block; it is kept once.
        if (std::none_of(blocks.begin(), blocks.end(), [&](const Block &x) { return sameBlock(x, b); }))
            blocks.push_back(b);
    }
    // Set after the collecting so that the name and its addresses all end at the same second. A
    // bad duration returns before the list is touched.
    if (a.values.count("--for")) {
        const auto seconds = blockDuration(a.value("--for"));
        if (!seconds) {
            err << "board block: --for takes a time such as 7d, 12h or 30m (board block --help)\n";
            return 2;
        }
        for (Block &b : blocks) b.until = now + *seconds;
    }
    // One edit takes out the ended blocks and those about to be replaced, then puts in the name
    // and its addresses together.
    changeBlockList(setup.users, [&](BlockList &list) {
        std::erase_if(list.entries, [&](const Block &old) {
            return (old.until != 0 && old.until <= now) ||
                std::any_of(blocks.begin(), blocks.end(), [&](const Block &b) { return sameBlock(old, b); });
        });
        list.entries.insert(list.entries.end(), blocks.begin(), blocks.end());
    });
    std::string addresses;
    for (size_t k = 1; k < blocks.size(); ++k) addresses += (k > 1 ? ", " : "") + blocks[k].what;
    const std::string what = shown(blocks[0]) + (blocks.size() > 1 ? " and " + addresses : "");
    EventLog(logPathFor(setup.users))
        .write(1, "block: " + what + " blocked " + untilWords(blocks[0].until) + " (by " + whoRuns() + ")");
    out << "Blocked " << what << ", " << untilWords(blocks[0].until) << ".\n";
    return 0;
}

// Returns 0 when done, 2 for arguments it cannot take and 1 when the user or the block to remove
// is not found; for an exception statusFor chooses.
int blockCommand(CommandSetup &setup, std::ostream &out, std::ostream &err) {
    const CommandArgs &a = setup.args;
    if (a.values.count("--user")) {
        // Any word is refused here, remove and list too, so what --user blocked is lifted by name
        // and by address, one at a time.
        if (!a.words.empty() || a.values.count("--name")) {
            err << "board block: --user takes no ADDR and no --name (board block --help)\n";
            return 2;
        }
        try {
            return blockUser(setup, out, err);
        } catch (const std::exception &e) {
            err << "board block: " << e.what() << "\n";
            return statusFor(e);
        }
    }
    const std::vector<std::string> &w = a.words;
    // The count makes an empty --name still count as a name, so it goes to the name check below
    // instead of being taken for a missing address.
    const bool byName = !a.value("--name").empty() || a.values.count("--name");
    // Gives back 2 so that a check can report and leave in one statement.
    auto bad = [&](const std::string &why) {
        err << "board block: " << why << " (board block --help)\n";
        return 2;
    };
    try {
        // With --name as well, "list" falls through to the word count below and is refused there.
        if (w.size() == 1 && w[0] == "list" && !byName) return list(setup.users, out);
        const bool removing = !w.empty() && w[0] == "remove";
        // The words expected: "remove ADDR" is two, "remove" with --name one, ADDR alone one, and
        // --name alone none.
        if (removing ? w.size() != (byName ? 1u : 2u) : w.size() != (byName ? 0u : 1u))
            return bad("say ADDR, --name NAME, list or remove");
        Block block;
        block.kind = byName ? Block::Kind::Name : Block::Kind::Address;
        // back() needs at least one word, which the count above has made sure of when there is no
        // --name.
        block.what = byName ? a.value("--name") : w.back();
        // A name is refused when it leaves no key to compare, is wider than 35 columns, or would
        // be changed by printable.
        if (byName &&
            (sameNameKey(block.what).empty() || columnsOf(block.what) > 35 || printable(block.what) != block.what))
            return bad("--name takes a name of 1 to 35 characters");
        if (!byName && !AddressRange::parse(block.what))
            return bad("\"" + printable(block.what) + "\" is not an address or ADDR/BITS");
        // A block that takes in the sysop's own way in (loopback, a trusted
        // range) locks the sysop out with everyone: said, and done only when asked.
        if (!byName && !removing && !a.has("--force")) {
            // Parsed once already by the check above, so the result can be used without a test.
            const AddressRange range = *AddressRange::parse(block.what);
            std::vector<std::string> covered;
            for (const char *own : {"127.0.0.1", "::1"})
                if (range.contains(*Address::parse(own))) covered.push_back(std::string("loopback (") + own + ")");
            for (const std::string &text : a.all("--trust"))
                if (auto trusted = AddressRange::parse(text);
                    trusted && (range.contains(trusted->base) || trusted->contains(range.base)))
                    covered.push_back("the trusted " + printable(text));
            if (!covered.empty()) {
                std::string list;
                // Joins as in "a, b and c": nothing before the first, " and " before the last, a
                // comma between the others.
                for (size_t k = 0; k < covered.size(); ++k)
                    list += (k == 0 ? "" : k + 1 == covered.size() ? " and " : ", ") + covered[k];
                err << "board block: " << printable(block.what) << " covers " << list
                    << ": not blocked (--force blocks it all the same)\n";
                return 2;
            }
        }
        const std::string who = whoRuns();
        EventLog log(logPathFor(setup.users));
        if (removing) {
            if (a.values.count("--for") || a.values.count("--why")) return bad("remove takes no --for or --why");
            // Filled in by the callback and read after it, to tell a block taken out from one that
            // was not there.
            size_t removed = 0;
            changeBlockList(setup.users, [&](BlockList &list) {
                removed = static_cast<size_t>(
                    std::erase_if(list.entries, [&](const Block &b) { return sameBlock(b, block); }));
            });
            // Nothing matched, so nothing is logged.
            if (!removed) {
                err << "board block: " << shown(block) << " is not blocked\n";
                return 1;
            }
            log.write(1, "block: " + shown(block) + " no longer blocked (by " + who + ")");
            out << "Removed the block of " << shown(block) << ".\n";
            return 0;
        }
        const int64_t now = std::time(nullptr);
        if (a.values.count("--for")) {
            const auto seconds = blockDuration(a.value("--for"));
            if (!seconds) return bad("--for takes a time such as 7d, 12h or 30m");
            // The end is fixed now: 12h is 43,200 seconds, so from 1,000,000 the block ends at
            // 1,043,200.
            block.until = now + *seconds;
        }
        block.why = a.value("--why");
        // The reason is printed at the end of a single line by list and in the log, so a line
        // break in it is refused.
        if (columnsOf(block.why) > 79 || block.why.find('\n') != std::string::npos)
            return bad("--why takes one line of at most 79 columns");
        changeBlockList(setup.users, [&](BlockList &list) {
            // One block for one thing (a new one replaces it); the ended ones go.
            std::erase_if(list.entries,
                          [&](const Block &b) { return sameBlock(b, block) || (b.until != 0 && b.until <= now); });
            list.entries.push_back(block);
        });
        log.write(1,
                  "block: " + shown(block) + " blocked " + untilWords(block.until) + " (by " + who + ")" +
                      (block.why.empty() ? "" : ": " + printable(block.why)));
        out << "Blocked " << shown(block) << ", " << untilWords(block.until) << ".\n";
        return 0;
    } catch (const std::exception &e) {
        err << "board block: " << e.what() << "\n";
        return statusFor(e);
    }
}

// The block list is a side file: it follows the user file's owner and mode.
extern const CommandRow kBlockCommand{
    .name = "block",
    .summary = "turn addresses and names away: add, list, remove",
    .usage = [] { return kBlockUsage; },
    .options = {{"--name", "NAME", "a name to block, or with remove to lift"},
                {"--user", "USER", "a user (a number or a name): their name and the addresses of their last calls"},
                {"--for", "DURATION", "7d, 12h or 30m (default: until removed)"},
                {"--why", "TEXT", "kept with the block, shown by list"},
                {"--trust", "ADDR[/BITS]",
                 "the board's trusted callers (as serve takes them, or the settings file's): a block that covers "
                 "them, or loopback, is refused..."},
                {"--force", nullptr, "...unless this is given"}},
    .mostWords = 2,
    .opening = forReading,
    .run = blockCommand,
};

}  // namespace board
