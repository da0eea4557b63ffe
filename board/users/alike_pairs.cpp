#include "board/users/alike_pairs.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <thread>

#include "board/base/similarity.h"

namespace board {
namespace {

// As similarity() reads a text: its first 128 bytes, a-z as A-Z.
std::string asCompared(const std::string &text) {
    std::string t = text.substr(0, std::min<size_t>(strnlen(text.c_str(), 128), 128));
    for (char &c : t)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return t;
}

// The most edits a pair whose longer text has `longer` bytes may hold and
// still score `minScore`: 100 - ceil(100 d / L) >= T, so d <= (100 - T) L / 100.
int mostEdits(size_t longer, int minScore) {
    return static_cast<int>(static_cast<size_t>(100 - minScore) * longer / 100);
}

void scoreInto(std::vector<AlikePair> &out, const std::vector<std::string> &texts, int i, int j, int minScore) {
    const int score =
        similarity(texts[static_cast<size_t>(j)].c_str(), texts[static_cast<size_t>(i)].c_str(), minScore);
    if (score >= minScore) out.push_back({i, j, score});
}

}  // namespace

std::vector<AlikePair> alikePairsEveryPair(const std::vector<std::string> &texts, int minScore) {
    std::vector<AlikePair> out;
    const int n = static_cast<int>(texts.size());
    for (int i = 0; i < n; ++i) {
        if (texts[static_cast<size_t>(i)].empty()) continue;
        for (int j = i + 1; j < n; ++j)
            if (!texts[static_cast<size_t>(j)].empty()) scoreInto(out, texts, i, j, minScore);
    }
    return out;
}

namespace {

// A segment of a text as it is indexed: the text's length, which segment,
// and its bytes, hashed into one word (a collision only adds a candidate,
// which is scored like any other).
uint64_t segmentKey(int length, int segment, const char *bytes, size_t size) {
    uint64_t h = 1469598103934665603ull ^ (static_cast<uint64_t>(length) << 8 | static_cast<uint64_t>(segment));
    for (size_t k = 0; k < size; ++k) h = (h ^ static_cast<unsigned char>(bytes[k])) * 1099511628211ull;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return h | 1;  // 0 marks an empty slot
}

// Where segment k of a text of `length` bytes cut into `parts` starts, and
// how long it is: the shorter ones first.
void segmentOf(int length, int parts, int k, int &start, int &size) {
    const int shorter = length / parts, longerOnes = length % parts, shortOnes = parts - longerOnes;
    start = k < shortOnes ? k * shorter : shortOnes * shorter + (k - shortOnes) * (shorter + 1);
    size = k < shortOnes ? shorter : shorter + 1;
}

// Keys to texts, open addressing, each key's texts chained; a key and the
// head of its chain share a slot, one cache line a look-up.
class SegmentIndex {
  public:
    void reset(size_t entries) {
        size_t capacity = 16;
        while (capacity < entries * 2) capacity <<= 1;
        slots_.assign(capacity, Slot{0, -1});
        mask_ = capacity - 1;
        next_.clear();
        texts_.clear();
    }
    void add(uint64_t key, int text) {
        size_t at = key & mask_;
        while (slots_[at].key != 0 && slots_[at].key != key) at = (at + 1) & mask_;
        slots_[at].key = key;
        next_.push_back(slots_[at].head);
        texts_.push_back(text);
        slots_[at].head = static_cast<int>(texts_.size() - 1);
    }
    // The first link of the key's chain, -1 for none.
    int find(uint64_t key) const {
        for (size_t at = key & mask_; slots_[at].key != 0; at = (at + 1) & mask_)
            if (slots_[at].key == key) return slots_[at].head;
        return -1;
    }
    int next(int link) const { return next_[static_cast<size_t>(link)]; }
    int text(int link) const { return texts_[static_cast<size_t>(link)]; }

