// The PROXY protocol header (version 1 text or version 2 binary, as HAProxy
// defines them) that a gateway in front of the board puts before a caller's
// bytes, naming the caller's own address. Read only on connections from the
// addresses given with --proxy-from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "board/base/address.h"

namespace board {

struct ProxyHeader {
    // Local: the gateway's own connection (a version 2 LOCAL header, its
    // health check), no caller's: closed after the header.
    enum class Status { NeedMore, Bad, Done, Local } status = Status::NeedMore;
    size_t length = 0;  // the header's bytes, when Done or Local
    // The caller: an address, or the unknown caller for a header that names
    // none (UNKNOWN, an unspecified family), never the gateway itself.
    Address caller;
};

// The most a header may take here: a version 2 header with a few TLVs.
inline constexpr size_t kMostProxyHeader = 536;

// Reads a header from the first `size` bytes of a connection.
ProxyHeader parseProxyHeader(const uint8_t *bytes, size_t size);

}  // namespace board
