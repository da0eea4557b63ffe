/*
 * Fills buffers from getrandom and turns bytes into text; sha256 passes its raw digest through
 * hex, and no state is kept between calls.
 */
#include "board/door/secret_bytes.h"

#include <sys/random.h>

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace board {

void randomBytes(unsigned char *into, size_t n) {
    for (size_t got = 0; got < n;) {
        const ssize_t r = getrandom(into + got, n - got, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) throw std::runtime_error(std::string("no random bytes: ") + std::strerror(errno));
        // A call may return fewer bytes than asked, so the loop resumes after those already
        // filled.
        got += static_cast<size_t>(r);
    }
}

std::string hex(const unsigned char *bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // High nibble first: 0x3A becomes "3a".
    for (size_t i = 0; i < n; ++i) out += digits[bytes[i] >> 4], out += digits[bytes[i] & 15];
    return out;
}

std::string sha256(const std::string &text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(text.data(), text.size(), digest, &n, EVP_sha256(), nullptr);
    // n is 32 here, giving 64 characters.
    return hex(digest, n);
}

}  // namespace board