  private:
    struct Slot {
        uint64_t key;
        int head;
    };
    std::vector<Slot> slots_;
    std::vector<int> next_, texts_;
    size_t mask_ = 0;
};

}  // namespace

// Within d edits, a text cut into d + 1 segments keeps one of them whole in
// the other text (an edit can break only one), within d bytes of where it
// was (the pigeonhole filter of Pass-Join). The longer text of a pair sets
// d, so each text is cut by the d its own length allows and looked for in
// the texts as long or shorter. Each pair met is scored by similarity()
// itself, so the result is the full comparison's.
namespace {

// Each length's index of its texts' segments (texts as compared, one after
// another in `buffer`, text i at `at[i]`).
std::vector<SegmentIndex> segmentIndexes(const std::vector<std::vector<int>> &ofLength, const std::string &buffer,
                                         const std::vector<size_t> &at, int minScore) {
    std::vector<SegmentIndex> indexes(129);
    for (int ly = 1; ly <= 128; ++ly) {
        const std::vector<int> &longer = ofLength[static_cast<size_t>(ly)];
        if (longer.empty()) continue;
        const int parts = mostEdits(static_cast<size_t>(ly), minScore) + 1;
        SegmentIndex &index = indexes[static_cast<size_t>(ly)];
        index.reset(longer.size() * static_cast<size_t>(parts));
        for (int j : longer)
            for (int k = 0; k < parts; ++k) {
                int start = 0, size = 0;
                segmentOf(ly, parts, k, start, size);
                index.add(
                    segmentKey(ly, k, buffer.data() + at[static_cast<size_t>(j)] + start, static_cast<size_t>(size)),
                    j);
            }
    }
    return indexes;
}

}  // namespace

std::vector<AlikePair> alikePairs(const std::vector<std::string> &texts, int minScore) {
    const int n = static_cast<int>(texts.size());
    std::vector<AlikePair> out;
    // Every text as compared, one after another in one buffer (each ended by
    // a NUL): the candidates are read from it, not from n strings apart.
    std::string buffer;
    std::vector<size_t> at(texts.size());
    std::vector<std::vector<int>> ofLength(129);  // texts by length, in order
    for (int i = 0; i < n; ++i) {
        const std::string c = asCompared(texts[static_cast<size_t>(i)]);
        at[static_cast<size_t>(i)] = buffer.size();
        buffer += c;
        buffer += '\0';
        if (!c.empty()) ofLength[c.size()].push_back(i);
    }
    auto text = [&](int i) { return buffer.data() + at[static_cast<size_t>(i)]; };
    // similarity() ignores case as these were made, and the edit distance
    // is the same either way round: a pair that reaches the score has the
    // same score whichever text is the pattern, so the probing text is,
    // prepared once for all its candidates.
    // An index for each length of the longer text, built first (a few
    // entries a text) and then only read: every shorter text within reach
    // looks its segments up in it. The looking up is shared among threads
    // by pieces of (length, probe length, a run of probing texts), so no
    // one long bucket holds up the rest; each thread keeps its own finds
    // (the result is sorted the same either way). A probe meets a length's
    // index in one piece only, so a thread's marks of who it met never
    // need clearing.
    const std::vector<SegmentIndex> indexes = segmentIndexes(ofLength, buffer, at, minScore);
    struct Piece {
        int ly, lx;
        size_t from, to;  // in ofLength[lx]
    };
    std::vector<Piece> pieces;
    constexpr size_t kPiece = 512;
    for (int ly = 1; ly <= 128; ++ly) {
        if (ofLength[static_cast<size_t>(ly)].empty()) continue;
        const int edits = mostEdits(static_cast<size_t>(ly), minScore);
        for (int lx = std::max(1, ly - edits); lx <= ly; ++lx)
            for (size_t from = 0; from < ofLength[static_cast<size_t>(lx)].size(); from += kPiece)
                pieces.push_back({ly, lx, from, std::min(from + kPiece, ofLength[static_cast<size_t>(lx)].size())});
    }
    std::atomic<size_t> nextPiece{0};
    auto work = [&](std::vector<AlikePair> &found) {
        std::vector<int> seen(texts.size(), -1);
        for (size_t taken; (taken = nextPiece++) < pieces.size();) {
            const Piece &piece = pieces[taken];
            const int ly = piece.ly, lx = piece.lx;
            const int edits = mostEdits(static_cast<size_t>(ly), minScore), parts = edits + 1;
            const SegmentIndex &index = indexes[static_cast<size_t>(ly)];
            const std::vector<int> &probes = ofLength[static_cast<size_t>(lx)];
            for (size_t p = piece.from; p < piece.to; ++p) {
                const int i = probes[p];
                const char *x = text(i);
                for (int k = 0; k < parts; ++k) {
                    int start = 0, size = 0;
                    segmentOf(ly, parts, k, start, size);
                    // Where it can stand in x: shifted by t = start - q, the
                    // bytes before it cost at least |t| edits and those after
                    // |delta - t|, together at most `edits`.
                    const int delta = ly - lx;
                    const int most = start - (delta - edits + 1 + 64) / 2 + 32;  // start - ceil((delta - edits) / 2)
                    const int least = start - (edits + delta) / 2;
                    for (int q = std::max(0, least); q <= most && q + size <= lx; ++q)
                        for (int link = index.find(segmentKey(ly, k, x + q, static_cast<size_t>(size))); link >= 0;
                             link = index.next(link)) {
                            const int j = index.text(link);
                            if (j == i || (lx == ly && j < i) || seen[static_cast<size_t>(j)] == i) continue;
                            seen[static_cast<size_t>(j)] = i;
                            const int got = similarity(text(j), x, minScore);
                            if (got >= minScore) found.push_back({std::min(i, j), std::max(i, j), got});
                        }
                }
            }
        }
    };
    // Threads only where there is work enough to share.
    const size_t threads =
        n < 4096 ? 1 : std::min<size_t>({16, std::max(1u, std::thread::hardware_concurrency()), pieces.size()});
    std::vector<std::vector<AlikePair>> found(std::max<size_t>(threads, 1));
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < threads; ++t) helpers.emplace_back(work, std::ref(found[t]));
    work(found[0]);
    for (std::thread &h : helpers) h.join();
    for (const std::vector<AlikePair> &f : found) out.insert(out.end(), f.begin(), f.end());
    std::sort(out.begin(), out.end(), [](const AlikePair &a, const AlikePair &b) {
        return a.first != b.first ? a.first < b.first : a.second < b.second;
    });
    return out;
}

}  // namespace board
