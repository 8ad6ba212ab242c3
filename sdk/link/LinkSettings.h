// Everything a link adapter is told about where and how to connect, resolved by its instance from
// the connect's settings record and the instance's attributes and time-outs. The one place for
// them: an adapter reads no attribute and asks its instance for nothing.
#pragma once

#include <string>

#include "ZEM_SDK_Types.h"

struct LinkSettings {
    LinkSettings() = default;
    // Only the record: no host name, no time-outs (tests and links made without an instance).
    LinkSettings(const TAG_SETTINGS_COMMUNICATION& record) : communication(record) {}

    // The connect's record, copied as given; the serial adapter corrects invalid line settings in
    // its own copy.
    TAG_SETTINGS_COMMUNICATION communication{};
    // ATTR_HOST_NAME of the instance: when not empty, the TCP/IP host in place of IP_Address.
    std::string hostName;
    // The instance's wait for an answer (ms, TAG_SETTINGS_COMM_TIMEOUTS.ReceiveTimeout), which a
    // connect logs.
    int receiveTimeoutMs = 0;
};
