// The PROXY protocol header (version 1 text or version 2 binary, as HAProxy
// defines them) that a gateway in front of the board puts before a caller's
// bytes, naming the caller's own address. Read only on connections from the
// addresses given with --proxy-from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "board/net/address.h"

namespace board {

struct ProxyHeader {
    enum class Status { NeedMore, Bad, Done } status = Status::NeedMore;
    size_t length = 0;  // the header's bytes, when Done
    std::optional<Address> caller;  // none: a LOCAL (or UNKNOWN) header, the connection's own address stands
};

// The most a header may take here: a version 2 header with a few TLVs.
inline constexpr size_t kMostProxyHeader = 536;

// Reads a header from the first `size` bytes of a connection.
ProxyHeader parseProxyHeader(const uint8_t *bytes, size_t size);

}  // namespace board
