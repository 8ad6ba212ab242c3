// Configuration records from which devices and servers are made. A device reads its record
// while it is constructed and keeps what it needs; the record (and the texts it points to)
// only has to live until then.
#pragma once

#include <cstdint>
#include <string>

namespace CorelinkCommInterface {
class HidApi;
}

class CorelinkConfig {
public:
    virtual ~CorelinkConfig() = default;
};

// Server side of TCP and TLS links.
class ServerConfig : public CorelinkConfig {
public:
    int port = 0;  // the listening socket takes its low 16 bits
    int backlog = 5;
    std::string certificateFile;
    std::string privateKeyFile;
    std::string caFile;   // when set, client certificates are verified against it
    long socketFd = 0;    // when set, an accept takes over this connected descriptor instead of listening
};

namespace Device {

class TCP_IP_Config : public CorelinkConfig {
public:
    TCP_IP_Config(const char* host, int port) : host(host), port(port) {}
    const char* host;
    int port;
};

// An already connected socket that the TCP/IP device takes over; told apart from its base by type.
class TCP_IP_HandleConfig : public TCP_IP_Config {
public:
    explicit TCP_IP_HandleConfig(long handle) : TCP_IP_Config(nullptr, 0), handle(handle) {}
    long handle;
};

class SSL_Config : public CorelinkConfig {
public:
    std::string caFile;
    // Empty: only the CA file is trusted (never certificates lying in the working directory).
    std::string caDirectory;
    std::string hostName;  // connect target; with a descriptor, the name the peer must prove
    std::string certificateFile;
    std::string privateKeyFile;
    int port = 0;
    bool useDefaultVerifyPaths = false;
    long socketFd = 0;  // 0: none, connect to host name and port
};

// Both ids 0 ask the device to find a terminal by itself.
class USB_HID_Config : public CorelinkConfig {
public:
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    // The hidapi the device runs over (not owned; must outlive the device); null: the process's.
    CorelinkCommInterface::HidApi* hidApi = nullptr;
};

class SerialConfig : public CorelinkConfig {
public:
    explicit SerialConfig(const char* port) : port(port) {}
    const char* port;     // device path
    int baudRate = 115200;
    int dataBits = 8;     // 7 or 8
    int parity = 0;       // 0 none, 1 odd, 2 even
    int stopBits = 1;     // 1 or 2
    int flowControl = 0;  // 0 none, 1 XON/XOFF, 2 RTS/CTS
};

}  // namespace Device
