// The users at any moment: rebuilt from the file and the journal (as-of),
// and taken back to it (undo --since), over the real board program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <random>
#include <thread>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "board/base/local_stamp.h"
#include "board/journal/journal.h"
#include "board/store/demo_users.h"
#include "board/store/user_store.h"
#include "board/store/whole_copy.h"
#include "board/users/moment_words.h"
#include "record/user_record.h"
#include "tests/support/scratch.h"
#include "tests/support/store_run.h"

namespace {

using board::StoreStatus;
using boardtest::Ran;
using boardtest::readFile;
using boardtest::runBoard;
using boardtest::StoreRun;
using boardtest::writeFile;

// The journal with each entry passed through `edit` (its time, who made
// it), every line's checksum made anew: a history written in an instant
// made to look as if it took hours.
void rewriteJournal(const std::string &path, const std::function<void(board::JournalEntry &)> &edit) {
    const std::string text = readFile(path);
    std::string out;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        board::JournalEntry e;
        EXPECT_TRUE(board::parseJournalLine(std::string_view(text).substr(at, end - at), e));
        edit(e);
        out += board::journalLine(e);
        at = end + 1;
    }
    writeFile(path, out);
}

uint64_t lastId(const std::string &users) {
    const auto entries = board::Journal(users + ".journal").read().entries;
    return entries.empty() ? 0 : entries.back().id;
}

std::string minuteText(int64_t t) { return board::localStamp(t, "%Y-%m-%d %H:%M"); }

// Steps of a history, each a board command (or a hand-made entry) stamped
// `hoursAgo` and made by `who`; the export after each.
struct History {
    StoreRun s{6};
    std::string users = "--users " + s.users;
    int64_t now = static_cast<int64_t>(std::time(nullptr));
    std::map<uint64_t, std::pair<int64_t, std::string>> stamps;  // last id of a step -> (time, who)
    std::vector<std::string> exports;

