// The journal's archiving and its promises to a board that works on many records at once:
// every entry listed exactly once with its verdict, whatever stops an
// archiving and wherever; ids that go on across archives; the journal's own
// owner, group and mode kept; a damaged line that hides nothing; an archive
// that cannot be read stopping only what needs it. Over the real program.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "board/journal/journal.h"
#include "tests/support/store_run.h"

namespace {

using board::StoreStatus;
using boardtest::entryWithoutItsWrite;
using boardtest::Ran;
using boardtest::readFile;
using boardtest::runBoard;
using boardtest::runShell;
using boardtest::Scratch;
using boardtest::StoreRun;
using boardtest::writeFile;

// What `journal --with-archives --json` lists: each id with its verdict.
struct Listed {
    // Kept in listing order with repeats, because the map below would fold an entry listed twice
    // into one.
    std::vector<uint64_t> ids;
    std::map<uint64_t, bool> reached;
    // What the program wrote to its error output, carried along to explain a failed comparison.
    std::string err;
};

// Reads the listing line by line and takes the id and verdict from each line that has both. The
// exit status is not looked at here; a listing that failed shows as missing ids.
Listed listAll(const Scratch &s, const std::string &users) {
    Ran r = runBoard(s, "journal --with-archives --json --users " + users);
    Listed l;
    l.err = r.err;
    // Static, so the expression is compiled once for the many listings of a test run.
    static const std::regex entry("\\{\"id\": (\\d+), .*\"reached\": (true|false)");
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, entry)) continue;
        const uint64_t id = std::stoull(m[1]);
        l.ids.push_back(id);
        l.reached[id] = m[2] == "true";
    }
    return l;
}

// Once each, in order, with the verdicts of `before`.
void expectSameListing(const Listed &now, const Listed &before, const std::string &what) {
    // Comparing the vectors checks order, gaps and repeats at once.
    EXPECT_EQ(now.ids, before.ids) << what << "\n" << now.err;
    EXPECT_EQ(now.reached, before.reached) << what;
}

// The names beside the journal that start with its own, as what follows it.
std::vector<std::string> besideJournal(const std::string &journal) {
    // The names are gathered before any is returned, so a caller may delete the files without
    // disturbing the directory scan. A folder that cannot be opened gives an empty list.
    std::vector<std::string> names;
    const std::string folder = journal.substr(0, journal.rfind('/'));
    const std::string base = journal.substr(journal.rfind('/') + 1);
    if (DIR *dir = opendir(folder.c_str())) {
        while (dirent *d = readdir(dir)) {
            const std::string name = d->d_name;
            // Leaves out the journal itself and keeps only the rest of the name, such as
            // ".archive-1", which callers append to the journal's path again.
            if (name.rfind(base, 0) == 0 && name != base) names.push_back(name.substr(base.size()));
        }
        closedir(dir);
    }
    return names;
}

void storeCity(StoreRun &s, int index, const std::string &city) {
    // The update gets both the record as loaded and the changed copy. Each call must end as
    // Written and adds one journal entry, which the id arithmetic of the tests relies on.
    UserRecord base = s.load(index), mine = base;
    setText(mine, field::city, city.c_str());
    ASSERT_EQ(s.store->update(index, base.bytes, mine.bytes).status, StoreStatus::Written);
}

