// Names alike: the blocked search, its work shared among threads, finds the
// pairs and scores that comparing every pair finds.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "board/users/alike_pairs.h"

namespace {

// A few thousand generated names (enough for the search to share its work
// among threads), some typed twice with a slip: the blocked search finds
// exactly the pairs, with the same scores, that comparing every pair
// finds, at several scores.
TEST(AlikePairs, TheBlockedSearchFindsWhatComparingEveryPairFinds) {
    std::mt19937 dice(26);
    const char *syllables[] = {"an", "bo", "ce", "dru", "el", "fa", "gi", "ho", "ir", "ju", "ka", "lo", "mi",
                               "nu", "or", "pe", "qua", "ri", "sa", "to", "ul", "vi", "we", "xo", "ya", "ze"};
    std::vector<std::string> names;
    for (int i = 0; i < 5000; ++i) {
        std::string name;
        const int words = 1 + static_cast<int>(dice() % 2);
        for (int w = 0; w < words; ++w) {
            if (w) name += ' ';
            for (int k = 0, n = 1 + static_cast<int>(dice() % 3); k < n; ++k) name += syllables[dice() % 26];
        }
        if (i % 7 == 0 && !names.empty() && !names.back().empty()) {  // a slip on an earlier name
            name = names.back();
            const size_t at = dice() % name.size();
            if (dice() % 2)
                name[at] = static_cast<char>('a' + dice() % 26);
            else
                name.erase(at, 1);
        }
        if (i % 97 == 0) name = std::string(1 + dice() % 2, static_cast<char>('a' + dice() % 3));  // very short
        if (i % 101 == 0) name.clear();
        names.push_back(name);
    }
    for (int score : {95, 80, 70}) {
        std::vector<board::AlikePair> blocked = board::alikePairs(names, score),
                                      every = board::alikePairsEveryPair(names, score);
        EXPECT_EQ(blocked.size(), every.size()) << score;
        EXPECT_TRUE(blocked == every) << score;
        EXPECT_GT(every.size(), 100u) << score;
    }
}

}  // namespace