    std::string exported(const std::string &more = "") {
        Ran r = runBoard(s.scratch, "users export --format csv --with-secrets " + users + " " + more);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
    void step(double hoursAgo, const std::string &who, const std::function<void()> &what) {
        what();
        stamps[lastId(s.users)] = {now - static_cast<int64_t>(hoursAgo * 3600), who};
        exports.push_back(exported());
    }
    void run(const std::string &args) {
        Ran r = runBoard(s.scratch, args + " " + users);
        ASSERT_EQ(r.status, 0) << args << ": " << r.err;
    }
    // Every entry up to a step's last id takes that step's time and actor.
    void age() {
        rewriteJournal(s.users + ".journal", [&](board::JournalEntry &e) {
            const auto &[time, who] = stamps.lower_bound(e.id)->second;
            e.time = time;
            if (!who.empty()) e.who = who;
        });
    }
};

TEST(History, TheUsersAtAnyMomentAreTheFileAsItWasThenByteForByte) {
    History h;
    const std::string before = h.exported();
    h.step(5.5, "", [&] { h.run("users set --where user=2 city=Alpha"); });
    h.step(4.5, "", [&] { h.run("users set --where user=2 city=Beta level=5"); });
    boardtest::writeFile(h.s.scratch.path("new.csv"), "name,city\nNia New,Oslo\nOla Other,Rome\n");
    h.step(3.5, "", [&] { h.run("users import " + h.s.scratch.path("new.csv")); });
    // A board killed between its entry and its write: nothing to take back.
    h.step(2.5, "", [&] { boardtest::entryWithoutItsWrite(h.s, 3, "Never"); });
    h.step(1.5, "", [&] { h.run("users set --where user=3 alias=Gamma"); });
    h.age();

    // Half an hour after each step, the file as that step left it.
    const double stepsAgo[] = {5.5, 4.5, 3.5, 2.5, 1.5};
    for (size_t k = 0; k < 5; ++k) {
        const std::string at = minuteText(h.now - static_cast<int64_t>((stepsAgo[k] - 0.5) * 3600));
        EXPECT_EQ(h.exported("--as-of '" + at + "'"), h.exports[k]) << "as of " << at;
    }
    EXPECT_EQ(h.exported("--as-of 5h"), h.exports[0]);
    EXPECT_EQ(h.exported("--as-of 1h"), h.exports[4]);
    EXPECT_EQ(h.exports[4], h.exported());

    // The users who differ, then -> now; the entry that never reached the
    // file is not among them.
    // (Moments to the minute, as a sysop types them: the same for the board as here.)
    std::string why;
    const std::string fiveHours = minuteText(h.now - 5 * 3600), sixHours = minuteText(h.now - 6 * 3600);
    Ran diff = runBoard(h.s.scratch, "journal --as-of '" + fiveHours + "' " + h.users);
    ASSERT_EQ(diff.status, 0) << diff.err;
    const int64_t first = h.now - 5 * 3600 - 1800;
    EXPECT_EQ(diff.out.substr(0, diff.out.find('\n')),
              "as of " + board::momentText(*board::momentWord(fiveHours, h.now, why)) + ": 5 entries since; " +
                  "the journal reaches back to " + board::momentText(first));
    for (const char *line :
         {"\nuser 2: level: ", "; city: \"Alpha\" -> \"Beta\"\n", "\nuser 3: alias: \"", "\" -> \"Gamma\"\n",
          "\nuser 7: added since, name: \"Nia New\"\n", "\nuser 8: added since, name: \"Ola Other\"\n",
          "\n4 users differ from now (then -> now)\n"})
        EXPECT_NE(diff.out.find(line), std::string::npos) << line << " in " << diff.out;
    EXPECT_EQ(diff.out.find("user 4"), std::string::npos) << diff.out;
    Ran one = runBoard(h.s.scratch, "journal --as-of 5h --record 3 " + h.users);
    EXPECT_EQ(one.out.substr(one.out.find('\n') + 1, 12), "user 3: alia") << one.out;

    // Before the journal reaches, or a time that is none: refused, nothing made.
    const struct {
        std::string args, err;
    } refused[] = {
        {"users list --as-of '" + sixHours + "'",
         "board users: the journal reaches back to " + board::momentText(first) + ", not to " +
             board::momentText(*board::momentWord(sixHours, h.now, why)) +
             ": what the users were before it is not known\n"},
        {"journal --as-of yesterday",
         "board journal: --as-of takes YYYY-MM-DD, YYYY-MM-DD HH:MM (local time), today, today-Nd or Nh (hours "
         "ago), not \"yesterday\"\n"},
        {"users set --where user=1 city=X --as-of 1h", "board users set: --as-of is for list, show and export\n"},
        {"journal --as-of 2026-02-30", "board journal: --as-of takes a date in the calendar, not \"2026-02-30\"\n"},
    };
    const std::string file = readFile(h.s.users);
    for (const auto &r : refused) {
        Ran ran = runBoard(h.s.scratch, r.args + " " + h.users);
        EXPECT_EQ(ran.status, 2) << r.args;
        EXPECT_EQ(ran.err, r.err) << r.args;
    }
    EXPECT_EQ(readFile(h.s.users), file);
    EXPECT_NE(before, h.exports[0]);
}

TEST(History, UndoSinceTakesOneActorsChangesBackAsAnOperationThatIsItselfUndone) {
    History h;
    const std::string original = readFile(h.s.users);
    h.step(3, "Marco Okafor (admin)", [&] { h.run("users set --where user=2 city=Alpha"); });
    h.step(2, "", [&] { h.run("users set --where user=3 city=Beta"); });
    h.step(1.5, "Marco Okafor", [&] {
        h.run("users set --where user=3 level=7");
        h.run("users set --where user=4 city=Delta");
    });
    h.step(1, "", [&] { h.run("users set --where user=4 city=Echo"); });
    h.age();
    const std::string last = readFile(h.s.users);

    // What it would do, field by field; Marco's city of user 4 has been
    // changed again since, and is left.
    Ran dry = runBoard(h.s.scratch, "undo --since 4h --by 'marco okafor' --dry-run " + h.users);
    ASSERT_EQ(dry.status, 0) << dry.err;
    const std::string origCity2 = rawText(boardtest::recordFromBytes(boardtest::recordOf(original, 1)), field::city);
    const int origLevel3 = readField(boardtest::recordFromBytes(boardtest::recordOf(original, 2)), field::level);
    EXPECT_EQ(dry.out,
              "entry 4, user 4: left: entry 4 not undone: city has changed again since (--force puts it "
              "back anyway)\n"
              "entry 3, user 3: would put back level: 7 -> " +
                  std::to_string(origLevel3) +
                  "\n"
                  "entry 1, user 2: would put back city: \"Alpha\" -> \"" +
                  origCity2 +
                  "\"\n"
                  "2 of 3 entries would be undone (dry run: nothing written)\n");
    EXPECT_EQ(readFile(h.s.users), last);
    Ran mine = runBoard(h.s.scratch, "undo --since 4h --user 3 --dry-run " + h.users);
    EXPECT_EQ(mine.out.find("user 2"), std::string::npos) << mine.out;
    EXPECT_NE(mine.out.find("entry 2, user 3: would put back city: \"Beta\" -> "), std::string::npos) << mine.out;

    // Done: one of three left (exit 1), the rest back as they were.
    Ran undo = runBoard(h.s.scratch, "undo --since 4h --by 'Marco Okafor' " + h.users);
    EXPECT_EQ(undo.status, 1) << undo.out << undo.err;
    const std::string undone = readFile(h.s.users);
    EXPECT_EQ(boardtest::recordOf(undone, 1), boardtest::recordOf(original, 1));
    EXPECT_EQ(boardtest::recordOf(undone, 3), boardtest::recordOf(last, 3));
    const size_t op = undo.out.find("operation ");
    ASSERT_NE(op, std::string::npos) << undo.out;
    const std::string id = undo.out.substr(op + 10, undo.out.find(' ', op + 10) - op - 10);
    EXPECT_EQ(runBoard(h.s.scratch, "undo --operation " + id + " " + h.users).status, 0);
    EXPECT_EQ(readFile(h.s.users), last);

    // Everything since, the undos among it: the file as it was, byte for byte.
    Ran all = runBoard(h.s.scratch, "undo --since 4h " + h.users);
    EXPECT_EQ(all.status, 0) << all.out << all.err;
    EXPECT_EQ(readFile(h.s.users), original);
    EXPECT_EQ(runBoard(h.s.scratch, "undo --since 1h --by nobody " + h.users).out,
              "no change since 1h of those asked for: nothing to undo\n");
    Ran wrong = runBoard(h.s.scratch, "undo --by x " + h.users);
    EXPECT_EQ(wrong.status, 2);
    EXPECT_EQ(wrong.err, "board undo: --user, --by and --dry-run go with --since\n");
}

// The file as of entry `last`: the first bytes with the after bytes of every
// entry up to it laid on, in order (the writers here never fail a write).
std::string replayed(std::string bytes, const std::vector<board::JournalEntry> &entries, uint64_t last) {
    for (const board::JournalEntry &e : entries) {
        if (e.id > last || e.index < 0) continue;
        const size_t at = static_cast<size_t>(e.index) * 1024;
        for (const board::JournalChange &c : e.changes) {
            if (bytes.size() < at + c.offset + c.after.size()) bytes.resize(at + c.offset + c.after.size());
            bytes.replace(at + c.offset, c.after.size(), c.after);
        }
    }
    return bytes;
}

// Eight writers storing and adding all along, a board in a process of its own
// on each of them.
struct Writers {
    std::string users;
    std::atomic<bool> stop{false};
    std::atomic<long> stores{0};
    std::vector<std::thread> threads;
    explicit Writers(const std::string &path) : users(path) {
        for (int w = 0; w < 8; ++w)
            threads.emplace_back([this, w] {
                board::UserFile file(users, 1024);
                board::Journal journal(users + ".journal");
                board::UserStore store(file, journal, nullptr, board::Actor{"writer " + std::to_string(w), w + 1});
                std::mt19937 random(static_cast<unsigned>(w));
                for (long n = 0; !stop; ++n) {
                    UserRecord base{}, mine{};
                    const int index = static_cast<int>(random() % static_cast<unsigned>(file.count()));
                    if (!store.load(index, base.bytes)) continue;
                    mine = base;
                    setText(mine, field::city, ("w" + std::to_string(w) + "-" + std::to_string(n)).c_str());
                    const bool adds = w == 0 && n % 25 == 0;
                    const auto r = adds ? store.add(mine.bytes) : store.update(index, base.bytes, mine.bytes);
                    EXPECT_TRUE(r.status == StoreStatus::Written || r.status == StoreStatus::Added) << r.problem;
                    ++stores;
                }
            });
    }
    void end() {
        stop = true;
        for (std::thread &t : threads) t.join();
        threads.clear();
    }
    ~Writers() {
        if (!threads.empty()) end();
    }
};

// A journal long enough to be read in stretches at once: 60,000 stores a
// second apart, a month ago, the file as they left it; one line after the
// moment damaged (its checksum), the first after it to change its user's
// city. Beside writers storing and adding all along, the users as of the
// moment are the file as it was then, but for that city: the damaged line
// is passed over, and the next line's before (what the damaged entry left)
// is taken in its place.
TEST(History, TheUsersAsOfAMomentOverALongJournalBesideWritersAndPastADamagedLine) {
    constexpr int kUsers = 400, kEntries = 60000;
    StoreRun s(kUsers);
    s.store.reset();
    const int64_t start = static_cast<int64_t>(std::time(nullptr)) - 30 * 86400;
    const std::string momentText = minuteText(start + kEntries / 3);
    std::string why;
    const int64_t moment = *board::momentWord(momentText, start + kEntries, why);
    std::string bytes = readFile(s.users), then, lines;
    std::mt19937 random(7);
    int damagedIndex = -1;
    std::string damagedAfter;
    for (int k = 1; k <= kEntries; ++k) {
        if (start + k == moment + 1) then = bytes;
        board::JournalEntry e;
        e.id = static_cast<uint64_t>(k);
        e.time = start + k;
        e.pid = 1;
        e.kind = "store";
        e.index = static_cast<int32_t>(random() % kUsers);
        e.who = "command line";
        char *city = bytes.data() + static_cast<size_t>(e.index) * 1024 + field::city.offset;
        const std::string before(city, field::city.size);
        std::memset(city, 0, field::city.size);
        const std::string text = "city " + std::to_string(k);
        std::memcpy(city, text.data(), text.size());
        e.changes.push_back({static_cast<uint32_t>(field::city.offset), before, std::string(city, field::city.size)});
        std::string line = board::journalLine(e);
        if (start + k == moment + 1) {
            damagedIndex = e.index;
            damagedAfter = text;
            line[line.size() - 2] = line[line.size() - 2] == '0' ? '1' : '0';
        }
        lines += line;
    }
    ASSERT_GT(lines.size(), size_t{8} << 20);
    writeFile(s.users, bytes);
    writeFile(s.users + ".journal", lines);
    ASSERT_GE(damagedIndex, 0);
    char *city = then.data() + static_cast<size_t>(damagedIndex) * 1024 + field::city.offset;
    std::memset(city, 0, field::city.size);
    std::memcpy(city, damagedAfter.data(), damagedAfter.size());
    writeFile(s.scratch.path("then.dat"), then);
    const Ran expected =
        runBoard(s.scratch, "users export --format csv --with-secrets --users " + s.scratch.path("then.dat"));
    ASSERT_EQ(expected.status, 0) << expected.err;

    Writers writers(s.users);
    for (int k = 0; k < 3; ++k) {
        const long before = writers.stores;
        while (writers.stores < before + 20) std::this_thread::yield();
        Ran r = runBoard(s.scratch,
                         "users export --format csv --with-secrets --as-of '" + momentText + "' --users " + s.users);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, expected.out) << "beside writers, round " << k;
        EXPECT_NE(r.err.find(" is damaged and ignored"), std::string::npos) << r.err;
    }
    writers.end();
    Ran diff = runBoard(
        s.scratch,
        "journal --as-of '" + momentText + "' --record " + std::to_string(damagedIndex + 1) + " --users " + s.users);
    EXPECT_NE(diff.out.find("user " + std::to_string(damagedIndex + 1) + ": city: \"" + damagedAfter + "\" -> "),
              std::string::npos)
        << diff.out;
}

