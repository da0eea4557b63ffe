// The sysop's user tools: the filter language, list, export and import,
// set, purge and dupes, and that every change is journaled and undone.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "board/commands/commands.h"
#include "board/store/demo_users.h"
#include "board/users/export_pipeline.h"
#include "board/base/file_io.h"
#include "board/journal/journal.h"
#include "board/users/user_filter.h"
#include "board/users/user_values.h"
#include "record/user_record.h"
#include "tests/support/scratch.h"

namespace {

using boardtest::readFile;
using boardtest::recordOf;
using boardtest::Scratch;
using boardtest::writeFile;

// Size in bytes of one user record in the file. User n starts at byte (n - 1) * kSize, so user 5
// is index 4 and starts at 4096; the size checks further down, such as 7u * kSize, count records
// this way.
constexpr int kSize = 1024;

UserRecord fromBytes(const std::string &bytes) { return boardtest::recordFromBytes(bytes); }

// Six users with known values; the rest of each record is the demo's.
std::string fixture() {
    // The demo records supply whole, plausible records, and the loop below replaces the fields
    // these tests look at. Anything not set there, such as the comment, the credit or the gender,
    // keeps the demo's value, so a test that depends on one of those has to set it first.
    std::string bytes = board::makeDemoUsers(6, kSize);
    // The dates are given as day, month, year: {15, 1, 96} is 15 January 1996. In two of the rows
    // the date given here is not used, because the loop puts today's date in its place.
    struct Person {
        const char *name, *alias, *city, *phone;
        uint16_t level;
        uint32_t settings;
        PackedDate last;
        uint32_t flags;
    };
    // The tests below depend on these exact values and on the order, since a row's index plus one
    // is its user number. Users 2 and 3 share a name but for case and a hyphen, users 5 and 6
    // share an alias but for case, and user 4 is deleted and has user 2's phone digits. Changing a
    // level, city, flag or setting here alters the expected results of many tests.
    const Person people[] = {
        {"Sam Sysop",
         "Sysop",
         "Lyon",
         "555-1000",
         255,
         settingsBit::ansi | settingsBit::dontKill,
         {1, 12, 26},
         0xFFFFFFFF},
        {"Ann Smith", "Annie", "Paris", "555-2000", 10, settingsBit::ansi, {15, 1, 96}, flagMask(1)},
        {"ANN-SMITH", "Twin", "Lyon", "555-3000", 20, settingsBit::ansi | settingsBit::dontKill, {2, 2, 96}, 0},
        {"Bob Jones", "Bobby", "Bern", "(555) 2000", 5, settingsBit::deleted, {0, 0, 0}, flagMask(26)},
        {"Carol Wu",
         "C\x82"
         "cile",  // CP437, as records hold it: Cécile
         "Lyon",
         "555-4000",
         50,
         settingsBit::ansi | settingsBit::quiet,
         {20, 11, 26},
         flagMask(1) | flagMask(2)},
        {"Ann Smyth",
         "C\x90"
         "CILE",
         "Oslo",
         "555-5000",
         30,
         settingsBit::ansi,
         {30, 6, 99},
         0},
    };
    // Sam and Carol called lately: today, whenever the test runs.
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    // A tm counts months from 0 and years from 1900, while the record wants months from 1 and, for
    // dates since 2000, the year within the century. For 2026, tm_year is 126 and the byte stored
    // is 26.
    const PackedDate lately{static_cast<uint8_t>(t.tm_mday), static_cast<uint8_t>(t.tm_mon + 1),
                            static_cast<uint8_t>(t.tm_year - 100)};
    for (int i = 0; i < 6; ++i) {
        // Here r is a copy, so the edits below do not reach the file image until the memcpy at the
        // end of the loop writes the full record back to its place.
        UserRecord r = fromBytes(recordOf(bytes, i));
        const Person &p = people[i];
        setText(r, field::name, p.name);
        setText(r, field::alias, p.alias);
        setText(r, field::city, p.city);
        setText(r, field::voicePhone, p.phone);
        setText(r, field::dataPhone, "");
        // A word that occurs nowhere else in the records, so a search of a command's output for it
        // tells whether a password got out.
        setText(r, field::password, "Canary7Secret");
        writeField(r, field::level, p.level);
        writeField(r, field::settings, p.settings);
        // A fixed date for users 1 and 5 would grow old: the filter case lastDate>3650d expects
        // them not to match, which holds only while their last call is less than ten years ago.
        writeField(r, field::lastLoginDate, i == 0 || i == 4 ? lately : p.last);
        writeField(r, field::accessFlags, FlagSet32{p.flags});
        std::memcpy(&bytes[static_cast<size_t>(i) * kSize], r.bytes, kSize);
    }
    return bytes;
}

// What a command returned and printed. Through these tests a status of 0 is success, 1 is a run
// that was refused or failed because of its data or files, and 2 is a command line, filter or edit
// that cannot be taken.
struct Result {
    int status;
    std::string out, err;
};

// One test's own user file and the means to run commands on it. The order of the members matters:
// users is built from scratch.path, so scratch has to be declared first. The constructor then
// writes the fixture, and tests may overwrite the file before the first command.
struct UsersRun {
    Scratch scratch;
    std::string users = scratch.path("users.dat");
    UsersRun() { writeFile(users, fixture()); }
    Result run(std::vector<std::string> args) {
        // The user file goes in right after the subcommand, so {"list", "--sort", "name"} becomes
        // {"list", "--users", path, "--sort", "name"}. It means args must hold at least the
        // subcommand, as begin() + 1 does not exist in an empty vector.
        args.insert(args.begin() + 1, {"--users", users});
        std::ostringstream out, err;
        int status = board::runCommand("users", args, out, err);
        return {status, out.str(), err.str()};
    }
    // For commands outside the users group, such as journal and undo. Nothing is added to args
    // here, so the caller names the user file with --users itself.
    Result command(std::vector<std::string> args) {
        std::ostringstream out, err;
        int status = 0;
        board::runSubcommand(args, out, err, status);
        return {status, out.str(), err.str()};
    }
    std::string users_() const { return users; }
};

// --------------------------------------------------------------- the filter

TEST(UserFilterLanguage, EachExpressionMatchesItsUsers) {
    std::string bytes = fixture();
    struct Case {
        std::string expression;
        std::vector<int> users;  // 1-based
    };
    // The expected lists follow from the fixture: the levels are 255, 10, 20, 5, 50 and 30, so
    // level>=20 takes users 1, 3, 5 and 6. flags:AB wants both letters, which leaves out user 2,
    // who has A alone. User 4 has no last date: that counts as longer ago than any number of days,
    // but not as earlier than a calendar date, so lastDate<1996-02-02 finds user 2 alone.
    const Case cases[] = {
        {"", {1, 2, 3, 4, 5, 6}},
        {"level>=20", {1, 3, 5, 6}},
        {"level<10 or level=255", {1, 4}},
        {"city=lyon", {1, 3, 5}},
        {"city!=Lyon", {2, 4, 6}},
        {"name~smith", {2, 3}},
        {"name~\"ann s\"", {2, 6}},
        {"alias~BOB", {4}},
        {"alias~écil", {5, 6}},  // accented capitals fold too
        {"alias=CÉCILE", {5, 6}},
        {"flags:A", {1, 2, 5}},
        {"flags:AB", {1, 5}},
        {"!flags:Z", {2, 3, 5, 6}},
        {"deleted", {4}},
        {"!dontkill and not deleted", {2, 5, 6}},
        {"quiet or (city=Oslo and level>10)", {5, 6}},
        {"lastDate<1996-02-02", {2}},
        {"lastDate>=1996-02-02 and lastDate<2000-01-01", {3, 6}},
        {"lastDate>3650d", {2, 3, 4, 6}},  // more than ten years ago, or never
        {"not (level>5)", {4}},
        {"LEVEL >= 50 AND City = LYON", {1, 5}},
        {"user=3 or user>5", {3, 6}},  // the number the editor shows
        {"city=Lyon and user!=1", {3, 5}},
        // A chain as long as a command line can hold, as a script may write it.
        {[] {
             // This makes 20001 comparisons joined by or, some 220,000 characters. The limit of 64
             // levels in the next test is for brackets and not; a flat chain does not count as
             // nesting and must be read, matched and freed at any such length.
             std::string s;
             for (int i = 0; i < 20000; ++i) s += "user=99 or ";
             return s + "user=2";
         }(),
         {2}},
    };
    for (const Case &c : cases) {
        board::UserFilter f(c.expression);
        std::vector<int> got;
        // matches takes the first byte of a record and the record's index from 0, while the
        // filter's user field counts from 1. So user=3 is true for index 2, and i + 1 is what goes
        // into got.
        for (int i = 0; i < 6; ++i)
            if (f.matches(reinterpret_cast<const unsigned char *>(bytes.data()) + static_cast<size_t>(i) * kSize, i))
                got.push_back(i + 1);
        EXPECT_EQ(got, c.users) << c.expression;
    }
}

TEST(UserFilterLanguage, ABadExpressionIsOneLineNamingWhereItIsWrong) {
    // column counts characters from 1, and says is a part of the message, not the whole of it.
    struct Case {
        std::string expression;
        size_t column;
        const char *says;
    };
    // Where something is missing at the end, the column is one past the last character: level>=
    // has 7 characters and fails at 8. A bad value is reported where the value starts, so flags:A7
    // gives column 7, the A, and not the 7 after it. An open quote is reported at the quote. The
    // case with a NUL inside gives its length, since a string built from a plain literal would
    // stop at the NUL. In the two nesting cases the 65th level is the one refused.
    const Case cases[] = {
        {"level>=", 8, "expected a value after >="},
        {"levle>=10", 1, "there is no field \"levle\""},
        {"level>=ten", 8, "expected a number, not \"ten\""},
        {"city=Lyon and", 14, "expected a comparison, found the end"},
        {"(level>5", 9, "expected ) to close the ( at 1"},
        {"flags:A7", 7, "'7' is not a flag letter"},
        {"city:Lyon", 1, "\"city\" is not a set of flags"},
        {"lastDate>soon", 10, "a date is YYYY-MM-DD or a number of days like 90d"},
        {"level~5", 6, "~ compares texts"},
        {"ghost", 1, "\"ghost\" is neither a setting nor followed by"},
        {"name=\"open", 6, "a text in quotes has no closing quote"},
        {"level>5 level<9", 9, "expected and, or or the end, found \"level\""},
        {"user=third", 6, "expected a number, not \"third\""},
        {std::string("leve\0not deleted", 17), 5, "a control character cannot be part of a filter"},
        {"name=\"two\nlines\"", 10, "a control character cannot be part of a filter"},
        // Deep enough to exhaust the stack when read, matched or freed.
        {std::string(65, '(') + "deleted" + std::string(65, ')'), 65, "( and not nest at most 64 deep"},
        {std::string(200, '!') + "deleted", 65, "( and not nest at most 64 deep"},

    };
    for (const Case &c : cases) {
        try {
            board::UserFilter f(c.expression);
            // Reached only when the constructor did not throw. ADD_FAILURE records the failure
            // without leaving the test, so the remaining expressions are still tried.
            ADD_FAILURE() << c.expression << " was taken";
        } catch (const board::FilterError &e) {
            EXPECT_EQ(e.column, c.column) << c.expression;
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.expression << ": " << e.what();
        }
    }
    // The same error seen from the command line: the status is 2, and the message is a single line
    // with the command's name before it.
    UsersRun u;
    Result r = u.run({"list", "--where", "level>="});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "board users: bad filter at column 8: expected a value after >=\n");
}

