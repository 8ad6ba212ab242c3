/*
 * Reads the connect target from the settings and keeps no state, so the same settings give the
 * same answer.
 */
#include "link/TcpTarget.h"

#include <climits>
#include <cstdlib>

#include "link/CommInterfaceBase.h"

namespace TcpTarget {

bool HasSocketDescriptor(const TAG_SETTINGS_COMMUNICATION& settings) {
    return settings.Socket_Descriptor != 0 && settings.Socket_Descriptor != -1;
}

std::string Host(const std::string& hostName, const TAG_SETTINGS_COMMUNICATION& settings) {
    return hostName.empty() ? SettingsText(settings.IP_Address) : hostName;
}

int Port(const TAG_SETTINGS_COMMUNICATION& settings) {
    const long value = std::strtol(SettingsText(settings.Port_Num).c_str(), nullptr, 10);
    // Where long is wider than int, "3000000000" becomes 2147483647 here instead of being cut by
    // the cast.
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

}  // namespace TcpTarget
