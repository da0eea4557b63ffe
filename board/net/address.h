// Callers' network addresses as the board judges them: an IPv4-mapped IPv6
// address is the IPv4 address (for the guard, the caps, the trust list and
// the log alike), an IPv6 caller counts by its /64, and address ranges are
// written ADDR[/BITS].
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
    std::array<uint8_t, 16> bytes{};  // IPv4 in the first four

    // From a socket address; IPv4-mapped IPv6 becomes IPv4.
    static Address of(const sockaddr_storage &from);
    // From text ("192.0.2.7", "2001:db8::1", "::ffff:192.0.2.7"); nothing when it is none.
    static std::optional<Address> parse(const std::string &text);

    std::string text() const;
    // What the per-address cap counts by: the address, or an IPv6 /64.
    std::string capKey() const;
    bool loopback() const;
};

// ADDR[/BITS]: every address whose first BITS bits are ADDR's.
struct AddressRange {
    Address base;
    int bits = 32;
    static std::optional<AddressRange> parse(const std::string &text);
    bool contains(const Address &a) const;
};

bool inAny(const std::vector<AddressRange> &ranges, const Address &a);

}  // namespace board
