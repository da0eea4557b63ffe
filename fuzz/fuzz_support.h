// What the fuzz targets share: a caller whose line is the fuzzer's bytes,
// and a stop that a fuzzer reports (abort) with a word of what broke.
#pragma once

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "board/terminal/caller.h"

namespace fuzzsupport {

// The fuzzer's bytes as the caller's keys; then the caller hangs up.
class BytesCaller : public board::Caller {
  public:
    BytesCaller(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    int readByte(int timeoutMs) override {
        if (at_ >= size_) {
            if (timeoutMs >= 0) return -1;
            throw board::CallerGone("the fuzzer's bytes ran out");
        }
        return data_[at_++];
    }
    void write(std::string_view bytes) override { sent.append(bytes); }
    std::string sent;

  private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

// A folder of the target's own for the files it needs, under $TMPDIR
// (run_all.sh gives its scratch folder), removed when the fuzzer exits.
inline std::string scratchFolder(const char *name) {
    static std::string folder;
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/board-fuzz-" + name + "-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    folder = pattern;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    });
    return folder;
}

[[noreturn]] inline void broke(const std::string &what) {
    std::fprintf(stderr, "fuzz: %s\n", what.c_str());
    std::abort();
}

}  // namespace fuzzsupport
