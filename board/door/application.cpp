/*
 * Leads one caller from the first question to a stored user record, or to -1 when nothing came of
 * it. The login guard is asked first and may make the caller wait; then the answers are gathered
 * in a record held only in memory, so leaving early has nothing to undo. An empty answer or too
 * many refusals throws Left, which run() catches in one place. Only store() touches the user file,
 * and it repeats the name and limit checks under the adders' lock, because both may have changed
 * while the caller typed.
 */
#include "board/door/application.h"

#include <strings.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <thread>

#include "board/base/event_log.h"
#include "board/base/name_fold.h"
#include "board/base/printable.h"
#include "board/door/login.h"
#include "board/terminal/caller.h"
#include "board/plugin_host/message_function.h"
#include "board/journal/journal.h"
#include "board/store/user_store.h"
#include "record/user_record.h"

namespace board {
namespace {

// Counted afresh for each question, not over the whole application.
constexpr int kTriesAQuestion = 5;

// Left at a question (an empty answer), or out of tries.
struct Left {};

// One application, used for a single run(). It holds references to the applicant and the rules, so
// both must outlive it.
class Application {
  public:
    Application(Applicant &a, const NewUserRules &rules) : a_(a), rules_(rules) {}

    // Returns what store() returns, the zero-based record index, or -1 on every other way out; by
    // then the caller has been told why, unless they hung up.
    int run() {
        Caller &line = a_.line;
        const std::string from = a_.desk.from().text();
        // Asked with false here, before any question, to spare a caller who would be refused
        // anyway. store() asks the same with true just before the record is added.
        if (std::string no = a_.desk.guard().newUserRefusal(a_.desk.from(), rules_.perAddress, rules_.perHour, false);
            !no.empty()) {
            line.write(no + "\r\n");
            a_.log.write(1, "new user from " + from + " refused: " + no);
            return -1;
        }
        // Counted as a login's try (and paced as one, under the name NEW):
        // a flood of applications is a flood of tries.
        std::chrono::milliseconds turn{0};
        // beginTry() fills in `turn`, the time this caller has to wait before going on. Any
        // verdict but Allowed ends the application here.
        switch (a_.desk.guard().beginTry(a_.desk.from(), "NEW", INT64_MAX, turn)) {
        case LoginGuard::Verdict::Allowed: break;
        case LoginGuard::Verdict::Refused: line.write(kTooMany); return -1;
        default: line.write(kGuardDown); return -1;
        }
        // Slept in steps of 50 ms so that a hang-up is noticed during the wait. With a turn of
        // zero the loop is not entered.
        for (const auto until = std::chrono::steady_clock::now() + turn; std::chrono::steady_clock::now() < until;) {
            if (line.hungUp()) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Set after the wait above, so the wait does not use up the applicant's time to answer.
        a_.endAt(std::chrono::steady_clock::now() + rules_.deadline, "\r\nNo application in time: goodbye.\r\n");
        line.write("\r\nA new user's application. Press Enter alone at any question to leave.\r\n");
        UserRecord r{};
        wipeToBlank(r);
        // Each asker returns only text it has accepted, so the record needs no further check of
        // its form before store().
        try {
            setText(r, field::name, askName("Your name: ", false).c_str());
            setText(r, field::alias, askName("An alias (Enter for none): ", true).c_str());
            setText(r, field::password, askPassword().c_str());
            setText(r, field::city, askText("Your city: ", field::city.size - 1).c_str());
        } catch (const Left &) {
            // Leaving is reported to the guard as a failed try, whereas a stored application has
            // its try taken back in store().
            a_.desk.guard().failed(a_.desk.from());
            line.write("Nothing was stored. Goodbye.\r\n");
            a_.log.write(1, "new user from " + from + " left the application");
            return -1;
        }
        return store(r);
    }

  private:
    // The answer is trimmed before it is judged, so one of blanks alone counts as empty.
    std::string ask(const std::string &prompt, bool masked, size_t most) {
        a_.line.write(prompt);
        // One more than may be kept: an overlong answer is refused, never cut.
        return trimmed(readLoginLine(a_.line, masked, most + 1));
    }

    // The record's CP437 for a line's answer; empty when it holds a
    // character no record can.
    std::string recordText(const std::string &typed) const {
        if (a_.charset == Charset::Cp437) return typed;
        std::string cp437;
        // The single byte 1 marks an answer that could not be converted. newNameRefusal() knows it
        // by that value and gives it a wording of its own, which an empty string could not carry.
        return fromUtf8(typed, cp437) ? cp437 : std::string("\x01");
    }

    // Asks until a name passes. The checks run from cheap to costly, and the first reason found
    // skips the rest, so the user file is scanned only for a name of the right form.
    std::string askName(const char *prompt, bool optional) {
        for (int tries = 0; tries < kTriesAQuestion; ++tries) {
            const std::string typed = ask(prompt, false, field::name.size - 1);
            if (typed.empty()) {
                if (optional) return "";
                throw Left{};
            }
            std::string cp437 = recordText(typed);
            std::string why = newNameRefusal(cp437, field::name.size - 1);
            // An early answer for the caller's sake: nothing reserves the name, so store() has to
            // look again under the lock.
            if (why.empty() && taken(cp437)) why = "That name is taken: choose another.";
            if (why.empty() && a_.desk.nameBlocked(-1, cp437Text(cp437))) why = "That name cannot be used here.";
            if (why.empty()) return cp437;
            a_.line.write(why + "\r\n");
        }
        throw Left{};
    }

    // A refused password and a failed repetition each cost one try, and both start over with the
    // first of the two questions.
    std::string askPassword() {
        for (int tries = 0; tries < kTriesAQuestion; ++tries) {
            const std::string typed =
                ask("A password (" + std::to_string(rules_.passwordMin) + " to 15 characters): ", true, 15);
            if (typed.empty()) throw Left{};
            std::string cp437 = recordText(typed);
            // Lengths are counted in CP437, one byte a character: "café12" is 7 bytes in UTF-8 but
            // 6 here, so it meets a minimum of 6.
            if (cp437.size() < static_cast<size_t>(rules_.passwordMin) || cp437.size() > 15 ||
                printableCp437(cp437) != cp437) {
                a_.line.write("A password takes " + std::to_string(rules_.passwordMin) + " to 15 characters.\r\n");
                continue;
            }
            // Compared as typed, before conversion; what is kept is the converted text of the
            // first answer.
            if (ask("The same again: ", true, 15) != typed) {
                a_.line.write("The two passwords differ.\r\n");
                continue;
            }
            return cp437;
        }
        throw Left{};
    }

    std::string askText(const char *prompt, size_t most) {
        for (int tries = 0; tries < kTriesAQuestion; ++tries) {
            const std::string typed = ask(prompt, false, most);
            if (typed.empty()) throw Left{};
            std::string cp437 = recordText(typed);
            if (cp437.size() <= most && printableCp437(cp437) == cp437) return cp437;
            a_.line.write("That is too long, or holds characters the board cannot keep.\r\n");
        }
        throw Left{};
    }

    // Whether a record not deleted has `cp437` as its name or alias, as the
    // same name (any case, blanks as one).
    bool taken(const std::string &cp437) {
        // Both sides go through sameNameKey(), so spellings that count as one name meet. Never ask
        // this for an empty name: it would match every record without an alias, which is why
        // store() skips an empty one.
        const std::string key = sameNameKey(cp437Text(cp437));
        bool found = false;
        a_.users.scan([&](int, const unsigned char *r) {
            // A deleted record's name is free again. Returning true goes on with the scan; false,
            // once a match is found, stops it.
            if (loadLe32(r + field::settings.offset) & settingsBit::deleted) return true;
            for (TextField f : {field::name, field::alias}) {
                const char *text = reinterpret_cast<const char *>(r + f.offset);
                // strnlen keeps the read inside the field, even when the text fills it with no
                // zero byte at the end.
                if (sameNameKey(cp437Text(std::string(text, strnlen(text, f.size)))) == key) found = true;
            }
            return !found;
        });
        return found;
    }

    // Completes the record with what the applicant has no say in (level, flags, settings, dates),
    // adds it and tells the sysop. Returns the new index, or -1 when no record was added.
    int store(UserRecord &r) {
        Caller &line = a_.line;
        const std::string from = a_.desk.from().text();
        writeField(r, field::level, static_cast<uint16_t>(rules_.level));
        writeField(r, field::accessFlags, FlagSet32{rules_.flags});
        writeField(r, field::settings, settingsBit::ansi);
        const std::time_t now = std::time(nullptr);
        std::tm t{};
        localtime_r(&now, &t);
        const int y = t.tm_year + 1900;
        // The year has to fit one byte: 1999 gives 99, 2025 gives 25, 2049 gives 49 and 2050 gives
        // 100. The jump at 2050 keeps those years apart from 1950 to 1999, which hold 50 to 99.
        // tm_mon counts from 0, hence the 1 added.
        const PackedDate today{static_cast<uint8_t>(t.tm_mday), static_cast<uint8_t>(t.tm_mon + 1),
                               static_cast<uint8_t>(y < 2000       ? y - 1900
                                                        : y < 2050 ? y - 2000
                                                                   : y - 1950)};
        writeField(r, field::firstLoginDate, today);
        writeField(r, field::lastLoginDate, today);
        // Reads up to the first zero byte, which is there because a name is at most one shorter
        // than its field.
        const std::string name = cp437Text(std::string(reinterpret_cast<const char *>(r.bytes + field::name.offset)));
        UserStore store(a_.users, a_.journal, &a_.log, Actor{"new user from " + from, a_.node});
        StoreReport report;
        {
            // The name checked free again and the record added under the one
            // lock every adder takes: two applicants never get one name.
            UserStore::EndHold end(store);
            const std::string cp437(reinterpret_cast<const char *>(r.bytes + field::name.offset));
            const std::string alias(reinterpret_cast<const char *>(r.bytes + field::alias.offset));
            if (taken(cp437) || (!alias.empty() && taken(alias))) {
                line.write("That name was taken meanwhile: nothing was stored. Please call again.\r\n");
                return -1;
            }
            // Asked after the name check and right before the add, so an applicant who lost the
            // name does not get this far.
            if (std::string no =
                    a_.desk.guard().newUserRefusal(a_.desk.from(), rules_.perAddress, rules_.perHour, true);
                !no.empty()) {
                line.write(no + "\r\n");
                return -1;
            }
            report = store.add(r.bytes);
        }
        // The hold ended with the block above, so writing to a slow line from here on does not
        // keep other adders waiting.
        if (report.status == StoreStatus::Full) {
            line.write("The board is full for new users.\r\n");
            return -1;
        }
        // Reached when the record was added, and also when storing failed for a reason other than
        // a full board; the earlier returns do not take the try back.
        a_.desk.guard().takeBack(a_.desk.from());
        if (report.status != StoreStatus::Added) {
            line.write("Your application could not be stored; please call again later.\r\n");
            return -1;
        }
        const std::string words =
            "New user " + printable(name) + " from " + from + " on node " + std::to_string(a_.node);
        // Indexes count from 0 and user numbers from 1: record 0 is user 1.
        a_.log.write(1, words + " (user " + std::to_string(report.index + 1) + ")");
        unsigned char first[kMaxRecordSize] = {};
        std::string sysop = "Sysop";
        // The message goes to whoever holds record 0, under the name stored there; "Sysop" serves
        // when that record cannot be read.
        if (a_.users.readRecord(0, first))
            sysop = std::string(reinterpret_cast<const char *>(first + field::name.offset),
                                strnlen(reinterpret_cast<const char *>(first + field::name.offset), field::name.size));
        int error = 0;
        std::string refusal;
        std::string cp437Words;
        if (!fromUtf8(words, cp437Words)) cp437Words = words;
        // The member exists by now, so a message that cannot be saved is only logged and the login
        // goes on. A refusal in words is preferred to the error number.
        if (!appendMessage(a_.messages, messageEntry("The board", sysop, cp437Words, {}), error, refusal))
            a_.log.write(2,
                         "the sysop's message of a new user was not saved: " +
                             (refusal.empty() ? std::string(std::strerror(error)) : refusal));
        line.write("Welcome, " +
                   (a_.charset == Charset::Cp437
                        ? printableCp437(reinterpret_cast<const char *>(r.bytes + field::name.offset))
                        : printable(name)) +
                   "! You are user " + std::to_string(report.index + 1) + ".\r\n");
        return report.index;
    }

    Applicant &a_;
    const NewUserRules &rules_;
};

}  // namespace

// Judges the form only; whether the name is taken or blocked is askName()'s part. An empty result
// means it may be used.
std::string newNameRefusal(const std::string &cp437, size_t most) {
    // A character no record can hold (an invisible or control one, a BOM)
    // is said as such, before its length is counted.
    if (cp437 == "\x01") return "That name holds a character the board cannot keep (an invisible or control one).";
    if (cp437.size() < 2 || cp437.size() > most) return "A name takes 2 to " + std::to_string(most) + " characters.";
    // Text that printableCp437() would alter is refused rather than stored changed. Byte 1 is
    // looked for separately, since a CP437 caller's answer arrives unconverted and may hold it
    // among other characters.
    if (printableCp437(cp437) != cp437 || cp437.find('\x01') != std::string::npos)
        return "A name takes letters, digits and blanks the board can keep.";
    // The key is compared, not the text, so no other casing of the two reserved names slips
    // through.
    const std::string key = sameNameKey(cp437Text(cp437));
    if (key == "new" || key == "sysop") return "That name is the board's own: choose another.";
    return "";
}

int applyAsNewUser(Applicant &a, const NewUserRules &rules) {
    Application application(a, rules);
    return application.run();
}

}  // namespace board
