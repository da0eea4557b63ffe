// The user file: its shape, what loading reads, what a bad file is told.
#include <gtest/gtest.h>

#include <cstring>

#include "board/store/demo_users.h"
#include "board/store/user_file.h"
#include "record/user_record.h"
#include "tests/support/scratch.h"

namespace {

using board::UserFile;
using boardtest::readFile;
using boardtest::recordOf;
using boardtest::Scratch;
using boardtest::writeFile;

constexpr int kSize = 1024;

// A record of a file's bytes, for the checks below.
std::string record(const std::string &file, int index) { return recordOf(file, index, kSize); }

// The 40 records make 40960 bytes, which is also exactly 32 records of 1280. The length alone
// cannot refuse 1280, only the record numbers can; 1000 already fails by its remainder of 960.
TEST(UserFile, AShapeTheRecordsContradictIsRefusedWithTheLikelySize) {
    Scratch s;
    writeFile(s.path("u.dat"), board::makeDemoUsers(40, kSize));
    std::string zeros = board::makeDemoUsers(40, kSize);
    // Clears the record number in the first four bytes of each record.
    for (int i = 0; i < 40; ++i) std::memset(&zeros[static_cast<size_t>(i) * kSize], 0, 4);
    writeFile(s.path("zero.dat"), zeros);
    // 3 * 1024 + 500 = 3572 bytes, the size the third message names.
    writeFile(s.path("tail.dat"), board::makeDemoUsers(3, kSize) + std::string(500, 'x'));
    struct Case {
        std::string path;
        int size;
        std::string says;
    };
    const Case cases[] = {
        {s.path("u.dat"), 1280,
         "is not a file of 1280-byte records; its records' own numbers say the record size is 1024 (--record-size 1024)"},
        {s.path("u.dat"), 1000,
         "is not a whole number of 1000-byte records; its records' own numbers say the record size is 1024"},
        {s.path("tail.dat"), kSize,
         "size 3572 is not a whole number of 1024-byte records: a partial record at the end (board check --repair removes it)"},
    };
    for (const Case &c : cases) {
        try {
            UserFile f(c.path, c.size);
            // Reports without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << c.path << " opened at " << c.size;
        } catch (const board::UserFileError &e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
    EXPECT_NO_THROW(UserFile(s.path("zero.dat"), 1280));  // all recNo zero: nothing to tell by
    EXPECT_NO_THROW(UserFile(s.path("u.dat"), kSize));
}

TEST(UserFile, ABadFileIsRefusedWithItsNameAndProblem) {
    Scratch s;
    // 3 * 1024 + 7 = 3079 bytes: three whole records and a remainder.
    writeFile(s.path("odd.dat"), std::string(kSize * 3 + 7, 'x'));
    int fd = ::open(s.path("huge.dat").c_str(), O_CREAT | O_WRONLY, 0644);
    // ftruncate sets the length without writing 32 MiB of data. 32768 is one record more than the
    // 32767 an int16_t count can hold.
    ASSERT_EQ(ftruncate(fd, off_t{32768} * kSize), 0);
    ::close(fd);
    writeFile(s.path("ok.dat"), std::string(kSize, 'x'));
    struct Case {
        std::string path;
        int size;
        std::string problem;
    };
    const Case cases[] = {
        {s.path("missing.dat"), kSize,
         s.path("missing.dat") + ": no such file: board init --users " + s.path("missing.dat") +
             " --sysop NAME makes one"},
        {s.path("odd.dat"), kSize, s.path("odd.dat") + ": size 3079 is not a whole number of 1024-byte records"},
        {s.path("huge.dat"), kSize, s.path("huge.dat") + ": holds 32768 records; the editor can count at most 32767"},
        {s.path("ok.dat"), 940, s.path("ok.dat") + ": record size 940 is not between 941 and 1500"},
        {s.dir, kSize, s.dir + ": cannot open for reading and writing: Is a directory"},
    };
    for (const Case &c : cases) {
        try {
            UserFile f(c.path, c.size);
            ADD_FAILURE() << c.path << " opened";
        } catch (const board::UserFileError &e) {
            // Only the start of the message is compared, so it may go on after the problem, for
            // instance with advice.
            EXPECT_EQ(std::string(e.what()).substr(0, c.problem.size()), c.problem);
        }
    }
    // The refused file must keep its length; the partial record is not cut off by opening.
    EXPECT_EQ(readFile(s.path("odd.dat")).size(), kSize * 3u + 7);
}

TEST(UserFile, LoadMakesRecNoTheIndexAndReadsNothingOutsideTheFile) {
    Scratch s;
    std::string bytes(kSize * 3, '\0');
    // Record 2 begins at byte 2048, where this pattern gives 0, 13, 26, 39. That is not the number
    // 2, so the check on recNo below passes only if load() writes the index itself.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13);
    writeFile(s.path("u.dat"), bytes);
    UserFile f(s.path("u.dat"), kSize);
    unsigned char r[1500];
    // A marker byte, so whatever load() writes past the record size, or on failure, shows.
    std::memset(r, 0xEE, sizeof r);
    ASSERT_TRUE(f.load(2, r));
    EXPECT_EQ(loadLe32(r), 2u);
    // Compared from byte 4 on, because load() replaces the four bytes before it.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(r) + 4, kSize - 4), record(bytes, 2).substr(4));
    EXPECT_EQ(r[kSize], 0xEE);  // nothing past the record size

    std::memset(r, 0xEE, sizeof r);
    // Index 3 is the first past the end of a three-record file. A failed load must leave the
    // buffer as it was.
    EXPECT_FALSE(f.load(3, r));
    EXPECT_FALSE(f.load(-1, r));
    EXPECT_EQ(r[0], 0xEE);
}

}  // namespace