// ------------------------------------------------------------- list, export

TEST(UsersList, SortsFiltersAndFitsTheTableIn80Columns) {
    UsersRun u;
    // A minus before a sort key turns its order round: cities go up, and within one city the
    // levels go down.
    Result table = u.run({"list", "--sort", "city,-level"});
    ASSERT_EQ(table.status, 0) << table.err;
    std::istringstream lines(table.out);
    std::vector<std::string> rows;
    for (std::string l; std::getline(lines, l);) {
        // size() counts bytes, so a letter that takes two bytes in UTF-8 counts twice. A row that
        // passes is therefore no wider than 80 columns.
        EXPECT_LE(l.size(), 80u) << l;
        rows.push_back(l);
    }
    // One heading and six users; a deleted user is listed too unless the filter leaves them out.
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[0].substr(0, 12), "user D name ");
    // The deleted user is marked (user 4, Bob Jones, in Bern: the first row).
    EXPECT_EQ(rows[1].substr(0, 7), "   4 D ") << rows[1];
    EXPECT_EQ(rows[2].substr(0, 7), "   1   ") << rows[2];
    // Bern, then Lyon by level down (255, 50, 20), Oslo, Paris.
    std::vector<std::string> order;
    // Starts at 1 to pass over the heading. The first four characters of a row are the user
    // number, padded on the left.
    for (size_t i = 1; i < rows.size(); ++i) order.push_back(rows[i].substr(0, 4));
    EXPECT_EQ(order, (std::vector<std::string>{"   4", "   1", "   5", "   3", "   6", "   2"}));
    EXPECT_EQ(table.out.find("Canary7Secret"), std::string::npos);

    // The columns user and deleted come first without being asked for. For a user who is not
    // deleted the second is left empty, hence the two commas in a row, and lines end in CR LF.
    Result csv = u.run({"list", "--where", "city=Lyon", "--fields", "name,level", "--format", "csv"});
    EXPECT_EQ(csv.out, "user,deleted,name,level\r\n1,,Sam Sysop,255\r\n3,,ANN-SMITH,20\r\n5,,Carol Wu,50\r\n");
    // The field may be asked for as flags but is written under its full name, accessFlags. JSON
    // has true and false for deleted, where CSV has yes or nothing.
    Result json = u.run({"list", "--where", "deleted", "--fields", "name,flags,settings", "--format", "json"});
    EXPECT_EQ(json.out,
              "[\n  {\"user\": 4, \"deleted\": true, \"name\": \"Bob Jones\", \"accessFlags\": \"Z\", \"settings\": "
              "\"deleted\"}\n]\n");
    EXPECT_NE(u.run({"list", "--where", "!deleted", "--format", "json"}).out.find("\"deleted\": false"),
              std::string::npos);

    // Naming the password column without the option is an error with status 2; the column is not
    // silently left out.
    Result secret = u.run({"list", "--fields", "name,password"});
    EXPECT_EQ(secret.status, 2);
    EXPECT_NE(secret.err.find("the password column needs --with-secrets"), std::string::npos);
    Result shown = u.run({"list", "--fields", "password", "--with-secrets", "--format", "csv", "--where", "level=5"});
    EXPECT_EQ(shown.out, "user,deleted,password\r\n4,yes,Canary7Secret\r\n");
}

