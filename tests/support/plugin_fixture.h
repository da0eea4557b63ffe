// Lets a test call plug-in code directly, as if inside a run.
#pragma once

#include "host/pex.h"
#include "tests/support/test_host.h"

namespace testhost {

inline void attachPlugin(TestHost &host) {
    host.prepareData();
    pexServices = board::serviceTable();
    pexData = &host.data;
}

// Exact bytes of a record field area, for "nothing else changed" checks.
inline std::string bytesOf(const UserRecord &r, int from, int to) {
    return std::string(reinterpret_cast<const char *>(r.bytes) + from, static_cast<size_t>(to - from));
}

// Every byte of a and b equal except [from, to).
inline ::testing::AssertionResult sameOutside(const UserRecord &a, const UserRecord &b, int from, int to,
                                              int size = 1024) {
    for (int i = 0; i < size; ++i) {
        if (i >= from && i < to) continue;
        if (a.bytes[i] != b.bytes[i]) return ::testing::AssertionFailure() << "byte +0x" << std::hex << i << " changed";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace testhost