TEST(JournalArchive, TwoArchiversBesideFourWritersLoseNoEntry) {
    StoreRun s(200);
    const std::string users = "--users " + s.users;
    // Writers and archivers are separate processes running the real program, so they meet only
    // through the files and their locks.
    std::vector<pid_t> children;
    for (int writer = 0; writer < 4; ++writer)
        if (pid_t p = fork(); p == 0) {
            // Its output apart from the others', its folder gone before the
            // child is (_exit runs no destructor).
            const int status = [&] {
                Scratch own;
                for (int k = 0; k < 30; ++k) {
                    const std::string city = "W" + std::to_string(writer) + "S" + std::to_string(k);
                    // Gives each writer its own users: writer 0 has 1 to 30, writer 1 has 41 to
                    // 70, writer 3 has 121 to 150. No writer can then fail because another changed
                    // the same record.
                    const std::string user = std::to_string(writer * 40 + k + 1);
                    Ran set = runBoard(own, "users set " + users + " --where user=" + user + " city=" + city);
                    // One failed store ends this child with status 1, which the parent finds when
                    // it waits.
                    if (set.status != 0) {
                        std::fprintf(stderr, "%s", set.err.c_str());
                        return 1;
                    }
                }
                return 0;
            }();
            _exit(status);
        } else {
            children.push_back(p);
        }
    // Each archiving moves every entry but the newest.
    for (int archiver = 0; archiver < 2; ++archiver)
        if (pid_t p = fork(); p == 0) {
            {
                Scratch own;
                // The result is ignored, since an archiving may find nothing to move at that
                // moment. What counts is the listing once all children are done.
                for (int k = 0; k < 12; ++k) runBoard(own, "journal " + users + " --archive-before 999999");
            }
            _exit(0);
        } else {
            children.push_back(p);
        }
    // The files are examined only after every child has ended, so the listing below cannot catch a
    // move halfway.
    for (pid_t p : children) {
        int status = 0;
        waitpid(p, &status, 0);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    const Listed all = listAll(s.scratch, s.users);
    // Four writers with 30 stores each make 120 entries. The set comparison that follows rules out
    // that a repeated one makes up for a lost one.
    EXPECT_EQ(all.ids.size(), 120u) << all.err;
    EXPECT_EQ(std::set<uint64_t>(all.ids.begin(), all.ids.end()).size(), all.ids.size());
    Ran json = runBoard(s.scratch, "journal --with-archives --json " + users);
    for (int writer = 0; writer < 4; ++writer)
        for (int k = 0; k < 30; ++k) {
            // The city stands in quotes inside a JSON string, so its quotes are escaped in the
            // output. Including the closing one keeps W0S1 from being found in W0S10.
            const std::string city = "\\\"W" + std::to_string(writer) + "S" + std::to_string(k) + "\\\"";
            EXPECT_NE(json.out.find(city), std::string::npos) << city;
        }
    EXPECT_EQ(runBoard(s.scratch, "check " + users).status, 0) << runBoard(s.scratch, "check " + users).out;
}

// Every state an archiving can be left in, made by hand (the table of its
// instants), then real archivings killed at random instants: each entry is
// listed once with the verdict it had, and the next store settles the move.
TEST(JournalArchive, AMoveStoppedAtAnyInstantListsEveryEntryOnce) {
    StoreRun s(60);
    entryWithoutItsWrite(s, 3, "Nowhere");  // not reached, before the cut
    // 25 rounds over 60 users give 1500 entries, ids 2 to 1501. With the unreached entry before
    // them and the one after, the total is 1502.
    for (int round = 0; round < 25; ++round)
        for (int i = 0; i < 60; ++i) storeCity(s, i, "C" + std::to_string(round) + "-" + std::to_string(i));
    entryWithoutItsWrite(s, 5, "Void");  // not reached, the newest
    const std::string journal = s.users + ".journal";
    const std::string full = readFile(journal);
    // Entries begin their line with the id. The search includes the newline before it and the + 1
    // steps past that, so head holds entries 1 to 749 and rest starts exactly at 750.
    const size_t cut = full.find("\n750 ") + 1;
    const Listed before = listAll(s.scratch, s.users);
    ASSERT_EQ(before.ids.size(), 1502u) << before.err;
    ASSERT_FALSE(before.reached.at(1));
    ASSERT_FALSE(before.reached.at(1502));
    const std::string archive = journal + ".archive-1", moving = journal + ".moving-1";
    struct Instant {
        const char *what;
        // Path and content of each file left by the stopped archiving.
        std::vector<std::pair<std::string, std::string>> files;  // beside the full journal
    };
    const std::string head = full.substr(0, cut), rest = full.substr(cut);
    const Instant instants[] = {
        {"the archive half written", {{archive + ".partial", head.substr(0, head.size() / 2)}}},
        {"the archive written", {{archive + ".partial", head}}},
        {"the shorter journal half written", {{archive + ".partial", head}, {moving, rest.substr(0, 100)}}},
        {"both written, before the instant", {{archive + ".partial", head}, {moving, rest}}},
        {"the archive in place, the journal not yet", {{archive, head}, {moving, rest}}},
        {"an older board's failed archiving", {{journal + ".new", head.substr(0, 99)}, {archive, ""}}},
    };
    for (const Instant &at : instants) {
        // Leftovers of the previous round go first and the full journal is put back, so each state
        // is built from the same start.
        for (const std::string &name : besideJournal(journal)) ::unlink((journal + name).c_str());
        writeFile(journal, full);
        for (const auto &[path, bytes] : at.files) writeFile(path, bytes);
        // Listing alone must already cope with the state, before any store has had a chance to
        // settle it.
        expectSameListing(listAll(s.scratch, s.users), before, at.what);
        // The next writer finishes the move or takes it back.
        s.open();
        // The user file is not put back between rounds. The instant's number, 0 to 5, makes the
        // city differ each time, so that there is a real change to write.
        storeCity(s, 7, std::string("Settled ") + std::to_string(&at - instants));
        // Only finished archives may remain beside the journal: a .partial, .moving or .new file
        // would mean that the move was neither completed nor undone.
        for (const std::string &name : besideJournal(journal))
            EXPECT_TRUE(name.rfind(".archive-", 0) == 0 && name.find(".partial") == std::string::npos)
                << at.what << ": " << name;
        Listed after = listAll(s.scratch, s.users);
        ASSERT_EQ(after.ids.size(), before.ids.size() + 1) << at.what;
        // Takes the entry just stored out again to compare with the listing from before. After the
        // pop 1502 ids are left, so the key to erase is 1503.
        after.ids.pop_back();
        after.reached.erase(after.ids.size() + 1);
        expectSameListing(after, before, at.what);
    }
    // Kills at random instants of a real archiving.
    std::mt19937 random(2026);
    for (int seed = 0; seed < 12; ++seed) {
        for (const std::string &name : besideJournal(journal)) ::unlink((journal + name).c_str());
        writeFile(journal, full);
        pid_t p = fork();
        if (p == 0) {
            // The board replaces the child directly, with no shell between, so the SIGKILL below
            // reaches the archiving itself.
            execl(BOARD_PROGRAM, BOARD_PROGRAM, "journal", "--users", s.users.c_str(), "--archive-before", "750",
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        // Waits 0 to 5999 microseconds, so a kill may come before the move, during it or after its
        // end. Each outcome must give the same listing, which is why the exit status is not
        // checked.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 6000));
        ::kill(p, SIGKILL);
        // The child must be gone before the files are listed, or it could still be changing them.
        waitpid(p, nullptr, 0);
        expectSameListing(listAll(s.scratch, s.users), before, "a kill " + std::to_string(seed));
    }
}

TEST(JournalArchive, IdsGoOnAndTheFilesKeepTheJournalsOwnerGroupAndMode) {
    StoreRun s(8);
    const std::string users = "--users " + s.users, journal = s.users + ".journal";
    for (const char *city : {"Aa", "Bb", "Cc"}) storeCity(s, 1, city);
    ::chmod(journal.c_str(), 0640);
    // Entries 1, 2 and 3 all lie before 4, yet only two move. The newest stays in the journal, and
    // the next id is taken from it.
    Ran moved = runBoard(s.scratch, "journal " + users + " --archive-before 4");
    EXPECT_EQ(moved.out, "moved 2 entries before 4 into " + journal + ".archive-1; 1 stays in the journal\n")
        << moved.err;
    Ran nothing = runBoard(s.scratch, "journal " + users + " --archive-before 4");
    EXPECT_NE(nothing.out.find("moved nothing"), std::string::npos) << nothing.out;
    // Even with every archive gone the next id follows the newest.
    ::unlink((journal + ".archive-1").c_str());
    // The store is opened afresh after the files were changed from outside.
    s.open();
    storeCity(s, 1, "Dd");
    storeCity(s, 1, "Ee");
    // Entry 3 stayed behind, so the two stores got 4 and 5 although the archive with 1 and 2 is
    // gone.
    EXPECT_EQ(board::Journal(journal).read().entries.back().id, 5u);
    EXPECT_EQ(runBoard(s.scratch, "journal " + users + " --archive-before 9").status, 0);
    auto expectLikeTheJournal = [&](const std::string &path, uid_t uid, gid_t gid) {
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
        // The mask drops the file type and compares only the mode bits, including set-user-id and
        // its like.
        EXPECT_EQ(st.st_mode & 07777, 0640u) << path;
        EXPECT_EQ(st.st_uid, uid) << path;
        EXPECT_EQ(st.st_gid, gid) << path;
    };
    for (const std::string &path : {journal, journal + ".archive-1"}) expectLikeTheJournal(path, geteuid(), getegid());
    // Giving files to another user needs root, so this part runs only there.
    if (geteuid() == 0) {
        // Root archives the journal of the board's own user, and leaves it theirs.
        ASSERT_EQ(runShell(s.scratch, "chown 65534:65534 " + s.users + " " + journal + "*").status, 0);
        Ran stored = runBoard(s.scratch, "users set " + users + " --where user=2 city=Ff");
        ASSERT_EQ(stored.status, 0) << stored.err;
        Ran asRoot = runBoard(s.scratch, "journal " + users + " --archive-before 99");
        EXPECT_EQ(asRoot.status, 0) << asRoot.err;
        // The first archive exists again from the archiving above, so this one gets number 2. Both
        // files must belong to the board's user although root's process wrote them.
        for (const std::string &path : {journal, journal + ".archive-2"}) expectLikeTheJournal(path, 65534, 65534);
        ASSERT_EQ(runShell(s.scratch, "chown 0:0 " + s.users + " " + journal + "*").status, 0);
    }
    // A journal named through a link: archived where it points; the link stays.
    s.open();
    storeCity(s, 1, "Gg");
    Scratch elsewhere;
    // The journal moves to another folder and a link to it takes its place under a different name,
    // so the two possible places for an archive can be told apart.
    ASSERT_EQ(runShell(s.scratch,
                       "mv " + journal + " " + elsewhere.path("j") + " && ln -s " + elsewhere.path("j") + " " +
                           s.scratch.path("link"))
                  .status,
              0);
    Ran linked =
        runBoard(s.scratch, "journal " + users + " --journal " + s.scratch.path("link") + " --archive-before 99");
    EXPECT_EQ(linked.status, 0) << linked.err;
    struct stat l {};
    // lstat looks at the link itself: a journal replaced by renaming over the given name would
    // have turned it into a regular file. The stat below finds the archive beside the target.
    EXPECT_EQ(::lstat(s.scratch.path("link").c_str(), &l), 0);
    EXPECT_TRUE(S_ISLNK(l.st_mode));
    EXPECT_EQ(::stat(elsewhere.path("j.archive-1").c_str(), &l), 0);
}

TEST(JournalLines, ALineOver16MbHidesNothingAndMovesAsItIs) {
    StoreRun s(8);
    const std::string users = "--users " + s.users, journal = s.users + ".journal";
    for (const char *city : {"Aa", "Bb", "Cc"}) storeCity(s, 1, city);
    // 17 << 20 is 17,825,792 bytes, just over the 16 MB limit. The line is put after entry 3, so
    // the stores that follow stand behind it.
    writeFile(journal, readFile(journal) + std::string(17 << 20, 'x') + "\n");
    s.open();
    for (const char *city : {"Dd", "Ee", "Ff"}) storeCity(s, 2, city);
    Ran listed = runBoard(s.scratch, "journal " + users);
    // Entry 6 comes after the long line, so seeing it proves that reading went on past the damage.
    EXPECT_NE(listed.out.find("\n6 "), std::string::npos) << listed.out;
    EXPECT_NE(listed.err.find("a line of over 16 MB at byte"), std::string::npos) << listed.err;
    EXPECT_EQ(runBoard(s.scratch, "undo " + users + " 6").status, 0);
    // Moves entries 1 to 5 together with the long line between 3 and 4. The undo before it added
    // entry 7, which stays in the journal with 6.
    EXPECT_EQ(runBoard(s.scratch, "journal " + users + " --archive-before 6").status, 0);
    // An archive larger than the line itself shows that it was carried over whole and not cut or
    // dropped.
    EXPECT_GT(readFile(journal + ".archive-1").size(), size_t{17} << 20);
    const Listed all = listAll(s.scratch, s.users);
    EXPECT_EQ(all.ids, (std::vector<uint64_t>{1, 2, 3, 4, 5, 6, 7}));
    Ran check = runBoard(s.scratch, "check " + users);
    // The long line is now in the archive, and the check still reports it there and ends with
    // status 1.
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.out.find("archive-1: a line of over 16 MB"), std::string::npos) << check.out;
}

TEST(JournalArchive, AnArchiveThatCannotBeReadStopsOnlyWhatNeedsIt) {
    StoreRun s(8);
    const std::string users = "--users " + s.users, journal = s.users + ".journal";
    storeCity(s, 1, "Aa");
    // Opening a FIFO for reading waits for a writer, so a board that opened it like a file would
    // hang here. The second archive is a link, whose target must not be read as one.
    ASSERT_EQ(::mkfifo((journal + ".archive-1").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/etc/passwd", (journal + ".archive-2").c_str()), 0);
    // Entry 1 is in the journal itself, so its undo must succeed without the archives.
    Ran live = runBoard(s.scratch, "undo " + users + " 1");
    EXPECT_EQ(live.status, 0) << live.err;
    // No entry 99 is in the journal, so the search has to go on to the archives, and both refusals
    // must be named in the error.
    Ran archived = runBoard(s.scratch, "undo " + users + " 99");
    EXPECT_EQ(archived.status, 1);
    EXPECT_NE(archived.err.find("archive-1: refused as the journal archive: it is not a regular file"),
              std::string::npos)
        << archived.err;
    EXPECT_NE(archived.err.find("archive-2: refused as the journal archive: it is a symbolic link"), std::string::npos);
    EXPECT_EQ(runBoard(s.scratch, "journal --with-archives " + users).status, 1);
    // A journal that is no file is refused as such, with no advice on its mode.
    ::unlink((journal + ".archive-1").c_str());
    ::unlink((journal + ".archive-2").c_str());
    ::rename(journal.c_str(), (journal + "-kept").c_str());
    // The umask may take bits from the mode given here, so the chmod after it sets 0666 for
    // certain. Other users then have access, which is the condition under which advice on the mode
    // could appear; the last check requires that it does not.
    ASSERT_EQ(::mkfifo(journal.c_str(), 0666), 0);
    ::chmod(journal.c_str(), 0666);
    Ran check = runBoard(s.scratch, "check " + users);
    EXPECT_NE(check.status, 0);
    EXPECT_NE(check.err.find("board check: " + journal + ": refused as the journal: it is not a regular file\n"),
              std::string::npos)
        << check.err;
    EXPECT_EQ(check.err.find("chmod o-rwx " + journal), std::string::npos) << check.err;
}

}  // namespace
