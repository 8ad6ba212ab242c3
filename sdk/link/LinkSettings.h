// Everything a link adapter is told about where and how to connect, resolved by its instance from
// the connect's settings record and the instance's attributes and time-outs. The one place for
// them: an adapter reads no attribute and asks its instance for nothing.
#pragma once

#include <string>

#include "ZEM_SDK_Types.h"

namespace CorelinkCommInterface {
class HidApi;
}

struct LinkSettings {
    LinkSettings() = default;
    // Only the record: no host name, no time-outs (tests and links made without an instance).
    LinkSettings(const TAG_SETTINGS_COMMUNICATION& record) : communication(record) {}

    // The connect's record, copied as given; the serial adapter corrects invalid line settings in
    // its own copy.
    TAG_SETTINGS_COMMUNICATION communication{};
    // ATTR_HOST_NAME of the instance: when not empty, the TCP/IP and TLS host in place of
    // IP_Address, and the name a TLS server must prove.
    std::string hostName;
    // The instance's wait for an answer (ms, TAG_SETTINGS_COMM_TIMEOUTS.ReceiveTimeout), which a
    // connect logs.
    int receiveTimeoutMs = 0;

    // TLS link (interface 5), from the instance's attributes; a TLS adapter takes them when it is
    // made. Paths are empty when their attribute is unset.
    // ATTR_SSL_SERVER_MODE is exactly one character, "Y" or "y".
    bool tlsServerMode = false;
    // ATTR_SSL_ROOT_CERTIFICATE_FILE: the CAs a client trusts, or that a server's clients must
    // chain to.
    std::string rootCertificateFile;
    // ATTR_SSL_LOCAL_CERTIFICATE_FILE and ATTR_SSL_PRIVATE_KEY_FILE: the link's own certificate
    // and key (a server's, or a client's for client authentication).
    std::string localCertificateFile;
    std::string privateKeyFile;

    // USB HID link (interface 2): the hidapi its device runs over (not owned; must outlive the
    // adapter). Null, as the instance leaves it: the process's hidapi.
    CorelinkCommInterface::HidApi* hidApi = nullptr;
};
