// The plain TCP/IP device: the ten device operations over one TcpSockets::TcpSocket. The
// asynchronous connect, read and write go through the Proactor (device type 0); the asynchronous
// disconnect completes at once on the caller's thread. Disconnecting or destroying the device
// withdraws its queued tasks, whose delegates then receive the generic failure.
#pragma once

#include <memory>
#include <string>

#include "Corelink.h"
#include "CorelinkConfig.h"
#include "tcp/Addressable.h"
#include "tcp/Pollable.h"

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
    // An empty delegate: CorelinkError BadParameter. A null buffer: the delegate at once with (null,
    // size, the bytes waiting, Success). Not connected: NotConnected. A size of 0: BadParameter.
    // Otherwise queued; the delegate receives the bytes of one receive, or a failure with 0 bytes.
    void read(void* buffer, unsigned long size, ReadDelegate done, ErrorCode& error) override;
    // Null data or an empty delegate: BadParameter. Not connected: NotConnected, nothing queued.
    // Otherwise queued; the delegate is called once every byte is sent, or on a failure.
    void write(void const* buffer, unsigned long size, CompletionDelegate done, ErrorCode& error) override;
    // disconnect(), then the delegate with Success; the error value is not touched.
    void disconnect(CompletionDelegate done, ErrorCode& error) override;

    std::string get_ip_address() const override;
    // The descriptor.
    long _get_handle() const override;

    class Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace Device
