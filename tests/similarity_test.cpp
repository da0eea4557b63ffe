// The forgiving search's score: its meaning, and the same scores as the
// plain dynamic programme it replaced, over many pairs and thresholds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "board/base/name_fold.h"
#include "board/base/similarity.h"

namespace {

// Two names the same-name refusal (import, set name=, NEW) calls one are
// always one to dupes, whatever blanks (space, tab, no-break space, the
// circle a stored tab shows as), case and runs of blanks they differ in.
TEST(NameFold, TwoNamesTheRefusalCallsOneAreOneToDupes) {
    const std::vector<std::string> blanks = {" ", "\t", "\xC2\xA0", "\xE2\x97\x8B"};
    const std::vector<std::string> letters = {"a", "B", "\xC3\xA9", "\xC3\x89", ".", "-", "7"};
    std::mt19937 dice(42);
    for (int round = 0; round < 5000; ++round) {
        std::vector<std::string> words(1 + dice() % 3);
        for (std::string &w : words)
            for (int k = 0, n = 1 + static_cast<int>(dice() % 4); k < n; ++k) w += letters[dice() % letters.size()];
        auto spelled = [&] {
            std::string out = dice() % 2 ? blanks[dice() % blanks.size()] : "";
            for (size_t k = 0; k < words.size(); ++k) {
                if (k > 0)
                    for (int b = 0, n = 1 + static_cast<int>(dice() % 3); b < n; ++b)
                        out += blanks[dice() % blanks.size()];
                for (char c : words[k]) out += dice() % 2 && c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c;
            }
            return out;
        };
        const std::string one = spelled(), other = spelled();
        ASSERT_EQ(board::sameNameKey(one), board::sameNameKey(other)) << one << " / " << other;
        EXPECT_EQ(board::nameKey(one), board::nameKey(other)) << one << " / " << other;
    }
    EXPECT_EQ(board::sameNameKey("Sam\xC2\xA0\tSysop "), "sam sysop");
    EXPECT_NE(board::sameNameKey("Beju Etmiju"), board::sameNameKey("Bejuet Miju"));  // where a blank falls counts
}

TEST(Similarity, ForgivesATypoButNotAnotherName) {
    // low and high are both inclusive, so a case fixes on which side of 80 a pair falls rather
    // than its exact score.
    struct Case {
        const char *text, *pattern;
        int low, high;
    };
    const Case cases[] = {
        {"JOHN SMITH", "JOHN SMITH", 100, 100},
        {"JOHN SMITH", "john smith", 100, 100},
        {"JOHN SMITH", "JOHN SMYTH", 80, 99},
        {"JOHN SMITH", "JON SMITH", 80, 99},
        {"JOHN SMITH", "MARY JONES", 0, 79},
        {"", "", 100, 100},
        {"ABC", "", 0, 0},
    };
    for (const Case &c : cases) {
        int score = board::similarity(c.text, c.pattern);
        EXPECT_GE(score, c.low) << c.text << " / " << c.pattern;
        EXPECT_LE(score, c.high) << c.text << " / " << c.pattern;
    }
    // The shortcut at a threshold never changes which pairs reach it.
    const char *names[] = {"JOHN SMITH",   "JON SMITH", "J SMITH", "JOHN SMITHSON", "SMITH",
                           "JOHNNY SMITH", "A",         "",        "JOHN  SMITH"};
    for (const char *a : names)
        for (const char *b : names)
            for (int threshold : {50, 80, 95}) {
                // Without a threshold the score is exact. With one, a pair below it may get
                // another number, as long as that number stays below too.
                int exact = board::similarity(a, b), quick = board::similarity(a, b, threshold);
                EXPECT_EQ(exact >= threshold, quick >= threshold) << a << " / " << b << " at " << threshold;
                if (exact >= threshold) {
                    EXPECT_EQ(quick, exact);
                }
            }
}

// The scoring as it was first written: the plain dynamic programme with
// std::toupper. The bit-parallel one must agree with it on every pair.
int referenceSimilarity(const char *text, const char *pattern, int threshold) {
    constexpr size_t kMax = 128;
    // The lost share is rounded up, so the score rounds down: distance 1 over 10 letters gives 100
    // - 109 / 10 = 90, and 1 over 128 still gives 99, so 100 means no difference. The divisor must
    // not be 0, which the two empty checks below see to.
    auto scoreOf = [](size_t distance, size_t longer) {
        return static_cast<int>(100 - (100 * std::min(distance, longer) + longer - 1) / longer);
    };
    size_t n = std::min(std::strlen(text), kMax), m = std::min(std::strlen(pattern), kMax);
    if (n == 0 && m == 0) return 100;
    if (n == 0 || m == 0) return 0;
    size_t longer = std::max(n, m);
    // The distance is at least the difference in length, so this is the best score possible: 5
    // letters against 10 cannot pass 50, and at threshold 80 the table is skipped.
    int bound = scoreOf(longer - std::min(n, m), longer);
    if (bound < threshold) return bound;
    // One row of the table: after round i, row[j] is the distance between the first i letters of
    // text and the first j of pattern.
    unsigned row[kMax + 1];
    for (size_t j = 0; j <= m; ++j) row[j] = static_cast<unsigned>(j);
    for (size_t i = 1; i <= n; ++i) {
        unsigned diagonal = row[0];
        row[0] = static_cast<unsigned>(i);
        int a = std::toupper(static_cast<unsigned char>(text[i - 1]));
        for (size_t j = 1; j <= m; ++j) {
            int b = std::toupper(static_cast<unsigned char>(pattern[j - 1]));
            unsigned next = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a == b ? 0u : 1u)});
            // The old row[j] is saved before it is overwritten, since the next column needs it as
            // its diagonal.
            diagonal = row[j];
            row[j] = next;
        }
    }
    return scoreOf(row[m], longer);
}

