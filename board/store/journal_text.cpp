// An entry's changes for people reading the journal or the log.
#include "board/journal/journal.h"
#include "board/store/record_merge.h"

namespace board {

// Begin and end entries give a single line and return early; other entries give one line per
// change, so an entry without changes gives an empty list.
std::vector<std::string> describeEntry(const JournalEntry &e) {
    std::vector<std::string> out;
    std::string verb;
    int planned = 0;
    uint64_t begun = 0;
    if (parseBeginKind(e.kind, verb, planned))
        return {"operation " + std::to_string(e.id) + " begins: " + verb + " of " + std::to_string(planned) +
                (planned == 1 ? " user" : " users")};
    if (parseEndKind(e.kind, begun)) return {"operation " + std::to_string(begun) + " ends"};
    for (const JournalChange &c : e.changes) {
        if (e.kind == "add") {
            const RecordField *name = fieldNamed("name");
            // The length is checked before the name is read, since a shorter `after` would be read
            // past its end.
            if (c.after.size() >= name->offset + name->size)
                out.push_back("added, name: " +
                              fieldValueText(name,
                                             reinterpret_cast<const unsigned char *>(c.after.data()) + name->offset,
                                             name->size));
            else
                out.push_back("added");
            continue;
        }
        if (e.kind == "cut" || e.kind.rfind("cut:", 0) == 0) {
            std::string kept;
            // Only "cut:" followed by something names where the bytes were kept; a plain "cut", or
            // a word that does not decode, leaves `kept` empty.
            if (e.kind.size() > 4 && fromJournalWord(e.kind.substr(4), kept)) kept = " (kept in " + kept + ")";
            // At least kMinRecordSize bytes with nothing after them is a whole record taken out
            // again; fewer is a partial tail.
            if (c.before.size() >= kMinRecordSize && c.after.empty())
                out.push_back("removed again, " + std::to_string(c.before.size()) + " bytes");
            else
                out.push_back("a partial record of " + std::to_string(c.before.size()) + " bytes removed" + kept);
            continue;
        }
        // describeChange gets one size for both sides, so a change of unequal lengths is told by
        // its byte counts alone.
        if (c.before.size() != c.after.size()) {
            out.push_back(regionName(nullptr, c.offset) + ": " + std::to_string(c.before.size()) + " -> " +
                          std::to_string(c.after.size()) + " bytes");
            continue;
        }
        const RecordField *f = c.offset < kInterpretedRecordSize ? fieldAt(c.offset) : nullptr;
        // The field is used only when the change covers it exactly. A change of 2 bytes inside a
        // 4-byte field is passed on with no field, only its offset and bytes.
        if (f && (f->offset != c.offset || f->size != c.before.size())) f = nullptr;
        out.push_back(describeChange(f, c.offset, reinterpret_cast<const unsigned char *>(c.before.data()),
                                     reinterpret_cast<const unsigned char *>(c.after.data()), c.before.size()));
    }
    return out;
}

}  // namespace board
