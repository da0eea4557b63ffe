// The fields as the admin's page shows them: each one the role may read,
// its kind and range, grouped as the editor's screens group them.
#include <cstring>

#include "board/admin/admin_call.h"
#include "board/users/user_values.h"

namespace board {

namespace {

// Ties a screen's name to record field names. The names are matched as text, so each must be
// spelled exactly as the record's own field name.
struct Group {
    const char *name;
    std::vector<const char *> fields;
};

// The editor's screens: the main one, the flags, accounting, statistics.
const Group kGroups[] = {
    {"main", {"name",           "alias",         "city",         "state",      "address1", "address2",
              "address3",       "company",       "voicePhone",   "dataPhone",  "faxPhone", "birthDate",
              "gender",         "language",      "comment",      "forwardTo",  "level",    "logLevel",
              "firstLoginDate", "lastLoginDate", "screenLength", "screenWidth"}},
    {"flags", {"accessFlags", "settings"}},
    {"accounting", {"credit", "pendingCredit", "expirationDate", "expirationLevel", "expFlagsOn", "expFlagsOff"}},
    {"statistics",
     {"timesCalled",
      "messagesPosted",
      "uploadsTotal",
      "uploadKbTotal",
      "downloadsTotal",
      "downloadKbTotal",
      "downloadKbToday",
      "timeToday",
      "timeUsedTotal",
      "timeBankBalance",
      "timeBankDepositedToday",
      "timeBankWithdrawnToday",
      "timeBankLoan",
      "timeBankPaybackDate",
      "timeBankLastUsed",
      "kbBankBalance",
      "kbBankDepositedToday",
      "kbBankWithdrawnToday",
      "kbBankLoan",
      "kbBankPaybackDate"}},
};

// Walks the table in order and takes the first match, so "credit" gives "accounting". A field in
// no group still reaches the page, under "other", instead of dropping out.
const char *groupOf(const RecordField &f) {
    for (const Group &g : kGroups)
        for (const char *name : g.fields)
            if (std::strcmp(name, f.name) == 0) return g.name;
    return "other";
}

const char *kindOf(const RecordField &f) {
    // Asked before the kind: a field with coded words is a choice whatever it is stored as, and
    // the switch sees the rest.
    if (!codedFieldWords(f).empty()) return "choice";
    switch (f.kind) {
    case FieldKind::Text: return "text";
    case FieldKind::Date: return "date";
    case FieldKind::Flags: return "flags";
    case FieldKind::Settings: return "settings";
    // The remaining kinds are numbers only where a range is known; without one the page gets plain
    // text.
    default: return numberRange(f) ? "number" : "text";
    }
}

}  // namespace

HttpReply fieldsVerb(AdminCall &call) {
    Json fields = Json::array();
    for (const RecordField *f : userFields()) {
        if (!mayRead(call, *f)) continue;
        Json row = {{"name", f->name}, {"kind", kindOf(*f)}, {"group", groupOf(*f)}};
        // One less than the field's bytes: a field of 31 reports 30.
        if (f->kind == FieldKind::Text) row["most"] = f->size - 1;
        // A choice gets its words and no range, so a row never carries both limits and coded
        // words.
        if (auto range = numberRange(*f); range && codedFieldWords(*f).empty()) {
            row["low"] = range->low;
            row["high"] = range->high;
        }
        if (auto words = codedFieldWords(*f); !words.empty()) row["words"] = words;
        // Settings bits go out as name and label pairs, unlike the plain words of a choice.
        if (f->kind == FieldKind::Settings) {
            Json names = Json::array();
            for (const SettingsBitName &b : kSettingsBits) names.push_back({{"name", b.name}, {"label", b.label}});
            row["words"] = names;
        }
        fields.push_back(std::move(row));
    }
    // Users count from 0 in the file and from 1 on the page, hence the + 1.
    return jsonReply(
        {{"fields", fields}, {"role", call.sysop ? "sysop" : "cosysop"}, {"name", call.name}, {"user", call.user + 1}});
}

}  // namespace board
