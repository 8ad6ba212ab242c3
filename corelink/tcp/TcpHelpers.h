#pragma once

#include <string>

namespace TcpHelpers {

// The peer address of a connected socket: dotted decimal for an IPv4 peer (also when it reaches
// an IPv6 socket as a mapped address), the usual colon form for any other IPv6 peer. The empty
// text when the descriptor has no peer or is not an internet socket.
std::string get_ip_address(int descriptor);

}  // namespace TcpHelpers
