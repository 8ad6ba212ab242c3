/*
 * Passes the synchronous operations straight to the parent and keeps a self-renewing chain of
 * delay tasks beside them. Each tick reaches polling_task_callback through PollingTick; it probes
 * the parent once, then queues the next tick or reports the failure. The delegates and the active
 * flag config_.start_polling are shared between the delay thread and the callers under lock_, and
 * a delegate is copied under the lock but called after its release. A new delegate goes in only
 * after stop() has ended the old chain.
 */
#include "wrappers/ZemWrapper.h"

#include <climits>
#include <new>

#include "Failure.h"
#include "proactor/Proactor.h"
#include "proactor/Queue.h"
#include "trace.h"

namespace Device {

namespace {

// The target of the delay tasks' delegates: hands the completion to the background part, which
// withdraws its tasks before it goes.
class PollingTick {
  public:
    explicit PollingTick(ZemWrapper::Impl* impl) : impl_(impl) {}
    virtual ~PollingTick() = default;
    void fired(ErrorCode& error) { impl_->polling_task_callback(error); }

  private:
    ZemWrapper::Impl* impl_;
};

// Sleep gets an int, so a longer wait is cut to INT_MAX instead of being cast out of range: with a
// 32-bit int, 3000000000 becomes 2147483647.
int SleepMs(uint64_t ms) {
    return ms > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

ZemWrapper::Impl::Impl(const ZemConfig& config, Corelink* parent) : parent_(parent), config_(config) {
    if (config_.start_polling) add_background_task();
}

ZemWrapper::Impl::~Impl() {
    stop();
}

void ZemWrapper::Impl::stop() {
    {
        // The lock ends with this block, before the sleep: a probe under way needs it to see the
        // cleared flag.
        Platform::ScopedLock lock(lock_);
        config_.start_polling = false;
    }
    const uint64_t period = config_.polling_period;
    // The period is doubled only up to half of UINT64_MAX, so the product cannot wrap; 500 gives a
    // sleep of 1000 ms. The sleep is taken even when nothing is being polled.
    Platform::ThisThread::Sleep(SleepMs(period > UINT64_MAX / 2 ? UINT64_MAX : period * 2));
    // A pending probe is withdrawn; its callback sees the failure and returns.
    Proactor::Proactor::GetInstance()->Remove(Proactor::DelayDeviceType, this);
}

// The member pointer picks the delegate to replace; the other one stays and is served by the new
// chain too. An empty `done` returns before the store: the old delegate keeps its slot, but the
// flag stays cleared.
template <class D>
void ZemWrapper::Impl::restart(D ZemConfig::*slot, const D& done) {
    stop();
    if (!done.callable()) return;
    {
        Platform::ScopedLock lock(lock_);
        config_.*slot = done;
        config_.start_polling = true;
    }
    add_background_task();
}

void ZemWrapper::Impl::setConnectionStatus(const CompletionDelegate& done) {
    restart(&ZemConfig::connection_status, done);
}

void ZemWrapper::Impl::setDataReceived(const ReadDelegate& done) {
    restart(&ZemConfig::data_received, done);
}

void ZemWrapper::Impl::add_background_task() {
    {
        Platform::ScopedLock lock(lock_);
        if (!config_.start_polling ||
            (!config_.data_received.callable() && !config_.connection_status.callable())) {
            config_.start_polling = false;
            return;
        }
    }
    // A failure to queue goes into this local value and the trace, not to a delegate.
    ErrorCode queued;
    Proactor::QueueDelay(*this, static_cast<unsigned long>(config_.polling_period),
                         CompletionDelegate(new PollingTick(this), &PollingTick::fired), queued);
    if (!queued.isSucceeded())
        Trace::Print(Trace::Error, "ZemWrapper: polling stopped: %s", queued.message().c_str());
}

void ZemWrapper::Impl::polling_task_callback(ErrorCode& error) {
    if (!error.isSucceeded()) return;  // withdrawn
    const unsigned long waiting = parent_->read(nullptr, 0, 0, error);
    if (waiting != 0) notify_data_received(waiting, error);
    // A time-out means a quiet parent and resets the count. With max_failures 3, the run failure,
    // failure, time-out, failure leaves it at 1; three failures in a row end the chain.
    if (!error.isSucceeded() && error != CorelinkErrorCode::Timeout)
        ++failures_;
    else
        failures_ = 0;
    if (failures_ < config_.max_failures)
        add_background_task();
    else
        update_connection_status(error);
}

void ZemWrapper::Impl::notify_data_received(unsigned long count, ErrorCode& error) {
    ReadDelegate notify;
    bool active;
    {
        Platform::ScopedLock lock(lock_);
        notify = config_.data_received;
        active = config_.start_polling;
    }
    if (active) notify(nullptr, 0, count, error);
}

void ZemWrapper::Impl::update_connection_status(ErrorCode& error) {
    CompletionDelegate notify;
    bool active;
    {
        Platform::ScopedLock lock(lock_);
        notify = config_.connection_status;
        active = config_.start_polling;
    }
    if (active && !error.isSucceeded()) notify(error);
}

ZemWrapper::ZemWrapper(const ZemConfig& config, Corelink* parent, ErrorCode& error) : parent_(parent) {
    if (parent == nullptr) {
        SetCorelinkError(error, CorelinkErrorCode::BadParameter);
        return;
    }
    // nothrow turns only a failed allocation into null; an exception thrown by the Impl
    // constructor would still pass through.
    impl_.reset(new (std::nothrow) Impl(config, parent));
    if (!impl_) {
        SetCorelinkError(error, CorelinkErrorCode::Fail);
        error.setMessage("Cannot create ZemWrapper::Background polling task");
    }
}

ZemWrapper::~ZemWrapper() = default;

void ZemWrapper::connect(long timeoutMs, ErrorCode& error) {
    if (!parent_) return SetCorelinkError(error, CorelinkErrorCode::BadParameter);
    parent_->connect(timeoutMs, error);
}

unsigned long ZemWrapper::read(void* buffer, unsigned long size, long timeoutMs, ErrorCode& error) {
    if (!parent_) {
        SetCorelinkError(error, CorelinkErrorCode::BadParameter);
        return 0;
    }
    return parent_->read(buffer, size, timeoutMs, error);
}

unsigned long ZemWrapper::write(void const* data, unsigned long size, long timeoutMs, ErrorCode& error) {
    if (!parent_) {
        SetCorelinkError(error, CorelinkErrorCode::BadParameter);
        return 0;
    }
    return parent_->write(data, size, timeoutMs, error);
}

void ZemWrapper::disconnect(long timeoutMs, ErrorCode& error) {
    if (!parent_) return SetCorelinkError(error, CorelinkErrorCode::BadParameter);
    // Probing ends before the parent is disconnected, so no probe can report the wanted disconnect
    // as a failure.
    if (impl_) impl_->stop();
    parent_->disconnect(timeoutMs, error);
}

void ZemWrapper::connect(CompletionDelegate done, ErrorCode& error) {
    if (!parent_) return SetCorelinkError(error, CorelinkErrorCode::BadParameter);
    if (impl_) impl_->setConnectionStatus(done);
}

void ZemWrapper::read(void*, unsigned long, ReadDelegate done, ErrorCode& error) {
    if (!parent_) return SetCorelinkError(error, CorelinkErrorCode::BadParameter);
    if (impl_) impl_->setDataReceived(done);
}

}  // namespace Device
