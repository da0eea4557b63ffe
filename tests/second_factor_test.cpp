// The one-time codes as every authenticator app makes them: RFC 6238's own
// test vectors (HMAC-SHA-1, the 20-byte secret "12345678901234567890"),
// their last six digits.
#include <gtest/gtest.h>

#include "board/net/second_factor.h"

namespace {

TEST(SecondFactor, CodesAreRfc6238s) {
    const std::string secret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";  // "12345678901234567890" in base 32
    struct Case {
        int64_t time;
        const char *code;
    } cases[] = {{59, "287082"},         {1111111109, "081804"}, {1111111111, "050471"},
                 {1234567890, "005924"}, {2000000000, "279037"}, {20000000000, "353130"}};
    for (const Case &c : cases) EXPECT_EQ(board::totpCode(secret, board::totpStep(c.time)), c.code) << c.time;
}

}  // namespace
