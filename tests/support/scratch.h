// Files for the host program's tests: a scratch folder per test, removed
// afterwards, and whole-file reads and writes.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "record/user_record.h"

namespace boardtest {

struct Scratch {
    std::string dir;
    Scratch() {
        char t[] = "/tmp/board-test-XXXXXX";
        dir = mkdtemp(t);
    }
    ~Scratch() { std::system(("rm -rf '" + dir + "'").c_str()); }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    std::string path(const std::string &name) const { return dir + "/" + name; }
};

inline std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A record from its bytes (zero past them).
inline UserRecord recordFromBytes(const std::string &bytes) {
    UserRecord r{};
    std::memcpy(r.bytes, bytes.data(), std::min(bytes.size(), sizeof r.bytes));
    return r;
}

// Record `index` of a file's bytes.
inline std::string recordOf(const std::string &file, int index, int size = 1024) {
    return file.substr(static_cast<size_t>(index) * size, static_cast<size_t>(size));
}

}  // namespace boardtest