TEST(Similarity, GivesTheSameScoresAsThePlainDynamicProgrammeAtEveryThreshold) {
    // A fixed seed gives the same pairs on every run, so a failure can be repeated.
    std::mt19937 dice(1996);
    const std::string letters = "ABCDEFGHIJ abcdefghij-'\x8E\x99\xE1";
    auto word = [&](size_t most) {
        std::string s;
        size_t n = dice() % (most + 1);
        for (size_t i = 0; i < n; ++i) s += letters[dice() % letters.size()];
        return s;
    };
    // A typo or two of a name: the pairs that sit near the threshold.
    auto typo = [&](std::string s) {
        // Makes 0 to 2 edits and stops once the word is empty, as the remainder by a size of 0 is
        // undefined.
        for (int k = static_cast<int>(dice() % 3); k > 0 && !s.empty(); --k) {
            size_t at = dice() % s.size();
            switch (dice() % 3) {
            case 0: s[at] = letters[dice() % letters.size()]; break;
            case 1: s.erase(at, 1); break;
            default: s.insert(at, 1, letters[dice() % letters.size()]); break;
            }
        }
        return s;
    };
    int pairs = 0;
    for (int i = 0; i < 20000; ++i) {
        // The first test that holds decides: i = 30 allows 140 letters, past the cap of 128; i = 9
        // allows 70, i = 5 allows 8 and i = 2 allows 36.
        size_t most = i % 10 == 0 ? 140 : i % 3 == 0 ? 70 : i % 4 == 1 ? 8 : 36;
        std::string a = word(most), b = dice() % 2 ? typo(a) : word(most);
        if (dice() % 2) std::swap(a, b);
        int exact = referenceSimilarity(a.c_str(), b.c_str(), 0);
        // At a threshold only the pairs that reach it owe their exact score.
        for (int threshold : {0, 50, 79, 80, 81, exact, exact + 1, 100}) {
            int quick = board::similarity(a.c_str(), b.c_str(), threshold);
            if (exact >= threshold)
                ASSERT_EQ(quick, exact) << '"' << a << "\" / \"" << b << "\" at " << threshold;
            else
                ASSERT_LT(quick, threshold) << '"' << a << "\" / \"" << b << "\" at " << threshold;
            ++pairs;
        }
    }
    // 20000 pairs at 8 thresholds each.
    EXPECT_EQ(pairs, 160000);
}

}  // namespace