TEST(UsersExportImport, AnUnchangedFileComesBackByteForByteInBothFormats) {
    UsersRun u;
    // Odd but legal values: control and high bytes in a text, settings bits
    // without names, a year byte past 99, a date with no day.
    std::string bytes = readFile(u.users);
    // Index 4 is user 5, whose settings are ansi and quiet. That is why the text expected further
    // down begins with those two names.
    UserRecord r = fromBytes(recordOf(bytes, 4));
    setText(r, field::comment, "Tab\there, \x01 smile, \x8E\x99, \"quoted\", comma");
    // The two added values are bits 31 and 21. With no names to go by, they are exported as bit31
    // and bit21, and the import has to read those words back into the same bits.
    writeField(r, field::settings, readField(r, field::settings) | 0x80000000u | 0x00200000u);
    // Day 0 and year byte 150 are exported as 2100-07-00. The import must accept such a date and
    // give back the same three bytes, or the comparison of the whole file below fails.
    writeField(r, field::expirationDate, PackedDate{0, 7, 150});
    writeField(r, field::credit, int32_t{-5});
    std::memcpy(&bytes[4 * kSize], r.bytes, kSize);
    writeFile(u.users, bytes);
    for (const char *format : {"csv", "json"}) {
        // With secrets, so that the password column goes through the export and the import as
        // well.
        Result out = u.run({"export", "--format", format, "--with-secrets"});
        ASSERT_EQ(out.status, 0) << out.err;
        writeFile(u.scratch.path("out"), out.out);
        Result back = u.run({"import", u.scratch.path("out")});
        EXPECT_EQ(back.status, 0) << back.err;
        // Two separate checks: the import must find nothing to change, and the file must hold the
        // same bytes. The first would catch a value that reads back differently, the second a
        // write that was not told.
        EXPECT_EQ(back.out, "0 users changed or added\n") << format;
        EXPECT_EQ(readFile(u.users), bytes) << format;
    }
    Result csv = u.run({"export", "--format", "csv"});
    EXPECT_NE(csv.out.find("2100-07-00"), std::string::npos);
    EXPECT_NE(csv.out.find("ansi+quiet+bit21+bit31"), std::string::npos);
    // Control bytes go out as the picture CP437 has for them, so the tab is a circle and 0x01 a
    // smiling face, and 0x8E 0x99 become two accented capitals in UTF-8. The text contains quotes
    // and a comma, so CSV puts it in quotes and doubles the ones inside.
    EXPECT_NE(csv.out.find("\"Tab\xE2\x97\x8Bhere, \xE2\x98\xBA smile, \xC3\x84\xC3\x96, \"\"quoted\"\", comma\""),
              std::string::npos);
    EXPECT_EQ(csv.out.find("Canary7Secret"), std::string::npos);
    EXPECT_EQ(csv.out.substr(0, 30), "user,name,alias,level,state,ci");
}

// A file of several runs of records, formatted on several threads: the rows
// come out in file order, the JSON's first row has no comma before it even
// when the first runs hold no match, and the whole comes back byte for byte.
TEST(UsersExportImport, AFileOfManyRunsComesOutInOrderAndBackByteForByte) {
    UsersRun u;
    constexpr int kCount = 1700;
    std::string bytes = board::makeDemoUsers(kCount, kSize);
    // Indexes 1023 and 1024 are neighbours on either side of a round number of records, and 1699
    // is the last record. They are users 1024, 1025 and 1700 in the output, with a long stretch
    // before them that has no match.
    for (int i : {1023, 1024, 1699}) {
        UserRecord r = fromBytes(recordOf(bytes, i));
        setText(r, field::city, "Zed");
        std::memcpy(&bytes[static_cast<size_t>(i) * kSize], r.bytes, kSize);
    }
    writeFile(u.users, bytes);

    Result json = u.run({"export", "--format", "json", "--where", "city=Zed"});
    ASSERT_EQ(json.status, 0) << json.err;
    // rfind with a start of 0 can only match at the beginning, so this asks whether the output
    // starts with that text.
    EXPECT_EQ(json.out.rfind("[\n  {\"user\": 1024, \"name\": ", 0), 0u) << json.out.substr(0, 40);
    EXPECT_NE(json.out.find("\"},\n  {\"user\": 1025, "), std::string::npos);
    EXPECT_NE(json.out.find("\"},\n  {\"user\": 1700, "), std::string::npos);
    EXPECT_EQ(json.out.substr(json.out.size() - 5), "\"}\n]\n");
    // One line end after the opening bracket, one after each of the three rows and one after the
    // closing bracket make five.
    EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 5);

    Result csv = u.run({"export", "--format", "csv", "--with-secrets"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    std::istringstream lines(csv.out);
    std::string line;
    std::getline(lines, line);
    // The heading was read above. Row n must start with user number n, so a missing, repeated or
    // swapped row shows at once, and the read after the loop makes sure nothing follows user 1700.
    for (int user = 1; user <= kCount; ++user) {
        ASSERT_TRUE(std::getline(lines, line)) << user;
        ASSERT_EQ(line.substr(0, line.find(',')), std::to_string(user));
    }
    EXPECT_FALSE(std::getline(lines, line));
    for (const char *format : {"csv", "json"}) {
        Result out = u.run({"export", "--format", format, "--with-secrets"});
        writeFile(u.scratch.path("out"), out.out);
        Result back = u.run({"import", u.scratch.path("out")});
        EXPECT_EQ(back.out, "0 users changed or added\n") << format << back.err;
        EXPECT_EQ(readFile(u.users), bytes) << format;
    }
}

// The overlapped export: chunks written in order whatever order the workers
// finish in, and a step that fails stops the others and is told once.
TEST(ExportPipeline, WritesInOrderAndAFailureAnywhereEndsTheRun) {
    // Names the step that is to throw at chunk 25. Where it is empty no step throws, and the run
    // goes through to its end.
    for (const char *failing : {"", "read", "format", "write"}) {
        std::vector<int> written;
        board::ExportSteps steps;
        // Returning false means there is nothing more to read, so the chunks are 0 to 39, forty in
        // all. first is used here as a label that the later steps can recognise the chunk by.
        steps.read = [&](board::ExportChunk &chunk, int number) {
            if (number == 40) return false;
            if (std::string(failing) == "read" && number == 25) throw std::runtime_error("read 25");
            chunk.first = number;
            return true;
        };
        steps.format = [&](board::ExportChunk &chunk) {
            if (std::string(failing) == "format" && chunk.first == 25) throw std::runtime_error("format 25");
            // The waits differ from chunk to chunk, so that later chunks can be ready before
            // earlier ones: chunk 1 waits 7919 % 500 = 419 microseconds and chunk 2 waits 338.
            std::this_thread::sleep_for(std::chrono::microseconds((chunk.first * 7919) % 500));
        };
        // written has no lock, so the test depends on runExport making one call to write at a
        // time. One call may bring several chunks, and the throw comes before the push_back, so
        // chunk 25 is not counted as written when writing fails.
        steps.write = [&](std::span<board::ExportChunk *const> chunks) {
            for (board::ExportChunk *chunk : chunks) {
                if (std::string(failing) == "write" && chunk->first == 25) throw std::runtime_error("write 25");
                written.push_back(chunk->first);
            }
        };
        std::string told;
        try {
            // A step's exception has to come out of runExport itself to be caught here. Since
            // written is read right after, the steps must be finished by the time runExport
            // returns or throws.
            board::runExport(steps, 4);
        } catch (const std::runtime_error &e) {
            told = e.what();
        }
        if (*failing == 0) {
            EXPECT_EQ(told, "");
            EXPECT_EQ(written.size(), 40u);
        } else {
            EXPECT_EQ(told, std::string(failing) + " 25");
            // With chunk 25 failing, at most chunks 0 to 24 can be written. How many of them were
            // depends on timing, so only the upper bound is checked.
            EXPECT_LE(written.size(), 25u) << failing;
        }
        // What was written must be 0, 1, 2 and so on without a gap. After a failure that means the
        // output is a clean beginning of the whole, not a selection of chunks.
        for (size_t i = 0; i < written.size(); ++i) EXPECT_EQ(written[i], static_cast<int>(i)) << failing;
    }
}

TEST(UsersExportImport, AnOutputThatCannotBeWrittenIsAFailure) {
    UsersRun u;
    // Writing to /dev/full fails with no space left. A file stream keeps output in a buffer, so a
    // short export may not fail until it is flushed; status 1 shows that the command notices
    // before it returns.
    std::ofstream full("/dev/full");
    std::ostringstream err;
    int status = 0;
    ASSERT_TRUE(board::runSubcommand({"users", "export", "--users", u.users, "--format", "json"}, full, err, status));
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err.str(), "board users: the output could not all be written\n");
}

