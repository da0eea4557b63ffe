// Callers' network addresses as the board judges them: an IPv4-mapped IPv6
// address is the IPv4 address (for the guard, the caps, the trust list and
// the log alike), an IPv6 caller counts by its /64, and address ranges are
// written ADDR[/BITS]. A caller a gateway could not name (a PROXY header
// UNKNOWN, a forwarded entry that is no address) is the one "unknown"
// address: capped and guarded as one, never trusted, never a gateway.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace board {

struct Address {
    bool v6 = false;
    bool unknown = false;
    std::array<uint8_t, 16> bytes{};  // IPv4 in the first four

    // From a socket address; IPv4-mapped IPv6 becomes IPv4.
    static Address of(const sockaddr_storage &from);
    // From text ("192.0.2.7", "2001:db8::1", "::ffff:192.0.2.7", "unknown");
    // nothing when it is none.
    static std::optional<Address> parse(const std::string &text);
    static Address unknownCaller();

    std::string text() const;
    // What the per-address cap and the login guard count by: the address,
    // an IPv6 /64 ("2001:db8:0:1::/64"), or "unknown".
    std::string capKey() const;
    bool loopback() const;
};

// An address or an IPv6 /64 as the guard keeps it ("2001:db8::/64"); nothing
// for text that is neither.
std::optional<std::string> guardKeyOf(const std::string &text);

// ADDR[/BITS]: every address whose first BITS bits are ADDR's.
struct AddressRange {
    Address base;
    int bits = 32;
    static std::optional<AddressRange> parse(const std::string &text);
    bool contains(const Address &a) const;
};

bool inAny(const std::vector<AddressRange> &ranges, const Address &a);

}  // namespace board
