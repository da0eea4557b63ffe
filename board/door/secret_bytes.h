// Random bytes and digests for the door's secrets: the kernel's random
// source and OpenSSL's SHA-256, never a hand-made one.
#pragma once

#include <cstddef>
#include <string>

namespace board {

// `n` random bytes from the kernel; throws std::runtime_error when it has none.
void randomBytes(unsigned char *into, size_t n);
// Lower-case hexadecimal.
std::string hex(const unsigned char *bytes, size_t n);
// The SHA-256 of `text`, in hexadecimal.
std::string sha256(const std::string &text);

}  // namespace board