TEST(UsersExportImport, ImportChangesOnlyTheGivenFieldsAndABadRowWritesNothing) {
    UsersRun u;
    std::string before = readFile(u.users);
    // The row with a user number changes that user, and the row without one adds a user at the end
    // of the file. Columns that are not in the heading are left as they are.
    writeFile(u.scratch.path("in.csv"), "user,name,city,level\r\n2,Ann Smith,Nice,11\r\n,Bea Basel,Basel,3\r\n");
    Result ok = u.run({"import", u.scratch.path("in.csv")});
    ASSERT_EQ(ok.status, 0) << ok.err;
    std::string after = readFile(u.users);
    ASSERT_EQ(after.size(), 7u * kSize);
    UserRecord two = fromBytes(recordOf(after, 1));
    EXPECT_STREQ(rawText(two, field::city), "Nice");
    EXPECT_EQ(readField(two, field::level), 11);
    // The expected record is built from the old one with the same two edits, and then all 1024
    // bytes are compared. A change to any other field of user 2 would show here without naming
    // that field.
    UserRecord was = fromBytes(recordOf(before, 1));
    setText(was, field::city, "Nice");
    writeField(was, field::level, uint16_t{11});
    EXPECT_EQ(recordOf(after, 1), std::string(reinterpret_cast<char *>(was.bytes), kSize));
    UserRecord added = fromBytes(recordOf(after, 6));
    EXPECT_STREQ(rawText(added, field::city), "Basel");
    EXPECT_EQ(readField(added, field::screenWidth), 80);  // a new user starts from the blank record
    EXPECT_NE(ok.out.find("added user 7"), std::string::npos);

    struct Case {
        std::string text;
        std::string says;
    };
    const Case cases[] = {
        {"user,city\r\n1,Rome\r\n2,A city name far too long for the field\r\n",
         "line 3, city: takes at most 25 characters, not 38"},
        {"user,level\r\n1,7\r\n3,70000\r\n", "line 3, level: takes a whole number from 0 to 65535, not \"70000\""},
        {"user,lastLoginDate\r\n1,1996-13-40x\r\n", "line 2, lastLoginDate: takes a date as YYYY-MM-DD"},
        {"user,flags\r\n1,AB?\r\n", "line 2, accessFlags: takes flag letters A-Z and 1-6, not '?'"},
        {"user,settings\r\n1,ansi+sparkle\r\n", "line 2, settings: has no setting \"sparkle\""},
        {"user,colour\r\n1,red\r\n", "line 2, colour: there is no such field"},
        {"user,ci\x1b[2Jty\r\n1,x\r\n", "line 2, ci?[2Jty: there is no such field"},  // no escape reaches the terminal
        {"user,city\r\n99,Rome\r\n", "line 2, user: no user 99 in the file (1 to 7)"},
        {"user,city\r\n1,\"Rome\r\n", "line 2: a quoted value has no closing quote"},
        {"[\n  {\"user\": 1, \"city\": \"Rome\"},\n  {\"user\": 2, \"level\": -1}\n]\n",
         "line 3, level: takes a whole number from 0 to 65535, not \"-1\""},
        {"[{\"user\": 1, \"level\": 12.5}]", "line 1, level: takes a whole number from 0 to 65535, not \"12.5\""},
        {"{\"user\": 1, \"city\": \"Rome\"}", "line 1: expected [ to start a list of users"},
    };
    for (const Case &c : cases) {
        // Read anew for each case, so that each refusal is compared with the file just before it.
        std::string now = readFile(u.users);
        writeFile(u.scratch.path("bad"), c.text);
        Result bad = u.run({"import", u.scratch.path("bad")});
        EXPECT_EQ(bad.status, 1) << c.text;
        EXPECT_NE(bad.err.find(c.says), std::string::npos) << bad.err;
        EXPECT_NE(bad.err.find("nothing written"), std::string::npos) << bad.err;
        EXPECT_EQ(readFile(u.users), now) << c.text;
    }
    // Bea Basel is in the file now: added again only when the sysop allows it.
    EXPECT_NE(
        u.run({"import", u.scratch.path("in.csv"), "--dry-run"}).err.find("line 3: \"Bea Basel\" is user 7's name"),
        std::string::npos);
    // Allowing the same name lets the row through the check, and the dry run then lists the new
    // user without adding them: the file still holds seven records.
    Result dry = u.run({"import", u.scratch.path("in.csv"), "--dry-run", "--allow-same-names"});
    EXPECT_NE(dry.out.find("new user: "), std::string::npos);
    EXPECT_EQ(readFile(u.users).size(), 7u * kSize);
    // As a spreadsheet saves it: a byte-order mark first, lines ending in LF,
    // names typed again in other case.
    for (const char *text : {"\xEF\xBB\xBFuser,city\n2,Sion\n", "\xEF\xBB\xBF[{\"user\": 2, \"city\": \"Sion\"}]",
                             "User,CITY\r\n2,Sion\r\n"}) {
        writeFile(u.scratch.path("saved"), text);
        // The dry run keeps the city at Nice, so each of the three texts finds the same change to
        // report. A real import would leave the second and third with nothing to do. The
        // byte-order mark must be dropped, or it would become part of the first column's name.
        Result saved = u.run({"import", u.scratch.path("saved"), "--dry-run"});
        EXPECT_EQ(saved.status, 0) << saved.err;
        EXPECT_NE(saved.out.find("user 2: city: \"Nice\" -> \"Sion\""), std::string::npos) << saved.out;
    }
}

// ------------------------------------------------------ set, purge, undo

