/*
 * Keeps failed logins by address in a text file of "time address" lines and works out from it
 * whether an address must wait. failed() rewrites the file under an exclusive lock over its whole
 * length and refused() reads it under a shared one, so neither meets the other's half-done work.
 * Nothing is remembered between calls: each reads the file afresh.
 */
#include "board/net/login_guard.h"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <sstream>
#include <vector>

#include "board/base/file_io.h"
#include "board/base/range_lock.h"
#include "board/base/side_file.h"

namespace board {
namespace {

// The failures on file, as (time, address); old ones are dropped on write.
std::vector<std::pair<long long, std::string>> readFailures(int fd) {
    std::vector<std::pair<long long, std::string>> out;
    std::string all;
    char buffer[8192];
    ::lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) all.append(buffer, static_cast<size_t>(n));
    std::istringstream in(all);
    long long t;
    std::string address;
    while (in >> t >> address) out.push_back({t, address});
    return out;
}

}  // namespace

bool LoginGuard::refused(const std::string &address) const {
    std::vector<std::pair<long long, std::string>> failures;
    try {
        SideFile file = SideFile::open(path_, "login guard's file", O_RDONLY, false);
        if (!file) return false;
        RangeLock lock(file.fd(), F_RDLCK, 0, 0, "the login file");
        failures = readFailures(file.fd());
    } catch (const std::exception &) {
        return true;  // a guard that cannot read its file lets nobody guess
    }
    // Refused while, within the window before any moment of the last
    // kRefusedFor, there were more than kMostFailures.
    const long long now = static_cast<long long>(std::time(nullptr));
    // In file order, oldest first, since failed() appends each new one at the end; the window
    // count below relies on that.
    std::vector<long long> times;
    for (auto &[t, a] : failures)
        if (a == address && t > now - (kWindow + kRefusedFor).count() * 60) times.push_back(t);
    for (size_t i = 0; i < times.size(); ++i) {
        size_t inWindow = 0;
        for (size_t j = i; j < times.size() && times[j] - times[i] <= kWindow.count() * 60; ++j) ++inWindow;
        if (static_cast<int>(inWindow) > kMostFailures) {
            // The failure that crossed the limit, the 11th counted from times[i]; the index exists
            // because inWindow counted past it. Eleven failures at seconds 0, 30 ... 300 give last
            // = 300, so the address is refused until second 900.
            long long last = times[i + kMostFailures];
            if (now - last < kRefusedFor.count() * 60) return true;
        }
    }
    return false;
}

void LoginGuard::failed(const std::string &address) {
    try {
        SideFile file = SideFile::open(path_, "login guard's file", O_RDWR, true);
        const int fd = file.fd();
        RangeLock lock(fd, F_WRLCK, 0, 0, "the login file");
        const long long now = static_cast<long long>(std::time(nullptr));
        std::string kept;
        // Kept for 20 minutes: a crossing failure less than 10 minutes old may have begun its
        // window 10 minutes earlier still.
        for (auto &[t, a] : readFailures(fd))
            if (t > now - (kWindow + kRefusedFor).count() * 60) kept += std::to_string(t) + " " + a + "\n";
        kept += std::to_string(now) + " " + address + "\n";
        // Emptied first, as the kept text may be shorter than what was there.
        if (::ftruncate(fd, 0) == 0) writeAllAt(fd, kept.data(), kept.size(), 0);
    } catch (const std::exception &) {}
}

}  // namespace board
