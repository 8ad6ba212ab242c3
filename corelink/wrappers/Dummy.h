// The loop-back device: lets code that drives a device run without hardware. Each synchronous
// operation calls the delegate of its configuration record when one is set and returns what it
// returns; otherwise the device loops back the last bytes written.
#pragma once

#include <vector>

#include "Corelink.h"
#include "CorelinkConfig.h"

namespace Device {

class DummyConfig : public CorelinkConfig {
  public:
    // Called with (time-out in ms, error value).
    using ConnectDelegate = Delegate<void, long, ErrorCode&, void, void>;
    // Called with (buffer, size, time-out in ms, error value); returns the number of bytes read.
    using ReadDelegate = Delegate<unsigned long, void*, unsigned long, long, ErrorCode&>;
    // Called with (data, size, time-out in ms, error value); returns the number of bytes written.
    using WriteDelegate = Delegate<unsigned long, void const*, unsigned long, long, ErrorCode&>;

    ConnectDelegate connect_delegate;
    ConnectDelegate disconnect_delegate;
    ReadDelegate read_delegate;
    WriteDelegate write_delegate;
};

// No lock: one thread at a time; the delegates run on the caller's thread.
class Dummy : public Corelink {
  public:
    using Corelink::connect;
    using Corelink::disconnect;
    using Corelink::read;
    using Corelink::write;

    // Copies the four delegates (sharing their targets); the parent is not used. The error value
    // becomes CorelinkError Success.
    Dummy(const DummyConfig& config, Corelink* parent, ErrorCode& error);

    // Built in: connected, CorelinkError Success.
    void connect(long timeoutMs, ErrorCode& error) override;
    // Built in: not connected: NotConnected; null data or size 0: BadParameter; otherwise the
    // bytes replace the stored ones and the result is `size`.
    unsigned long write(void const* data, unsigned long size, long timeoutMs, ErrorCode& error) override;
    // Built in: not connected: NotConnected; null buffer or size 0: BadParameter; otherwise as many
    // stored bytes as fit, which stay stored (every read returns the last write again).
    unsigned long read(void* buffer, unsigned long size, long timeoutMs, ErrorCode& error) override;
    // Built in: Success; not connected; the stored bytes stay.
    void disconnect(long timeoutMs, ErrorCode& error) override;
    // The delegate forms keep the base bodies: CorelinkError NotSupported.

  private:
    DummyConfig::ConnectDelegate connect_;
    DummyConfig::ReadDelegate read_;
    DummyConfig::WriteDelegate write_;
    DummyConfig::ConnectDelegate disconnect_;
    bool connected_ = false;
    std::vector<char> stored_;
};

}  // namespace Device
