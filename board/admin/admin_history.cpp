// A user's history in the admin: their journal entries with the archives',
// newest first, in the journal's words (a co-sysop's private fields
// hidden); and an undo as board undo makes it, through the store path.
#include <cstring>

#include "board/admin/admin_call.h"
#include "board/base/local_stamp.h"
#include "board/store/journal_outcome.h"
#include "board/store/journal_undo.h"
#include "board/users/user_values.h"

namespace board {

namespace {

// The entry's changes in words, each a field the role may not read hidden.
std::vector<std::string> changesShown(const AdminCall &call, const JournalEntry &e) {
    std::vector<std::string> words = describeEntry(e);
    for (std::string &w : words) {
        // What stands before the first colon is looked up as a field name. A line without a colon,
        // or whose start names no field, is shown as it is.
        const size_t colon = w.find(':');
        const RecordField *f = colon == std::string::npos ? nullptr : userFieldNamed(w.substr(0, colon));
        // mayRead refuses the password to every role, so it is left out here; otherwise its line
        // would be hidden from sysops too.
        if (f && std::strcmp(f->name, "password") != 0 && !mayRead(call, *f)) w = w.substr(0, colon) + ": (hidden)";
    }
    return words;
}

}  // namespace

HttpReply historyVerb(AdminCall &call) {
    AdminFiles &files = call.files;
    const int32_t index = userIndex(call, files.file);
    Journal::WithArchives all = files.journal.readingWithArchives();
    std::vector<JournalEntry> mine;
    std::vector<std::string> problems = all.unreadable;
    auto keep = [&](const JournalEntry &e, int64_t) {
        mine.push_back(e);
        return true;
    };
    for (auto &part : all.files)
        part.forward(
            keep, [&](const std::string &p) { problems.push_back(p); }, 0, index);
    // Judged over the whole list in reading order. The answer lines up with mine by position, so
    // neither may be reordered before the loop below.
    const std::vector<bool> unreached = unreachedEntries(mine, recordReader(&files.file));
    Json entries = Json::array();
    // Walks backward for newest first. The test comes before the decrement, so three entries give
    // 2, 1, 0 and an empty list gives none, without the unsigned k wrapping inside the body.
    for (size_t k = mine.size(); k-- > 0;) {
        const JournalEntry &e = mine[k];
        Json entry = {{"id", e.id},
                      {"time", timeText(e.time)},
                      {"who", e.who},
                      {"node", e.node},
                      {"kind", e.kind},
                      {"reached", !unreached[k]},
                      {"changes", changesShown(call, e)}};
        if (const uint64_t op = operationOf(e)) entry["operation"] = op;
        entries.push_back(std::move(entry));
    }
    return jsonReply({{"user", index + 1}, {"entries", entries}, {"problems", problems}});
}

HttpReply undoVerb(AdminCall &call) {
    UndoAsk ask;
    // With both keys given, "id" wins. With neither, the value is null and fails the number test
    // below.
    const Json &id = call.body.contains("id") ? call.body["id"] : call.body.value("operation", Json());
    // Zero is refused along with negatives, fractions and texts, because an operation of 0 in the
    // ask means that none was named.
    if (!id.is_number_unsigned() || id.get<uint64_t>() == 0)
        throw AdminRefusal(400, "give {\"id\": N} or {\"operation\": N}, a journal entry's id");
    // One entry is a range with equal ends: id 7 becomes 7 to 7.
    if (call.body.contains("id"))
        ask.ranges.push_back({id.get<uint64_t>(), id.get<uint64_t>()});
    else
        ask.operation = id.get<uint64_t>();
    AdminFiles &files = call.files;
    // Refused before anything is chosen, since an operation still running may yet add entries that
    // this undo would miss.
    if (ask.operation && files.file.operationHeld(ask.operation))
        throw AdminRefusal(
            409, "operation " + std::to_string(ask.operation) + " is still running; undo it once it has ended");
    const UndoChoice choice = chooseUndo(files.journal, files.file, ask);
    if (ask.operation && !choice.operationKnown)
        throw AdminRefusal(404, "there is no operation " + std::to_string(ask.operation) + " in the journal");
    if (!choice.notFound.empty())
        throw AdminRefusal(404, "there is no journal entry " + std::to_string(id.get<uint64_t>()));
    std::vector<std::string> notes, failures;
    for (const UndoChoice::Chosen &c : choice.chosen)
        if (std::string why = whyNotUndone(c); !why.empty()) notes.push_back(why);
    // Must be set before runUndo, so that each record the undo stores is judged by the same limits
    // as an ordinary edit.
    files.store.checkEachStore([&](int32_t at, const unsigned char *disk, const unsigned char *after) {
        return cosysopCheck(call, files.file, at, disk, after);
    });
    std::vector<std::string> steps;
    const UndoOutcome done = runUndo(files.store, choice, ask, [&](const UndoStep &s) {
        (s.kind == UndoStep::Kind::Failed ? failures : steps).push_back(undoStepWords(s));
    });
    Json answer = {{"undone", done.undone}, {"steps", steps}, {"notes", notes}, {"failures", failures}};
    if (done.operation) answer["operation"] = done.operation;
    // Becomes a refusal only when nothing was undone and there is a reason to give. Two undone and
    // one failed is an ordinary answer with the failure listed; none undone gives 403 if a step
    // failed, 409 if there are only notes. The full answer goes along either way.
    if (done.undone == 0 && (!notes.empty() || !failures.empty())) {
        const std::string why = failures.empty() ? notes[0] : failures[0];
        throw AdminRefusal(failures.empty() ? 409 : 403, why, answer);
    }
    return jsonReply(answer);
}

}  // namespace board
