// Work in parts at once: a part that throws (a lock another board holds
// past the wait) is thrown to the caller once every part has ended, not
// an end of the whole process.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include "board/base/at_once.h"

TEST(AtOnce, APartThatThrowsIsThrownToTheCallerOnceEveryPartHasEnded) {
    for (int throwing : {0, 3}) {
        std::atomic<int> ended{0};
        try {
            board::atOnce(4, [&](int part) {
                ++ended;
                if (part == throwing) throw std::runtime_error("part " + std::to_string(part));
            });
            ADD_FAILURE() << "nothing thrown";
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(std::string(e.what()), "part " + std::to_string(throwing));
        }
        EXPECT_EQ(ended, 4);
    }
}
