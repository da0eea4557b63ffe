#include "board/journal/journal_lines.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace board {
namespace {

constexpr size_t kChunk = 1 << 16;

// Reads [from, from + want) as far as the file goes; the bytes read.
size_t readAt(int fd, char *into, size_t want, int64_t from) {
    size_t got = 0;
    while (got < want) {
        const ssize_t n = ::pread(fd, into + got, want - got, from + static_cast<int64_t>(got));
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

}  // namespace

bool JournalLines::forward(int64_t from, int64_t to, const Each &each) const {
    std::vector<char> buffer(kChunk);
    std::string pending;  // a line that runs over the end of a chunk
    bool overlong = false;  // the line being read is past the limit: only its end is looked for
    int64_t lineStart = from, at = from;
    while (at < size_ && lineStart < to) {
        const size_t n = readAt(fd_, buffer.data(), static_cast<size_t>(std::min<int64_t>(kChunk, size_ - at)), at);
        if (n == 0) break;
        const char *p = buffer.data(), *end = p + n;
        while (p < end && lineStart < to) {
            const char *nl = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
            const char *stop = nl ? nl : end;
            if (!overlong) {
                if (static_cast<int64_t>(pending.size()) + (stop - p) > kMostLine) {
                    overlong = true;
                    pending.clear();
                } else if (!nl || !pending.empty()) {
                    pending.append(p, static_cast<size_t>(stop - p));
                }
            }
            if (!nl) break;
            const int64_t next = at + (nl - buffer.data()) + 1;
            JournalLine line;
            line.at = lineStart;
            line.length = next - 1 - lineStart;
            if (overlong) {
                line.kind = JournalLine::Kind::Overlong;
            } else {
                line.text = pending.empty() ? std::string_view(p, static_cast<size_t>(nl - p)) : pending;
            }
            if (!each(line)) return false;
            pending.clear();
            overlong = false;
            lineStart = next;
            p = nl + 1;
        }
        at += static_cast<int64_t>(n);
    }
    if (lineStart < to && lineStart < size_ && at >= size_) {
        JournalLine line;
        line.at = lineStart;
        line.length = size_ - lineStart;
        line.kind = overlong ? JournalLine::Kind::Overlong : JournalLine::Kind::Torn;
        if (!overlong) line.text = pending;
        // A torn line past the limit is still the journal's torn end.
        if (overlong) line.kind = JournalLine::Kind::Torn;
        if (!each(line)) return false;
    }
    return true;
}

bool JournalLines::backward(const Each &each) const {
    std::vector<char> buffer(kChunk);
    std::string carry;  // the start of the line whose end lies after the chunk, backwards: its bytes in order
    bool overlong = false;
    int64_t lineEnd = size_;  // where the line being read ends (its line end, or the file's end)
    bool tail = true;  // the line being read is the one after the last line end
    for (int64_t pos = size_; pos > 0;) {
        const int64_t from = std::max<int64_t>(0, pos - static_cast<int64_t>(kChunk));
        const size_t n = readAt(fd_, buffer.data(), static_cast<size_t>(pos - from), from);
        if (n != static_cast<size_t>(pos - from)) return true;
        size_t i = n;  // bytes of the chunk not yet given to a line
        for (;;) {
            const void *found = i ? memrchr(buffer.data(), '\n', i) : nullptr;
            const size_t start = found ? static_cast<size_t>(static_cast<const char *>(found) - buffer.data()) + 1 : 0;
            if (!overlong) {
                if (static_cast<int64_t>(carry.size() + (i - start)) > kMostLine) {
                    overlong = true;
                    carry.clear();
                } else {
                    carry.insert(0, buffer.data() + start, i - start);
                }
            }
            if (!found) break;
            const int64_t lineAt = from + static_cast<int64_t>(start);
            if (!(tail && lineAt == lineEnd)) {  // a file that ends with its line end has no tail
                JournalLine line;
                line.at = lineAt;
                line.length = lineEnd - lineAt;
                line.kind = tail ? JournalLine::Kind::Torn
                    : overlong   ? JournalLine::Kind::Overlong
                                 : JournalLine::Kind::Whole;
                if (!overlong) line.text = carry;
                if (!each(line)) return false;
            }
            tail = false;
            carry.clear();
            overlong = false;
            lineEnd = lineAt - 1;
            i = start - 1;
        }
        pos = from;
    }
    if (lineEnd > 0 || (tail && size_ > 0)) {
        JournalLine line;
        line.at = 0;
        line.length = lineEnd;
        line.kind = tail ? JournalLine::Kind::Torn : overlong ? JournalLine::Kind::Overlong : JournalLine::Kind::Whole;
        if (!overlong) line.text = carry;
        if (line.length > 0 && !each(line)) return false;
    }
    return true;
}

int64_t JournalLines::lineStartFrom(int64_t at) const {
    if (at <= 0) return 0;
    char before = '\n';
    if (readAt(fd_, &before, 1, at - 1) == 1 && before == '\n') return at;
    std::vector<char> buffer(kChunk);
    for (int64_t pos = at; pos < size_;) {
        const size_t n = readAt(fd_, buffer.data(), static_cast<size_t>(std::min<int64_t>(kChunk, size_ - pos)), pos);
        if (n == 0) break;
        if (const void *nl = std::memchr(buffer.data(), '\n', n))
            return pos + (static_cast<const char *>(nl) - buffer.data()) + 1;
        pos += static_cast<int64_t>(n);
    }
    return size_;
}

}  // namespace board
