// A block list of any bytes: a list that parses writes back as the same
// text and parses again to the same blocks; every question of it answers
// without a fault, whatever its names and ranges.
#include <ctime>
#include <string>

#include "board/door/block_list.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::string why;
    const auto list = board::BlockList::parse(text, why);
    if (!list) {
        if (why.empty()) fuzzsupport::broke("a list refused without a reason");
        return 0;
    }
    const std::string again = list->text();
    std::string whyAgain;
    const auto reread = board::BlockList::parse(again, whyAgain);
    if (!reread || reread->text() != again) fuzzsupport::broke("a block list did not survive its own text");
    const int64_t now = std::time(nullptr);
    for (const board::Block &b : list->entries) {
        (void)list->blocksName(b.what, now);
        if (auto a = board::Address::parse(b.what.substr(0, b.what.find('/'))); a) (void)list->blocksAddress(*a, now);
    }
    return 0;
}