TEST(UsersSetAndPurge, AreListedJournaledAndUndoneByteForByte) {
    UsersRun u;
    std::string original = readFile(u.users);
    // Users 1, 3 and 5 live in Lyon. The comment is typed in UTF-8 and has to be turned into CP437
    // on its way into the record.
    Result set = u.run({"set", "--where", "city=Lyon", "level=42", "comment=Lyonnaïs"});
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_NE(set.out.find("user 3: level: 20 -> 42; comment: "), std::string::npos) << set.out;
    // Stored in CP437 (0x8B), told in UTF-8 wherever a change is shown.
    EXPECT_EQ(rawText(fromBytes(recordOf(readFile(u.users), 2)), field::comment), std::string("Lyonna\x8Bs"));
    EXPECT_NE(set.out.find("-> \"Lyonnaïs\"\n"), std::string::npos) << set.out;
    EXPECT_NE(set.out.find("3 users changed"), std::string::npos);

    // The set above put users 1, 3 and 5 at level 42, so every user matches this filter. Users 1
    // and 3 are spared by their setting, users 2, 5 and 6 are marked, and user 4 was deleted
    // already and counts as neither: 3 purged, 2 spared.
    Result purge = u.run({"purge", "--where", "level<100 or deleted"});
    ASSERT_EQ(purge.status, 0) << purge.err;
    EXPECT_NE(purge.out.find("user 3 spared: Don't Kill is on"), std::string::npos) << purge.out;
    EXPECT_NE(purge.out.find("user 2 Ann Smith marked deleted"), std::string::npos);
    EXPECT_NE(purge.out.find("3 users purged, 2 spared"), std::string::npos) << purge.out;
    std::string after = readFile(u.users);
    EXPECT_FALSE(readField(fromBytes(recordOf(after, 2)), field::settings) & settingsBit::deleted);
    EXPECT_TRUE(readField(fromBytes(recordOf(after, 1)), field::settings) & settingsBit::deleted);

    // The journal lies beside the user file, under the same name with .journal added.
    board::JournalReading j = board::Journal(u.users + ".journal").read();
    // Each command one operation: its first line, three users, its last.
    ASSERT_EQ(j.entries.size(), 10u);
    for (const board::JournalEntry &e : j.entries) EXPECT_EQ(e.who, "command line");
    // An entry about a user carries that user's index; the first and last lines of an operation
    // have a negative one. Three users in each of two commands make six.
    EXPECT_EQ(std::count_if(j.entries.begin(), j.entries.end(), [](auto &e) { return e.index >= 0; }), 6);
    Result listed = u.command({"journal", "--users", u.users});
    EXPECT_NE(listed.out.find("command line (pid"), std::string::npos);
    EXPECT_NE(listed.out.find("-> \"Lyonnaïs\""), std::string::npos) << listed.out;
    Result json = u.command({"journal", "--json", "--users", u.users});
    EXPECT_NE(json.out.find("-> \\\"Lyonnaïs\\\""), std::string::npos) << json.out;
    // The entries each command printed, undone in one go, newest first.
    EXPECT_NE(set.out.find("\njournal entries 2-4 (operation 1; board undo takes them back)\n"), std::string::npos)
        << set.out;
    EXPECT_NE(purge.out.find("\njournal entries 7-9 (operation 6; board undo takes them back)\n"), std::string::npos);
    // The ranges are undone from the highest entry down, whatever order they are given in. The
    // purge came after the set, so it has to be taken back first for each field to return to what
    // it was. The undo is journaled itself, with its own first and last lines, which is why the
    // next set's users are entries 20-22.
    Result undo = u.command({"undo", "--users", u.users, "7-9", "2-4"});  // operation 11: 12-17
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_LT(undo.out.find("undid entry 9 "), undo.out.find("undid entry 2 ")) << undo.out;
    EXPECT_EQ(readFile(u.users), original);

    // One entry whose field changed again is refused; the rest are undone.
    ASSERT_EQ(u.run({"set", "--where", "city=Lyon", "level=42"}).status, 0);  // 20-22: users 1, 3, 5
    ASSERT_EQ(u.run({"set", "--where", "user=3", "level=43"}).status, 0);  // 24
    // Entry 21 is user 3, set to 42 by that command and to 43 since. Undoing it would wipe out the
    // later change, so it is refused, while entries 20 and 22 are undone. A partly done undo gives
    // status 1.
    Result partly = u.command({"undo", "--users", u.users, "20-22"});
    EXPECT_EQ(partly.status, 1);
    EXPECT_EQ(partly.err,
              "board undo: entry 21 not undone: level has changed again since (--force puts it back anyway)\n");
    std::string now = readFile(u.users);
    for (int i : {0, 4}) EXPECT_TRUE(recordOf(now, i) == recordOf(original, i)) << i;
    EXPECT_EQ(readField(fromBytes(recordOf(now, 2)), field::level), 43);
    EXPECT_EQ(u.command({"undo", "--users", u.users, "99-120"}).err,
              "board undo: there are no journal entries 99-120\n");
    // A range that runs backwards is an error in the command line, status 2, unlike a proper range
    // with no entries in it.
    EXPECT_EQ(u.command({"undo", "--users", u.users, "5-3"}).status, 2);

    Result dry = u.run({"purge", "--where", "level<100", "--dry-run"});
    EXPECT_NE(dry.out.find("would be marked deleted"), std::string::npos);
    EXPECT_TRUE(readFile(u.users) == now);
    // Without --where there is no default of everyone: purge refuses to run.
    EXPECT_EQ(u.run({"purge"}).status, 2);
    EXPECT_EQ(u.run({"set", "--where", "level>0", "level=big"}).status, 2);
}

