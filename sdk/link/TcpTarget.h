// Where a TCP/IP or TLS link connects, read from its settings the same way by both adapters.
#pragma once

#include <string>

#include "ZEM_SDK_Types.h"

namespace TcpTarget {

// Socket_Descriptor names an open socket: it is neither 0 nor -1.
bool HasSocketDescriptor(const TAG_SETTINGS_COMMUNICATION& settings);
// The host: `hostName` (the instance's ATTR_HOST_NAME) when not empty, else IP_Address, read
// within its field.
std::string Host(const std::string& hostName, const TAG_SETTINGS_COMMUNICATION& settings);
// The port: the decimal number at the start of Port_Num as the standard text-to-integer conversion
// reads it (leading blanks and a sign allowed, reading stops at the first other character, 0 when
// there is no digit), clamped to the range of int.
int Port(const TAG_SETTINGS_COMMUNICATION& settings);

}  // namespace TcpTarget
