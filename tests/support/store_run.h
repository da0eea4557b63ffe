// A scratch user file of demo users with its journal and a store on it, a
// record held as another board would hold it, and the real board program
// run on it: for the store's tests and the commands' tests.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "board/store/demo_users.h"
#include "board/journal/journal.h"
#include "board/store/user_store.h"
#include "record/user_record.h"
#include "tests/support/scratch.h"

namespace boardtest {

// A user file of demo users with its journal and a store on it.
struct StoreRun {
    Scratch scratch;
    std::string users = scratch.path("users.dat");
    std::unique_ptr<board::UserFile> file;
    std::unique_ptr<board::EventLog> log;
    std::unique_ptr<board::Journal> journal;
    std::unique_ptr<board::UserStore> store;
    explicit StoreRun(int count = 8, const std::string &logPath = "") {
        writeFile(users, board::makeDemoUsers(count, 1024));
        open(logPath);
    }
    void open(const std::string &logPath = "") {
        store.reset();
        journal.reset();
        file = std::make_unique<board::UserFile>(users, 1024);
        log = std::make_unique<board::EventLog>(logPath.empty() ? scratch.path("board.log") : logPath);
        journal = std::make_unique<board::Journal>(users + ".journal");
        store = std::make_unique<board::UserStore>(*file, *journal, log.get(), board::Actor{"Tess Tester", 0});
    }
    UserRecord load(int index) {
        UserRecord r{};
        EXPECT_TRUE(store->load(index, r.bytes));
        return r;
    }
    std::string logText() { return readFile(scratch.path("board.log")); }
};

// A board killed after its entry's sync but before its record's write: the
// entry (the city of record `index` made `city`) is in the journal, the
// change is not in the file. The entry's id.
inline uint64_t entryWithoutItsWrite(StoreRun &s, int index, const char *city, int node = 0) {
    UserRecord now = s.load(index), mine = now;
    setText(mine, field::city, city);
    board::JournalEntry e;
    e.kind = "store";
    e.index = index;
    e.who = "killed";
    e.node = node;
    e.changes.push_back({static_cast<uint32_t>(field::city.offset),
                         std::string(reinterpret_cast<char *>(now.bytes) + field::city.offset, field::city.size),
                         std::string(reinterpret_cast<char *>(mine.bytes) + field::city.offset, field::city.size)});
    return s.journal->begin()->write(e);
}

// Another board holding record `index` for writing, until the returned
// descriptor is closed (-1 if the lock could not be had).
inline int holdRecord(const std::string &users, int index) {
    int fd = ::open(users.c_str(), O_RDWR);
    struct flock l {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    l.l_start = static_cast<off_t>(index) * 1024;
    l.l_len = 1024;
    if (fd >= 0 && fcntl(fd, F_OFD_SETLK, &l) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// A board program fed its keys through a pipe, a few at a time.
struct Fed {
    FILE *in;
    explicit Fed(const std::string &command) : in(popen(command.c_str(), "w")) {}
    void type(const std::string &keys, int gapMs) {
        for (char c : keys) {
            fputc(c, in);
            fflush(in);
            std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
        }
    }
    int end() { return pclose(in); }
};

struct Ran {
    int status;
    std::string out, err;
};
// Runs the board program with `args`, `keys` on its standard input.
inline Ran runBoard(const Scratch &s, const std::string &args, const std::string &keys = "") {
    std::string command =
        "printf '" + keys + "' | " + BOARD_PROGRAM + " " + args + " >" + s.path("out") + " 2>" + s.path("err");
    int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(s.path("out")), readFile(s.path("err"))};
}

// Runs a shell command line, nothing on its standard input.
inline Ran runShell(const Scratch &s, const std::string &command) {
    int status = std::system(("(" + command + ") >" + s.path("out") + " 2>" + s.path("err") + " </dev/null").c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(s.path("out")), readFile(s.path("err"))};
}

}  // namespace boardtest
