// The plain TCP/IP device: the ten device operations over one TcpSockets::TcpSocket.
#pragma once

#include <memory>
#include <string>

#include "Corelink.h"
#include "CorelinkConfig.h"
#include "tcp/Addressable.h"

namespace Device {

class TCP_IP : public Corelink, public Addressable {
  public:
    // A TCP_IP_HandleConfig gives a device over its connected descriptor (connected from the start,
    // it cannot connect again once disconnected); any other record gives host and port, resolved
    // now. The error value is not touched.
    TCP_IP(const TCP_IP_Config& config, ErrorCode& error);
    ~TCP_IP() override;

    using Corelink::connect;
    using Corelink::disconnect;
    using Corelink::read;
    using Corelink::write;

    // Does nothing (the error value left as passed) when already connected; otherwise connects and
    // then switches TCP_NODELAY on.
    void connect(long timeoutMs, ErrorCode& error) override;
    unsigned long read(void* buffer, unsigned long size, long timeoutMs, ErrorCode& error) override;
    unsigned long write(void const* buffer, unsigned long size, long timeoutMs, ErrorCode& error) override;
    // Closes gracefully; the time-out is not used and the error value is not touched.
    void disconnect(long timeoutMs, ErrorCode& error) override;

    std::string get_ip_address() const override;
    // The descriptor.
    long _get_handle() const;

    class Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace Device
