// What a gateway, or anyone claiming to be one, sends before a caller's
// bytes: a PROXY header of any bytes, and an address or range of any text
// (the forwarded entries, --trust and --proxy-from, board logins unlock).
// Nothing crashes; a header read is no longer than what came nor than the
// most a header may be, and names an address or the unknown caller; an
// address read is written back as itself.
#include <string>

#include "board/base/address.h"
#include "board/lines/proxy_header.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    for (size_t cut = 0; cut <= size; cut += size / 4 + 1) {
        const board::ProxyHeader h = board::parseProxyHeader(data, cut);
        if (h.status == board::ProxyHeader::Status::Done || h.status == board::ProxyHeader::Status::Local) {
            if (h.length == 0 || h.length > cut || h.length > board::kMostProxyHeader)
                fuzzsupport::broke("a header longer than what came");
            if (h.caller.loopback() && h.caller.unknown) fuzzsupport::broke("an unknown caller on loopback");
        }
    }
    const std::string text(reinterpret_cast<const char *>(data), size);
    if (auto a = board::Address::parse(text)) {
        auto again = board::Address::parse(a->text());
        if (!again || again->text() != a->text() || again->capKey() != a->capKey())
            fuzzsupport::broke("an address not read back as itself");
        if (a->unknown && (a->loopback() || a->capKey() != "unknown")) fuzzsupport::broke("the unknown caller judged");
    }
    if (auto key = board::guardKeyOf(text)) {
        if (board::guardKeyOf(*key) != key) fuzzsupport::broke("a guard key not a key of itself");
    }
    if (auto range = board::AddressRange::parse(text)) {
        if (!range->contains(range->base)) fuzzsupport::broke("a range without its own base");
        if (range->contains(board::Address::unknownCaller())) fuzzsupport::broke("a range holding the unknown caller");
    }
    return 0;
}
