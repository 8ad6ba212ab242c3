/*
 * Asks the system for a descriptor's peer and formats the address by family, with each failed call
 * giving an empty string.
 */
#include "tcp/TcpHelpers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace TcpHelpers {

std::string get_ip_address(int descriptor) {
    // Large enough for either family, which is known only after the call.
    sockaddr_storage peer{};
    socklen_t length = sizeof(peer);
    if (getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return {};

    char text[INET6_ADDRSTRLEN] = {};
    if (peer.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&peer);
        if (inet_ntop(AF_INET, &v4->sin_addr, text, sizeof(text)) == nullptr) return {};
        return text;
    }
    if (peer.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&peer);
        // Tested before the plain form, which would put ::ffff: in front: final bytes 10, 0, 0, 5
        // must read as for an IPv4 peer.
        if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
            // The last four bytes are the IPv4 address.
            if (inet_ntop(AF_INET, &v6->sin6_addr.s6_addr[12], text, sizeof(text)) == nullptr) return {};
            return text;
        }
        // The scope id is not passed, so a link-local peer's text names no interface.
        if (inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof(text)) == nullptr) return {};
        return text;
    }
    return {};
}

}  // namespace TcpHelpers
