// The polling wrapper: adds event notification to a device that has none. The synchronous
// operations go straight to the parent; in the background the parent is probed at a fixed period
// (a read without a buffer, which answers the bytes waiting): bytes waiting are reported to the
// data-received delegate, and a parent that keeps failing is reported once to the
// connection-status delegate and no longer probed. The probes run as a chain of delay tasks on the
// Proactor's delay list, one per period.
//
// The delegates run on the Proactor's delay thread, no lock held; they may call the wrapper's
// operations, but must not destroy the wrapper. Once a stop (disconnect, a new delegate, the
// destructor) returns, no probe of the earlier probing runs. The parent is probed on that
// thread while the caller may use it on its own: it must allow a bytes-waiting query alongside its
// other operations.
#pragma once

#include <cstdint>
#include <memory>

#include "Corelink.h"
#include "CorelinkConfig.h"
#include "platform/Platform.h"
#include "proactor/AbstractDevice.h"

namespace Device {

class ZemConfig : public CorelinkConfig {
  public:
    // Called with (null, 0, the number of bytes waiting, the probe's error value).
    ReadDelegate data_received;
    // Called with the failure that ended the probing.
    CompletionDelegate connection_status;
    uint64_t polling_period = 0;  // milliseconds between probes
    uint64_t max_failures = 0;    // consecutive failing probes (time-outs excepted) that end the probing
    bool start_polling = false;   // probing starts as soon as the wrapper is built
};

class ZemWrapper : public Corelink {
  public:
    using Corelink::connect;
    using Corelink::disconnect;
    using Corelink::read;
    using Corelink::write;

    // Does not own the parent: the caller keeps it alive while the wrapper exists. A null parent:
    // CorelinkError BadParameter, and every operation answers BadParameter. When the background part
    // cannot be made: CorelinkError Fail "Cannot create ZemWrapper::Background polling task", and the
    // wrapper passes its synchronous operations on without probing. Otherwise `error` is not written.
    ZemWrapper(const ZemConfig& config, Corelink* parent, ErrorCode& error);
    // Stops the probing (see disconnect); the parent is left alone.
    ~ZemWrapper() override;

    void connect(long timeoutMs, ErrorCode& error) override;
    unsigned long read(void* buffer, unsigned long size, long timeoutMs, ErrorCode& error) override;
    unsigned long write(void const* data, unsigned long size, long timeoutMs, ErrorCode& error) override;
    // Stops the probing, which takes twice the polling period, then disconnects the parent.
    void disconnect(long timeoutMs, ErrorCode& error) override;
    // Stops the probing, sets the connection-status delegate and starts probing again; does not
    // connect the parent. An empty delegate leaves the probing stopped.
    void connect(CompletionDelegate done, ErrorCode& error) override;
    // The same for the data-received delegate; the buffer and size are not used.
    void read(void* buffer, unsigned long size, ReadDelegate done, ErrorCode& error) override;
    // The delegate forms of write and disconnect keep the base bodies: CorelinkError NotSupported.

    class Impl;

  private:
    Corelink* parent_;
    std::unique_ptr<Impl> impl_;
};

// The background part: the device of the delay tasks (its own device operations are inert).
class ZemWrapper::Impl : public Proactor::AbstractDevice {
  public:
    Impl(const ZemConfig& config, Corelink* parent);
    // Stops the probing.
    ~Impl() override;

    // Clears the active flag, sleeps twice the polling period (a probe under way finds the flag
    // cleared) and withdraws the pending delay task.
    void stop();
    // Stops, stores the delegate (when not empty) and starts probing again.
    void setConnectionStatus(const CompletionDelegate& done);
    void setDataReceived(const ReadDelegate& done);

    // Queues the next probe, unless the probing is stopped or both delegates are empty.
    void add_background_task();
    // A delay task ended: probes the parent once and queues the next probe or reports the failure.
    void polling_task_callback(ErrorCode& error);
    void notify_data_received(unsigned long count, ErrorCode& error);
    void update_connection_status(ErrorCode& error);

    int ProcessConnect(ErrorCode&) override { return 2; }
    int ProcessRead(void*, size_t, ErrorCode&) override { return 0; }
    int ProcessWrite(const void*, size_t, ErrorCode&) override { return 0; }
    Proactor::Handle GetReadHandle() const override { return Proactor::Handle(); }
    Proactor::Handle GetWriteHandle() const override { return Proactor::Handle(); }
    void FailNotify() override {}
    bool IsFailed() override { return false; }
    bool IsBytesAvailableForRead() override { return false; }

  private:
    template <class D>
    void restart(D ZemConfig::*slot, const D& done);

    Corelink* parent_;
    ZemConfig config_;        // its start_polling serves as the active flag of the probing
    uint64_t failures_ = 0;   // consecutive failing probes; changed on the delay thread only
    Platform::Mutex lock_;    // guards the delegates and the active flag
};

}  // namespace Device
