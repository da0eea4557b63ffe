/*
 * Parses the PROXY protocol header, text version 1 or binary version 2, that a gateway puts before
 * a connection's own bytes. parseProxyHeader picks the version from the first bytes and can be
 * asked again as more arrive: a default ProxyHeader means that what came so far fits but is not
 * complete. A finished result carries the header's length, so that the reader knows where the
 * caller's bytes begin.
 */
#include "board/lines/proxy_header.h"

#include <arpa/inet.h>

#include <cstring>
#include <sstream>
#include <string>

namespace board {
namespace {

constexpr uint8_t kSignature[12] = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D, 0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};
constexpr size_t kMostV1 = 107;  // "PROXY" to CRLF, at the longest the protocol allows

ProxyHeader bad() { return {ProxyHeader::Status::Bad, 0, {}}; }

ProxyHeader version1(const uint8_t *bytes, size_t size) {
    const size_t most = std::min(size, kMostV1);
    const void *lf = std::memchr(bytes, '\n', most);
    // With 60 bytes and no line feed there may be more to come; with 107 there can be no valid
    // header.
    if (!lf) return size >= kMostV1 ? bad() : ProxyHeader{};
    const size_t end = static_cast<size_t>(static_cast<const uint8_t *>(lf) - bytes);
    if (end == 0 || bytes[end - 1] != '\r') return bad();
    // The text leaves out CR and LF, the returned length counts them: "PROXY UNKNOWN" with its
    // line end has the LF at 14, so 13 characters are parsed and 15 bytes used.
    std::string line(reinterpret_cast<const char *>(bytes), end - 1);
    std::istringstream words(line);
    std::string proxy, family, source, destination, sourcePort, destinationPort, more;
    words >> proxy >> family;
    if (proxy != "PROXY") return bad();
    if (family == "UNKNOWN") return {ProxyHeader::Status::Done, end + 1, Address::unknownCaller()};
    // Exactly four words must follow the family; a fifth makes the header bad.
    if (!(words >> source >> destination >> sourcePort >> destinationPort) || (words >> more)) return bad();
    auto caller = Address::parse(source);
    if ((family != "TCP4" && family != "TCP6") || !caller || caller->unknown || caller->v6 != (family == "TCP6") ||
        !Address::parse(destination))
        return bad();
    // The checks for length and digits come before stoi, which would throw on other text or on a
    // number too large. 99999 gets through to stoi and fails the last test.
    for (const std::string &port : {sourcePort, destinationPort})
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(port) > 65535)
            return bad();
    return {ProxyHeader::Status::Done, end + 1, *caller};
}

ProxyHeader version2(const uint8_t *bytes, size_t size) {
    if (size < 16) return {};
    const uint8_t versionCommand = bytes[12], family = bytes[13];
    // The length is big-endian and leaves out the 16 fixed bytes: 0x00 0x0C is 12, so the header
    // takes 28. One beyond the limit is refused at once, not waited for.
    const size_t length = static_cast<size_t>(bytes[14]) << 8 | bytes[15];
    if (versionCommand >> 4 != 2 || 16 + length > kMostProxyHeader) return bad();
    if (size < 16 + length) return {};
    const uint8_t command = versionCommand & 0x0F;
    if (command == 0) return {ProxyHeader::Status::Local, 16 + length, {}};  // LOCAL: a health check
    if (command != 1) return bad();
    Address caller;
    // 12 is two IPv4 addresses and two ports, 36 the same for IPv6. The source comes first and is
    // all that is read; anything longer is skipped through the returned length.
    if (family == 0x11 && length >= 12) {
        std::memcpy(caller.bytes.data(), bytes + 16, 4);
    } else if (family == 0x21 && length >= 36) {
        char text[INET6_ADDRSTRLEN];
        inet_ntop(AF_INET6, bytes + 16, text, sizeof text);
        auto parsed = Address::parse(text);  // an IPv4-mapped source is IPv4
        if (!parsed) return bad();
        caller = *parsed;
    } else if (family == 0x00) {
        return {ProxyHeader::Status::Done, 16 + length, Address::unknownCaller()};
    } else {
        return bad();
    }
    return {ProxyHeader::Status::Done, 16 + length, caller};
}

}  // namespace

ProxyHeader parseProxyHeader(const uint8_t *bytes, size_t size) {
    if (size == 0) return {};
    // Only the bytes that have come are compared: a lone "P" may still become version 1, while a
    // "G" is bad at once.
    const size_t compared = std::min(size, sizeof kSignature);
    if (std::memcmp(bytes, kSignature, compared) == 0)
        return size < sizeof kSignature ? ProxyHeader{} : version2(bytes, size);
    static const char kV1[] = "PROXY ";
    if (std::memcmp(bytes, kV1, std::min(size, sizeof kV1 - 1)) == 0)
        return size < sizeof kV1 - 1 ? ProxyHeader{} : version1(bytes, size);
    return bad();
}

}  // namespace board