// A report may run where the board's files cannot be written: what only
// reads opens the user file for reading and makes no journal or log. The
// file is made immutable, which even root cannot open for writing.
TEST(UsersReadOnly, WhatOnlyReadsNeedsNoRightToWriteAndLeavesNoFiles) {
    UsersRun u;
    // Opened for reading, which is enough for the flag calls, and opened before the flag is set.
    // The same descriptor is kept to clear the flag again, since the file cannot be opened for
    // writing while it is on.
    int fd = ::open(u.users.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    int flags = 0;
    // Reads the present flags first and adds the immutable one, so that the others stay as they
    // are. If either call fails, for want of the right or because the file system has no such
    // flag, immutable is false and the test goes on with the weaker checks.
    bool immutable = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
        (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    for (std::vector<std::string> args : {std::vector<std::string>{"list", "--sort", "name"},
                                          {"export", "--format", "json"},
                                          {"dupes"},
                                          {"set", "--where", "level>10", "level=9", "--dry-run"},
                                          {"purge", "--where", "level>10", "--dry-run"}}) {
        Result r = u.run(args);
        EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
    }
    // Shows that the file really was closed to writing, so the commands above cannot have passed
    // by opening it for both. From setting the flag to clearing it only EXPECT is used: an ASSERT
    // would leave the test early, with a file that cannot be removed.
    if (immutable) {
        Result refused = u.run({"set", "--where", "level>10", "level=9"});
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.err.find("cannot open for reading and writing"), std::string::npos) << refused.err;
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    ::close(fd);
    // A stream that cannot be opened is not good, so these two lines say the files do not exist.
    // Where the flag was set, the refused set has run by now too and must have left no journal
    // either.
    EXPECT_FALSE(std::ifstream(u.users + ".journal").good());
    EXPECT_FALSE(std::ifstream(u.scratch.path("board.log")).good());
    if (!immutable) GTEST_SKIP() << "this file system cannot make a file immutable; only the files left were checked";
}

TEST(JournalIds, RangesAreReadAndWrittenAsASysopTypesThem) {
    // An empty list of ranges stands for a refusal; no accepted text gives an empty list, so the
    // two cannot be confused.
    struct Case {
        const char *text;
        std::vector<std::pair<uint64_t, uint64_t>> ranges;  // empty: refused
    };
    // Ids start at 1, so 0 is refused, as are open ends, empty parts and ranges that run
    // backwards. The number of twenty nines is larger than 64 bits can hold and must be refused,
    // not cut down to some other id.
    const Case cases[] = {
        {"12", {{12, 12}}},
        {"3001-6000", {{3001, 6000}}},
        {"1,3-4,9", {{1, 1}, {3, 4}, {9, 9}}},
        {"", {}},
        {"0", {}},
        {"5-3", {}},
        {"1-", {}},
        {"-1", {}},
        {"1,,2", {}},
        {"seven", {}},
        {"99999999999999999999", {}},
    };
    for (const Case &c : cases) {
        auto got = board::parseIdRanges(c.text);
        std::vector<std::pair<uint64_t, uint64_t>> ranges;
        // got may only be looked into when it has a value. The ranges are copied into pairs, which
        // can be compared and printed by the test.
        if (got)
            for (const board::IdRange &r : *got) ranges.emplace_back(r.first, r.last);
        EXPECT_EQ(ranges, c.ranges) << c.text;
        EXPECT_EQ(got.has_value(), !c.ranges.empty()) << c.text;
    }
    // The way back: ids that follow each other are joined into a range, and one that stands alone
    // is written alone.
    EXPECT_EQ(board::idRangesText({1, 2, 3, 5, 7, 8}), "1-3,5,7-8");
    EXPECT_EQ(board::idRangesText({42}), "42");
}

TEST(UsersDupes, FindsTheGroupsThatLookLikeOnePerson) {
    UsersRun u;
    Result d = u.run({"dupes"});
    ASSERT_EQ(d.status, 0) << d.err;
    // Ann Smith and ANN-SMITH by name; Carol and Ann Smyth by alias, Cécile
    // and CÉCILE; Bob Jones's phone is Ann Smith's, but Bob is deleted. Ann
    // Smith and Ann Smyth are only alike: a pair with its score, which no
    // longer chains the two groups into one person.
    EXPECT_EQ(d.out,
              "users 2, 3: Ann Smith / ANN-SMITH (the same name or alias)\n"
              "users 5, 6: Carol Wu / Ann Smyth (the same name or alias)\n"
              "users 2, 6: Ann Smith / Ann Smyth (names alike, score 88)\n");
    // The one pair scores 88, so a minimum of 89 removes it. Groups have no score; their column is
    // empty in the CSV below.
    EXPECT_EQ(u.run({"dupes", "--min-score", "89"}).out.find("names alike"), std::string::npos);
    Result csv = u.run({"dupes", "--format", "csv"});
    EXPECT_EQ(csv.out,
              "kind,users,names,reason,score\r\n"
              "group,2 3,Ann Smith / ANN-SMITH,the same name or alias,\r\n"
              "group,5 6,Carol Wu / Ann Smyth,the same name or alias,\r\n"
              "pair,2 6,Ann Smith / Ann Smyth,names alike,88\r\n");
    Result json = u.run({"dupes", "--format", "json"});
    EXPECT_NE(json.out.find("{\"kind\": \"pair\", \"users\": [2, 6], \"names\": [\"Ann Smith\", \"Ann Smyth\"], "
                            "\"reasons\": [\"names alike\"], \"score\": 88}"),
              std::string::npos)
        << json.out;
    EXPECT_EQ(u.run({"dupes", "--format", "xml"}).status, 2);
}

}  // namespace

namespace {

// ------------------------------------------ counted as stored, all or nothing

// After `writes` writes of records go through, the next `failing` fail as
// on a full disk.
struct FullAfter {
    // Static, because the function put in place of pwrite captures nothing and can reach no
    // object. All instances share these counters, so no more than one may be alive at a time.
    static inline int done = 0, from = 0, to = 0;
    // Takes a copy of the table before the constructor's body replaces pwrite, and the destructor
    // puts that copy back. Without it the writes of later tests would go on failing.
    board::FileIo saved = board::fileIo();
    // Calls count from 0, and those from writes up to, but not including, writes + failing fail.
    // FullAfter(1, 1) lets call 0 through, fails call 1 and lets the rest through; with the
    // default, everything after the first writes fails.
    explicit FullAfter(int writes, int failing = 1 << 30) {
        done = 0;
        from = writes;
        to = writes + failing;
        board::fileIo().pwrite = [](int fd, const void *b, size_t n, off_t at) -> ssize_t {
            const int call = done++;
            // errno is set the way a real failed write would set it, then -1 is returned, and
            // nothing reaches the file. Calls outside the range go on to the system's pwrite.
            if (call >= from && call < to) return errno = ENOSPC, -1;
            return ::pwrite(fd, b, n, at);
        };
    }
    ~FullAfter() { board::fileIo() = saved; }
};

TEST(UsersCounts, WhatIsToldIsWhatWasStored) {
    UsersRun u;
    const std::string before = readFile(u.users);
    {
        // The records of a batch are written together: one that fails puts
        // back the batch and takes its entries out of the journal.
        FullAfter disk(0);
        // level>=0 is true of all six users, the deleted one included, and the very first write of
        // records fails.
        Result set = u.run({"set", "--where", "level>=0", "comment=Seen"});
        EXPECT_EQ(set.status, 1);
        EXPECT_EQ(set.out.rfind("0 users changed, 6 NOT stored\n", 0), 0u) << set.out;
        EXPECT_EQ(set.err.rfind("board users: users 1-6 NOT stored: ", 0), 0u) << set.err;
        // One line for the whole batch, not one for each user in it.
        EXPECT_EQ(std::count(set.err.begin(), set.err.end(), '\n'), 1) << set.err;
        EXPECT_EQ(readFile(u.users), before);
        for (const board::JournalEntry &e : board::Journal(u.users + ".journal").read().entries)
            EXPECT_LT(e.index, 0) << e.id;  // the operation's lines only
    }
    {
        FullAfter disk(0);
        // Users 2 to 6 are below 100. User 4 is deleted already and user 3 is spared, which leaves
        // 2, 5 and 6 to be counted as not stored.
        Result purge = u.run({"purge", "--where", "level<100"});
        EXPECT_EQ(purge.status, 1);
        EXPECT_NE(purge.out.find("0 users purged, 3 NOT stored, 1 spared\n"), std::string::npos) << purge.out;
    }
    // The disk works again, as the object above has gone out of scope. One user and one entry are
    // told in the singular.
    Result set = u.run({"set", "--where", "user=4", "comment=Again"});
    EXPECT_NE(set.out.find("\n1 user changed\njournal entry "), std::string::npos) << set.out;
}

TEST(UsersCounts, AnImportIsAllOrNothing) {
    UsersRun u;
    const std::string original = readFile(u.users);
    auto import = [&](const std::string &text, std::vector<std::string> more = {}) {
        writeFile(u.scratch.path("in"), text);
        std::vector<std::string> args = {"import", u.scratch.path("in")};
        args.insert(args.end(), more.begin(), more.end());
        return u.run(args);
    };
    // Three changes and two new users, mixed on purpose in the order of the rows. The store writes
    // the changes and the additions separately, which is what the loop below aims at.
    const std::string rows =
        "[{\"user\": 1, \"city\": \"Alpha\"}, {\"user\": 2, \"city\": \"Beta\"},"
        " {\"name\": \"Gil Gamma\", \"city\": \"Gamma\"}, {\"user\": 3, \"city\": \"Delta\"},"
        " {\"name\": \"Eve Epsilon\", \"city\": \"Epsilon\"}]";
    // A store that fails midway: what was stored is taken back.
    for (int writes : {0, 1}) {  // the users' changes, then the new users
        // Exactly one write fails, because taking back what was stored needs writes that succeed.
        // With 0 the first write fails; with 1 the first goes through and the second fails, so
        // there is something in the file to take back.
        FullAfter disk(writes, 1);
        Result r = import(rows);
        EXPECT_EQ(r.status, 1) << writes;
        EXPECT_NE(r.err.find("NOT stored: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("the file is as it began"), std::string::npos) << writes << ": " << r.err;
        EXPECT_NE(r.out.find("0 users changed or added\n"), std::string::npos) << r.out;
    }
    // (the journal keeps every store and its taking back)
    std::string now = readFile(u.users);
    // The whole file is compared, so records left over at the end would show as well as changed
    // ones.
    EXPECT_TRUE(now == original);

    struct Refused {
        std::string text, says;
    };
    std::string many = "name,city\n";
    for (int i = 0; i < 40000; ++i) many += "Townsman " + std::to_string(i) + ",Town\n";
    const Refused refused[] = {
        {"user,city\n2,Rome\n1,Oslo\n2,Bern\n", "lines 2 and 4 both name user 2; nothing written"},
        {"[{\"user\": 2, \"city\": \"Rome\"}, {\"user\": 1}, {\"user\": 2, \"city\": \"Bern\"}]\n",
         "the 1st and 3rd records of line 1 both name user 2; nothing written"},
        {many, "line 32769: more rows than a user file can hold (32767); nothing written"},
        {"name\n" +
             std::string(32763 * 5, 'x')
                 .replace(0, std::string::npos,
                          [] {
                              std::string s;
                              // 32763 rows are within the limit on rows, but the file already
                              // holds 6 users and has room for 32767 - 6 = 32761. This reaches the
                              // second limit, which depends on the file imported into.
                              for (int i = 0; i < 32763; ++i) s += "Townsman " + std::to_string(i) + "\n";
                              return s;
                          }()),
         "32763 users to add, but the file has room for 32761 more; nothing written"},
        {"user,city\n1,\"" + std::string(300000, 'x') + "\"\n", "bytes: no user's row is so long; nothing written"},
    };
    for (const Refused &r : refused)
        for (bool dry : {true, false}) {
            // The dry run must refuse with the same words and status as the real one, so that a
            // sysop who tries it first learns of the problem.
            Result got = import(r.text, dry ? std::vector<std::string>{"--dry-run"} : std::vector<std::string>{});
            EXPECT_EQ(got.status, 1) << r.says;
            EXPECT_NE(got.err.find(r.says), std::string::npos) << got.err;
            EXPECT_EQ(readFile(u.users), now);
        }
    Result stdinRun = [&] {
        // Standard input is read twice too: kept in a file of the import's own.
        writeFile(u.scratch.path("in"), "user,name,city\n2,Ann Smith,Sion\n,Zoe Zug,Zug\n");
        // The test's own standard input is kept in saved while the file takes its place, and is
        // put back before the lambda returns. Otherwise later code in this process would read from
        // the import's file.
        int saved = dup(STDIN_FILENO), in = ::open(u.scratch.path("in").c_str(), O_RDONLY);
        dup2(in, STDIN_FILENO);
        Result r = u.run({"import", "-"});
        dup2(saved, STDIN_FILENO);
        ::close(in);
        ::close(saved);
        return r;
    }();
    EXPECT_EQ(stdinRun.status, 0) << stdinRun.err;
    EXPECT_NE(stdinRun.out.find("2 users changed or added\n"), std::string::npos) << stdinRun.out;
    // The fixture has six users, so the one added is at index 6.
    EXPECT_STREQ(rawText(fromBytes(recordOf(readFile(u.users), 6)), field::city), "Zug");
}

}  // namespace

namespace {

// ------------------------------------------------- the sysop's everyday jobs

UserRecord userIn(const std::string &users, int number) { return fromBytes(recordOf(readFile(users), number - 1)); }

TEST(UsersSet, PartOfAFlagSetOrANumberChangesAloneAndNothingIsWipedByASign) {
    UsersRun u;
    // Ann Smith (user 2): flag A, ansi. Each edit on her alone.
    struct Case {
        std::string edit;
        std::function<void(const UserRecord &)> expect;
    };
    // The cases build on each other and must stay in this order: user 2 starts with flag A, +=
    // gives A, B and Z, and -= then leaves B and Z; the credit goes to -100 and then to -150.
    // Letters are flags 1 to 26 and the digits follow, so 3 is flag 26 + 3 = 29. After = a minus
    // before a number is its sign, which is why credit=-100 is taken although flags=-A is refused
    // below.
    const Case cases[] = {
        {"flags+=ZB",
         [](const UserRecord &r) {
             EXPECT_EQ(readField(r, field::accessFlags).bits, flagMask(1) | flagMask(2) | flagMask(26));
         }},
        {"flags-=A",
         [](const UserRecord &r) { EXPECT_EQ(readField(r, field::accessFlags).bits, flagMask(2) | flagMask(26)); }},
        {"settings+=dontkill+hotkeys",
         [](const UserRecord &r) {
             EXPECT_EQ(readField(r, field::settings), settingsBit::ansi | settingsBit::dontKill | 0x10u /* hotkeys */);
         }},
        {"settings-=hotkeys",
         [](const UserRecord &r) {
             EXPECT_EQ(readField(r, field::settings), settingsBit::ansi | settingsBit::dontKill);
         }},
        {"expFlagsOn+=3",
         [](const UserRecord &r) { EXPECT_TRUE(readField(r, field::expFlagsOn).bits & flagMask(29)); }},
        {"expFlagsOn-=3",
         [](const UserRecord &r) { EXPECT_FALSE(readField(r, field::expFlagsOn).bits & flagMask(29)); }},
        {"credit=-100", [](const UserRecord &r) { EXPECT_EQ(readField(r, field::credit), -100); }},
        {"credit-=50", [](const UserRecord &r) { EXPECT_EQ(readField(r, field::credit), -150); }},
    };
    for (const Case &c : cases) {
        Result r = u.run({"set", "--where", "user=2", c.edit});
        ASSERT_EQ(r.status, 0) << c.edit << ": " << r.err;
        // The user is read again from the file, so what is checked is what was stored and not what
        // the command printed.
        c.expect(userIn(u.users, 2));
    }
    const uint32_t before = readField(userIn(u.users, 2), field::timesCalled);
    ASSERT_EQ(u.run({"set", "--where", "user=2", "timesCalled+=1"}).status, 0);
    EXPECT_EQ(readField(userIn(u.users, 2), field::timesCalled), before + 1);

    const std::string now = readFile(u.users);
    struct Refused {
        std::vector<std::string> edits;
        std::string says;
    };
    // All of these run on users 1, 2, 3, 5 and 6, those at level 10 or more. Adding 70000 to user
    // 1's 255 gives 70255, too much for the field; the edit is refused for everyone, not cut off
    // at 65535 or wrapped round. A sign just after = is refused for sets, because taking it as a
    // plain value would replace the whole set.
    const Refused refused[] = {
        {{"settings=+dontkill"}, "settings takes += to add to it (settings+=dontkill); = sets it whole"},
        {{"flags=+Z"}, "accessFlags takes += to add to it (accessFlags+=Z); = sets it whole"},
        {{"flags=-A"}, "accessFlags takes -= to take from it"},
        {{"level+=70000"}, "user 1: level+=70000 gives 70255; level takes 0 to 65535; nothing written"},
        {{"city+=x"}, "city takes no += or -="},
        {{"level-=x"}, "level takes a whole number after += or -=, not \"x\""},
        // Everyone renamed alike: two users with one name.
        {{"name=Sam Sysop"}, "would be named \"Sam Sysop\" like user 1"},
    };
    for (const Refused &r : refused) {
        std::vector<std::string> args = {"set", "--where", "level>=10"};
        args.insert(args.end(), r.edits.begin(), r.edits.end());
        Result got = u.run(args);
        EXPECT_EQ(got.status, 2) << r.edits[0];
        EXPECT_NE(got.err.find(r.says), std::string::npos) << got.err;
        EXPECT_TRUE(readFile(u.users) == now) << r.edits[0];
    }
    // The alias is user 1's. Sharing it is refused without the option, and with it the edit goes
    // through.
    Result allowed = u.run({"set", "--where", "user=6", "alias=Sysop", "--allow-same-names"});
    EXPECT_EQ(allowed.status, 0) << allowed.err;
}

TEST(UsersShow, OneUserWholeByNumberOrName) {
    UsersRun u;
    // A name is found whatever its case, and showing the same user by number must print exactly
    // the same text.
    Result byName = u.run({"show", "carol wu"});
    ASSERT_EQ(byName.status, 0) << byName.err;
    EXPECT_EQ(byName.out.rfind("user: 5\nname: Carol Wu\nalias: Cécile\n", 0), 0u) << byName.out;
    EXPECT_NE(byName.out.find("\ncity: Lyon\n"), std::string::npos);
    EXPECT_NE(byName.out.find("\nlevel: 50\n"), std::string::npos);
    EXPECT_NE(byName.out.find("\nsettings: ansi+quiet\n"), std::string::npos) << byName.out;
    EXPECT_EQ(byName.out.find("password"), std::string::npos);
    EXPECT_EQ(u.run({"show", "5"}).out, byName.out);
    EXPECT_NE(u.run({"show", "5", "--with-secrets"}).out.find("\npassword: Canary7Secret\n"), std::string::npos);
    // Words, as the editor shows them, and the number of a value without one.
    EXPECT_NE(byName.out.find("\ngender: "), std::string::npos);
    // Looking up a name passes over the hyphen as well as the case, so users 2 and 3 both fit.
    // With more than one fit the command shows neither and lists the numbers; a number with no
    // user gives status 1 instead.
    Result ambiguous = u.run({"show", "ann smith"});
    EXPECT_EQ(ambiguous.status, 2);
    EXPECT_EQ(ambiguous.err, "board users show: ann smith fits 2 users: 2 3 (show one by its number)\n");
    EXPECT_EQ(u.run({"show", "99"}).status, 1);
}

TEST(UsersExportImport, CodedFieldsGoOutAsTheEditorsWordsAndComeBackEitherWay) {
    UsersRun u;
    ASSERT_EQ(u.run({"set", "--where", "user=2", "gender=2", "logLevel=3"}).status, 0);
    // No word exists for 7, so it is stored and exported as the bare number, and nothing is lost
    // on the way out.
    ASSERT_EQ(u.run({"set", "--where", "user=3", "gender=7"}).status, 0);  // no word for 7
    Result csv = u.run({"export", "--format", "csv", "--where", "user<=3 and user>=2"});
    EXPECT_NE(csv.out.find(",Female,"), std::string::npos) << csv.out;
    EXPECT_NE(csv.out.find(",Dangerous,"), std::string::npos);
    EXPECT_NE(csv.out.find(",7,"), std::string::npos);
    // The word in any case and the number behind it must all store 1.
    for (const char *word : {"Male", "male", "1"}) {
        ASSERT_EQ(u.run({"set", "--where", "user=2", std::string("gender=") + word}).status, 0) << word;
        EXPECT_EQ(readField(userIn(u.users, 2), field::gender), 1) << word;
    }
    EXPECT_EQ(u.run({"set", "--where", "user=2", "logLevel=Unknown!"}).status, 2);
}

TEST(UsersExportImport, ARowThatAddsNeedsANameOfItsOwn) {
    UsersRun u;
    const std::string before = readFile(u.users);
    struct Case {
        std::string text, says;
    };
    // The names are compared without regard to case, to blanks at the start or to how many blanks
    // stand together, so the last row of the fourth case repeats the one before it. A new name may
    // not be another user's alias either. A tab or a no-break space counts as a blank; messages
    // show the tab as the circle CP437 has for it.
    const Case cases[] = {
        {"name,city\r\n,Basel\r\n", "line 2: a new user needs a name; nothing written"},
        {"name,alias,city\r\nSam Sysop,Sysop,hacked\r\n", "line 2: \"Sam Sysop\" is user 1's name or alias already"},
        {"name,alias\r\nNew One,Annie\r\n", "line 2: \"Annie\" is user 2's name or alias already"},
        {"name\r\nZed Zee\r\n ZED  ZEE\r\n", "lines 2 and 3 both add \" ZED  ZEE\""},
        // Every kind of blank is a blank; two records on one line are two.
        {"[{\"name\": \"Sam\\tSysop\"}]\n", "line 1: \"Sam\u25cbSysop\" is user 1's name or alias already"},
        {"[{\"name\": \"Sam\\u00a0Sysop\"}]\n", "line 1: \"Sam\u00a0Sysop\" is user 1's name or alias already"},
        {"[{\"name\": \"Ann A\"}, {\"name\": \"ann a\"}]\n", "line 1 adds \"ann a\" twice"},
    };
    for (const Case &c : cases) {
        writeFile(u.scratch.path("in.csv"), c.text);
        Result r = u.run({"import", u.scratch.path("in.csv")});
        EXPECT_EQ(r.status, 1) << c.text;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_TRUE(readFile(u.users) == before) << c.text;
    }
    // Bob Jones is deleted: his name is free again.
    writeFile(u.scratch.path("in.csv"), "name\r\nBob Jones\r\n");
    EXPECT_EQ(u.run({"import", u.scratch.path("in.csv")}).status, 0);
    writeFile(u.scratch.path("in.csv"), "name\r\nZed Zee\r\n ZED  ZEE\r\n");
    EXPECT_EQ(u.run({"import", u.scratch.path("in.csv"), "--allow-same-names"}).status, 0);
    // Punctuation and where a blank falls make another name.
    writeFile(u.scratch.path("in.csv"), "name\r\nBeju Etmiju\r\nBejuet Miju\r\nBEJU-ETMIJU\r\n");
    // No option is needed here, so the three count as different names though their letters are the
    // same. Import is stricter about what is the same than dupes, which groups names that differ
    // by a hyphen.
    EXPECT_EQ(u.run({"import", u.scratch.path("in.csv")}).status, 0);
    // A pair only the kind of a blank told apart before: check names it, dupes groups it.
    writeFile(u.scratch.path("in.json"), "[{\"name\": \"Sam\\tSysop\"}]\n");
    EXPECT_EQ(u.run({"import", u.scratch.path("in.json"), "--allow-same-names"}).status, 0);
    std::ostringstream out, err;
    // check gives status 1 when it has something to report.
    EXPECT_EQ(board::runCommand("check", {"--users", u.users}, out, err), 1);
    EXPECT_NE(out.str().find(": one name but for the kind of its blanks (\"Sam\u25cbSysop\")"), std::string::npos)
        << out.str();
    EXPECT_NE(u.run({"dupes"}).out.find("Sam Sysop / Sam\u25cbSysop (the same name or alias)"), std::string::npos);
}

}  // namespace

namespace {

// Validation as a sysop does it: the users waiting at the new-user level
// oldest first, a template (a date counted from today in it) applied to
// several as one operation, and the memberships that ran out, first as a
// dry run that writes nothing.
TEST(UsersMembers, PendingValidateByTemplateAndExpire) {
    UsersRun u;
    // Both users are put at level 10, the one new users wait at. User 5 has the earlier first date
    // and so has to be listed before user 2, although the file holds them the other way round.
    ASSERT_EQ(u.run({"set", "--where", "user=2", "level=10", "firstDate=2026-11-02"}).status, 0);
    ASSERT_EQ(u.run({"set", "--where", "user=5", "level=10", "firstDate=2026-10-01"}).status, 0);
    const Result pending = u.run({"pending"});
    ASSERT_EQ(pending.status, 0) << pending.err;
    EXPECT_LT(pending.out.find("Carol Wu"), pending.out.find("Ann Smith")) << pending.out;  // oldest first
    EXPECT_EQ(pending.out.find("Ann Smyth"), std::string::npos) << pending.out;
    // The templates lie beside the user file, under its name with .templates added. A line is a
    // name, a colon and edits written as for set; a line that starts with # is passed over, and a
    // value with a blank in it is quoted.
    writeFile(u.users + ".templates",
              "# the sysop's own\nmember: level=40 flags+=M expirationDate=today+90d "
              "expirationLevel=10 comment=\"Validated member\"\n");
    // Users may be given by number and by name in one command.
    const Result validated = u.run({"validate", "2", "Carol Wu", "--template", "member"});
    ASSERT_EQ(validated.status, 0) << validated.err;
    EXPECT_NE(validated.out.find("2 users validated"), std::string::npos) << validated.out;
    EXPECT_NE(validated.out.find("operation"), std::string::npos) << validated.out;  // one operation
    const long in90 = board::today() + 90;
    for (int index : {1, 4}) {
        const std::string bytes = readFile(u.users);
        // The fields are read straight from the bytes at their offsets, without UserRecord's own
        // accessors. Indexes 1 and 4 are users 2 and 5.
        const unsigned char *r = reinterpret_cast<const unsigned char *>(bytes.data()) + index * kSize;
        EXPECT_EQ(loadLe16(r + field::level.offset), 40);
        EXPECT_EQ(board::dayNumber(r + field::expirationDate.offset), in90);
        EXPECT_STREQ(reinterpret_cast<const char *>(r + field::comment.offset), "Validated member");
    }
    // Both users went to level 40, so nobody is left at the waiting level.
    EXPECT_EQ(u.run({"pending"}).out, "No user is waiting for validation.\n");
    const Result unknown = u.run({"validate", "2", "--template", "nobody"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("no template nobody in"), std::string::npos) << unknown.err;

    // Yesterday's date makes user 2's membership run out, while user 5 still has ninety days. The
    // template set the level to fall back to at 10, hence the change from 40 to 10 below.
    ASSERT_EQ(u.run({"set", "--where", "user=2", "expirationDate=today-1d"}).status, 0);
    const std::string before = readFile(u.users);
    const Result dry = u.run({"expire", "--dry-run"});
    ASSERT_EQ(dry.status, 0) << dry.err;
    EXPECT_NE(dry.out.find("user 2: level: 40 -> 10"), std::string::npos) << dry.out;
    EXPECT_NE(dry.out.find("1 user would expire (dry run: nothing written)"), std::string::npos) << dry.out;
    EXPECT_EQ(readFile(u.users), before);
    const Result expired = u.run({"expire"});
    ASSERT_EQ(expired.status, 0) << expired.err;
    EXPECT_NE(expired.out.find("1 user expired"), std::string::npos) << expired.out;
    // The last sysop is kept, whatever their date says.
    ASSERT_EQ(u.run({"set", "--where", "user=1", "expirationDate=today-1d", "expirationLevel=1"}).status, 0);
    // User 1 is the only one at level 255. Their date has passed and their level would fall to 1,
    // so expire leaves them alone and says why.
    const Result kept = u.run({"expire"});
    EXPECT_NE(kept.err.find("user 1 kept: no user would be left at the sysop's level"), std::string::npos) << kept.err;
}

}  // namespace
