// The plain TCP/IP device: the ten device operations over one TcpSockets::TcpSocket, as Corelink.h
// describes them. Its delegate connect, read and write go on the Proactor's TCP list (device
// type 0); its delegate disconnect completes at once on the caller's thread.
#pragma once

#include <memory>
#include <string>

#include "Corelink.h"
#include "CorelinkConfig.h"
#include "tcp/Addressable.h"
#include "Pollable.h"

namespace Device {

class TCP_IP : public Corelink, public Addressable, public Pollable {
  public:
    // A TCP_IP_HandleConfig gives a device over its connected descriptor (connected from the start,
    // it cannot connect again once disconnected); any other record gives host and port, resolved
    // now. The error value is not touched.
    TCP_IP(const TCP_IP_Config& config, ErrorCode& error);
    ~TCP_IP() override;

    // Does nothing (the error value left as passed) when already connected; otherwise connects and
    // then switches TCP_NODELAY on.
    void connect(long timeoutMs, ErrorCode& error) override;
    unsigned long read(void* buffer, unsigned long size, long timeoutMs, ErrorCode& error) override;
    unsigned long write(void const* buffer, unsigned long size, long timeoutMs, ErrorCode& error) override;
    // Closes gracefully; the time-out is not used and the error value is not touched.
    void disconnect(long timeoutMs, ErrorCode& error) override;

    // Connects through the resolved addresses in turn, without a time-out of its own and without
    // switching TCP_NODELAY on: the delegate receives Success, or the generic failure once no address
    // is left. Nothing is tested first (a connected socket starts afresh).
    void connect(CompletionDelegate done, ErrorCode& error) override;
    // A null buffer is answered before the connection is looked at: also while not connected.
    void read(void* buffer, unsigned long size, ReadDelegate done, ErrorCode& error) override;
    void write(void const* buffer, unsigned long size, CompletionDelegate done, ErrorCode& error) override;
    void disconnect(CompletionDelegate done, ErrorCode& error) override;

    std::string get_ip_address() const override;
    // The descriptor.
    long _get_handle() const override;

    class Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace Device
