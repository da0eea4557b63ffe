// The stream the subcommands write stdout through: every byte in order,
// whatever the sizes of the writes, into a file, an appended file or a pipe;
// no disk blocks reserved past what was written; a failed write fails the
// stream for good.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "board/base/file_io.h"
#include "board/commands/file_output.h"
#include "tests/support/scratch.h"

namespace {

// Small writes, a write that just fills the buffer, large ones straight
// through, and small ones again after them.
std::string writeMixed(int fd) {
    std::string expected;
    board::FileOutput file(fd);
    std::ostream out(&file);
    const size_t sizes[] = {1, 100, 65535, 2, 65536, 70000, 3, 2 << 20, 7, 300000, 1};
    char next = 'a';
    for (size_t n : sizes) {
        std::string piece(n, next);
        piece.back() = '\n';
        next = next == 'z' ? 'a' : static_cast<char>(next + 1);
        out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        out.put('|');
        expected += piece + "|";
    }
    out.flush();
    EXPECT_TRUE(out.good());
    return expected;
}

TEST(FileOutput, EveryByteArrivesInOrderAndNoBlockIsReservedPastTheEnd) {
    boardtest::Scratch s;
    const std::string path = s.path("out");
    struct Case {
        const char *name;
        int flags;
        std::string before;
    } cases[] = {{"a new file", O_WRONLY | O_CREAT | O_TRUNC, ""},
                 {"a file appended to", O_WRONLY | O_CREAT | O_APPEND, "kept\n"},
                 {"a file written after its first bytes", O_WRONLY | O_CREAT, "kept\n"}};
    for (const Case &c : cases) {
        boardtest::writeFile(path, c.before);
        int fd = ::open(path.c_str(), c.flags, 0644);
        ASSERT_GE(fd, 0);
        if (!c.before.empty() && !(c.flags & O_APPEND)) ::lseek(fd, static_cast<off_t>(c.before.size()), SEEK_SET);
        std::string expected = c.before + writeMixed(fd);
        // Cutting the file at its own end frees any blocks held past it.
        struct stat written, cut;
        ASSERT_EQ(::fstat(fd, &written), 0);
        ASSERT_EQ(::ftruncate(fd, written.st_size), 0);
        ASSERT_EQ(::fstat(fd, &cut), 0);
        ::close(fd);
        EXPECT_TRUE(boardtest::readFile(path) == expected) << c.name;
        EXPECT_EQ(written.st_blocks, cut.st_blocks) << c.name;
    }
}

TEST(FileOutput, APipeGetsEveryByte) {
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    std::string got;
    std::thread reader([&] {
        char chunk[1 << 16];
        for (ssize_t n; (n = ::read(pipeEnds[0], chunk, sizeof chunk)) > 0;) got.append(chunk, static_cast<size_t>(n));
    });
    std::string expected = writeMixed(pipeEnds[1]);
    ::close(pipeEnds[1]);
    reader.join();
    ::close(pipeEnds[0]);
    EXPECT_TRUE(got == expected);
}

// Gathered writes that the system takes a little at a time, or breaks off
// for a signal, still put every piece down whole and in order.
TEST(FileOutput, PiecesWrittenTogetherSurviveShortWrites) {
    boardtest::Scratch s;
    board::FileIo saved = board::fileIo();
    static int calls;
    calls = 0;
    board::fileIo().writev = [](int fd, const iovec *parts, int count) -> ssize_t {
        if (++calls % 3 == 0) {
            errno = EINTR;
            return -1;
        }
        iovec first = parts[0];
        first.iov_len = std::min<size_t>(first.iov_len, 1000);
        return ::writev(fd, &first, count > 0 ? 1 : 0);
    };
    std::string big, small = "small", empty;
    for (int i = 0; i < 5000; ++i) big += static_cast<char>('a' + i % 23);
    std::vector<std::string_view> pieces = {big, empty, small, big, "x"};
    int fd = ::open(s.path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    {
        board::FileOutput file(fd);
        std::ostream out(&file);
        out << "head|";
        board::writeTogether(out, pieces);
        out << "|tail";
        out.flush();
        EXPECT_TRUE(out.good());
    }
    ::close(fd);
    board::fileIo() = saved;
    EXPECT_GT(calls, 12);
    EXPECT_TRUE(boardtest::readFile(s.path("out")) == "head|" + big + small + big + "x|tail");
}

// On a terminal a finished line shows at once, as stdio shows it; the rest
// of a line waits for its end.
TEST(FileOutput, ATerminalSeesEachLineAsItIsFinished) {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    int tty = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(tty, 0);
    termios raw{};
    ::tcgetattr(tty, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(tty, TCSANOW, &raw);
    auto shown = [&] {
        std::string got;
        char chunk[256];
        for (pollfd p{master, POLLIN, 0}; ::poll(&p, 1, 100) > 0;) {
            ssize_t n = ::read(master, chunk, sizeof chunk);
            if (n <= 0) break;
            got.append(chunk, static_cast<size_t>(n));
        }
        return got;
    };
    {
        board::FileOutput file(tty);
        std::ostream out(&file);
        out << "user 3: city: \"Lyon\" -> \"Nice\"\n";
        EXPECT_EQ(shown(), "user 3: city: \"Lyon\" -> \"Nice\"\n");
        out << "user 4";
        EXPECT_EQ(shown(), "");
        out << ": level: 5 -> 6\n";
        EXPECT_EQ(shown(), "user 4: level: 5 -> 6\n");
    }
    ::close(tty);
    ::close(master);
}

// A write that fails once (a full disk, for a moment) leaves a gap: nothing
// after it may be written, by either path, or the output would look whole.
TEST(FileOutput, AFailedWriteFailsTheStreamForGood) {
    boardtest::Scratch s;
    board::FileIo saved = board::fileIo();
    static bool failedOnce;
    failedOnce = false;
    board::fileIo().write = [](int fd, const void *bytes, size_t n) -> ssize_t {
        if (!failedOnce) {
            failedOnce = true;
            errno = ENOSPC;
            return -1;
        }
        return ::write(fd, bytes, n);
    };
    int fd = ::open(s.path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    {
        board::FileOutput file(fd);
        std::ostream out(&file);
        out << "small";
        EXPECT_TRUE(out.good());  // gathered, not yet written
        out.flush();
        EXPECT_FALSE(out.good());
        out.clear();
        out << std::string(1 << 17, 'x');
        EXPECT_FALSE(out.good());
        out.clear();
        const std::string_view pieces[] = {"together"};
        board::writeTogether(out, pieces);
        EXPECT_FALSE(out.good());
    }
    ::close(fd);
    board::fileIo() = saved;
    EXPECT_TRUE(failedOnce);
    EXPECT_EQ(boardtest::readFile(s.path("out")), "");
}

}  // namespace