// Stores before the last instant, records added and changed, some of them
// read torn by the copy: the copy is the file as of the last.
TEST(History, ACopyIsTheFileAsOfItsEntryWhateverIsStoredWhileItCopies) {
    StoreRun s(600);
    const std::string first = readFile(s.users), copyPath = s.scratch.path("copy");
    const int out = ::open(copyPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    int stored = 0;
    const board::WholeCopy copy = board::copyWhole(*s.file, *s.journal, out, [&] {
        for (int k = 0; k < 300; ++k) {
            UserRecord base = s.load(k * 13 % 600), mine = base;
            setText(mine, field::city, ("meanwhile " + std::to_string(k)).c_str());
            const auto r =
                k % 10 == 0 ? s.store->add(mine.bytes) : s.store->update(k * 13 % 600, base.bytes, mine.bytes);
            stored += r.status == StoreStatus::Written || r.status == StoreStatus::Added;
        }
    });
    ::close(out);
    EXPECT_EQ(stored, 300);
    EXPECT_EQ(copy.records, 630);
    EXPECT_EQ(copy.readAgain, 300u);
    const auto entries = board::Journal(s.users + ".journal").read().entries;
    EXPECT_EQ(copy.entry, entries.back().id);
    EXPECT_EQ(readFile(copyPath), replayed(first, entries, copy.entry));
    EXPECT_EQ(readFile(copyPath), readFile(s.users));
}

TEST(History, ABackupUnderWritersIsTheFileAsOfItsEntryAndARestoreIsUndone) {
    StoreRun s(300);
    const std::string first = readFile(s.users), users = "--users " + s.users;
    Writers writers(s.users);
    struct Taken {
        std::string dir;
        uint64_t entry;
    };
    std::vector<Taken> taken;
    for (int k = 0; k < 3; ++k) {
        const long before = writers.stores;
        while (writers.stores < before + 200) std::this_thread::yield();
        const std::string dir = s.scratch.path("backup-" + std::to_string(k));
        Ran r = runBoard(s.scratch, "backup --to " + dir + " " + users);
        ASSERT_EQ(r.status, 0) << r.err;
        const size_t at = r.out.find("as of journal entry ");
        ASSERT_NE(at, std::string::npos) << r.out;
        taken.push_back({dir, std::stoull(r.out.substr(at + 20))});
    }
    writers.end();
    ASSERT_GT(writers.stores, 600);
    const auto entries = board::Journal(s.users + ".journal").read().entries;
    for (const Taken &t : taken) {
        SCOPED_TRACE(t.dir);
        EXPECT_EQ(readFile(t.dir + "/users.dat"), replayed(first, entries, t.entry));
        EXPECT_EQ(board::Journal(t.dir + "/users.dat.journal").read().entries.back().id, t.entry);
        struct stat st {};
        ASSERT_EQ(::stat(t.dir.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        Ran check = runBoard(s.scratch, "check --users " + t.dir + "/users.dat");
        EXPECT_EQ(check.status, 0) << check.out << check.err;
    }

    // Back to the first backup: its users as they were, those added since
    // kept; then the restore undone, the file as it was before it.
    UserRecord newcomer = s.load(0);  // added since, whatever the writers managed
    setText(newcomer, field::name, "Late Comer");
    ASSERT_EQ(s.store->add(newcomer.bytes).status, StoreStatus::Added);
    const std::string before = readFile(s.users), saved = readFile(taken[0].dir + "/users.dat");
    ASSERT_GT(before.size(), saved.size());
    Ran restore = runBoard(s.scratch, "restore --from " + taken[0].dir + " " + users);
    ASSERT_EQ(restore.status, 0) << restore.err;
    const std::string restored = readFile(s.users);
    EXPECT_EQ(restored.substr(0, saved.size()), saved);
    EXPECT_EQ(restored.substr(saved.size()), before.substr(saved.size()));
    EXPECT_NE(restore.out.find(" added since the backup, kept\n"), std::string::npos) << restore.out;
    const size_t op = restore.out.find("operation ");
    ASSERT_NE(op, std::string::npos) << restore.out;
    Ran undo =
        runBoard(s.scratch,
                 "undo --operation " + restore.out.substr(op + 10, restore.out.find(';', op) - op - 10) + " " + users);
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(readFile(s.users), before);

    // Refused: a backup of another record size, one with a damaged journal,
    // a folder with none, a folder made already.
    const std::string odd = s.scratch.path("odd"), damaged = s.scratch.path("damaged");
    ASSERT_EQ(::mkdir(odd.c_str(), 0700), 0);
    writeFile(odd + "/users.dat", board::makeDemoUsers(5, 1000));
    ASSERT_EQ(runBoard(s.scratch, "backup --to " + damaged + " " + users).status, 0);
    writeFile(damaged + "/users.dat.journal", readFile(damaged + "/users.dat.journal") + "12 x y\n");
    const struct {
        std::string args, err;
    } refused[] = {
        {"restore --from " + odd, "board restore: the backup is refused: "},
        {"restore --from " + damaged, "board restore: the backup is refused: " + damaged + "/users.dat.journal: "},
        {"restore --from " + s.scratch.path("none"),
         "board restore: " + s.scratch.path("none") + " holds no users.dat"},
        {"backup --to " + damaged, "board backup: cannot make " + damaged + ": it is there already"},
    };
    const std::string file = readFile(s.users);
    for (const auto &r : refused) {
        Ran ran = runBoard(s.scratch, r.args + " " + users);
        EXPECT_EQ(ran.status, 2) << r.args << ": " << ran.err;
        EXPECT_EQ(ran.err.substr(0, r.err.size()), r.err) << ran.err;
    }
    EXPECT_EQ(readFile(s.users), file);
}

}  // namespace
