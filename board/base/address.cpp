/*
 * Turns socket addresses and text into one Address form, and judges ranges, loopback and the
 * guard's keys from it. Both ways in pass IPv6 bytes through fromV6, so a mapped IPv4 address is
 * plain IPv4 before anything compares it. The unknown address is settled first in text, capKey,
 * loopback and contains, because its bytes mean nothing.
 */
#include "board/base/address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace board {
namespace {

bool mapped(const uint8_t *b) {
    static const uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::memcmp(b, prefix, 12) == 0;
}

Address fromV6(const uint8_t *b) {
    Address a;
    // v6 stays false here: the last four bytes move to the front, where IPv4 is kept.
    if (mapped(b)) {
        std::memcpy(a.bytes.data(), b + 12, 4);
        return a;
    }
    a.v6 = true;
    std::memcpy(a.bytes.data(), b, 16);
    return a;
}

}  // namespace

Address Address::of(const sockaddr_storage &from) {
    // Any family other than AF_INET6 is read as IPv4, so the caller must pass one of the two.
    if (from.ss_family == AF_INET6) return fromV6(reinterpret_cast<const sockaddr_in6 &>(from).sin6_addr.s6_addr);
    Address a;
    std::memcpy(a.bytes.data(), &reinterpret_cast<const sockaddr_in &>(from).sin_addr, 4);
    return a;
}

Address Address::unknownCaller() {
    Address a;
    a.unknown = true;
    return a;
}

std::optional<Address> Address::parse(const std::string &text) {
    if (text == "unknown") return unknownCaller();
    Address a;
    if (inet_pton(AF_INET, text.c_str(), a.bytes.data()) == 1) return a;
    uint8_t six[16];
    if (inet_pton(AF_INET6, text.c_str(), six) == 1) return fromV6(six);
    return std::nullopt;
}

std::string Address::text() const {
    if (unknown) return "unknown";
    char out[INET6_ADDRSTRLEN] = "?";
    inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), out, sizeof out);
    return out;
}

std::string Address::capKey() const {
    if (!v6 || unknown) return text();
    Address prefix = *this;
    // The last eight bytes are cleared, so 2001:db8::5 and 2001:db8::9 share the key
    // "2001:db8::/64".
    std::memset(prefix.bytes.data() + 8, 0, 8);
    return prefix.text() + "/64";
}

bool Address::loopback() const {
    if (unknown) return false;
    if (!v6) return bytes[0] == 127;
    static const uint8_t one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(bytes.data(), one, 16) == 0;
}

std::optional<std::string> guardKeyOf(const std::string &text) {
    const size_t slash = text.find('/');
    auto address = Address::parse(text.substr(0, slash));
    if (!address) return std::nullopt;
    if (slash == std::string::npos) return address->capKey();
    // An IPv6 /64 as the guard writes it; no other prefix is a key.
    if (!address->v6 || text.substr(slash) != "/64") return std::nullopt;
    return address->capKey();
}

std::optional<AddressRange> AddressRange::parse(const std::string &text) {
    const size_t slash = text.find('/');
    auto base = Address::parse(text.substr(0, slash));
    if (!base || base->unknown) return std::nullopt;
    // Without a slash, all the bits count and the range is that single address.
    AddressRange r{*base, base->v6 ? 128 : 32};
    if (slash != std::string::npos) {
        const std::string bits = text.substr(slash + 1);
        // Three digits at most keep stoi within range. A mapped base is IPv4 by now, so its bits
        // go up to 32.
        if (bits.empty() || bits.size() > 3 || bits.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        r.bits = std::stoi(bits);
        if (r.bits > (base->v6 ? 128 : 32)) return std::nullopt;
    }
    return r;
}

bool AddressRange::contains(const Address &a) const {
    if (a.unknown || a.v6 != base.v6) return false;
    for (int bit = 0; bit < bits; ++bit) {
        const int byte = bit / 8, mask = 0x80 >> (bit % 8);
        if ((a.bytes[byte] & mask) != (base.bytes[byte] & mask)) return false;
    }
    return true;
}

bool inAny(const std::vector<AddressRange> &ranges, const Address &a) {
    for (const AddressRange &r : ranges)
        if (r.contains(a)) return true;
    return false;
}

}  // namespace board
