#include "link/CommInterfaceBase.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "WriteAll.h"
#include "ZEM_SDK_Results.h"
#include "Pollable.h"

namespace {

// Link-library codes compared by code alone (whatever their family).
constexpr int kCodeNotSupported = 3;
constexpr int kCodeNotConnected = 4;
constexpr int kCodeAlreadyConnected = 9;

// A failed device read or write as a result code: -103 for NotConnected, else -100.
int IoFailure(const ErrorCode& error) {
    return error.code() == kCodeNotConnected ? RESULT_ERROR_NOT_CONNECTED : RESULT_ERROR_IO_COMMUNICATION;
}

bool IsCurrentThread(const std::atomic<std::thread::id>& id) {
    return id.load() == std::this_thread::get_id();
}

// Waits up to ms for the descriptor to show bytes, a hang-up or an error (an interrupted wait goes
// on with the time left): false when the time ran out, true when the wait ended before (a failed
// wait included).
bool WaitReadable(int fd, int ms) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        pollfd watched{fd, POLLIN, 0};
        const int ready = ::poll(&watched, 1, left > 0 ? static_cast<int>(left) : 0);
        if (ready == 0) return false;
        if (ready > 0 || errno != EINTR) return true;
    }
}

}  // namespace

CommInterfaceBase::CommInterfaceBase(unsigned instanceId, const LinkSettings& settings, LinkEvents* events)
    : CommInterface(instanceId, settings.communication),
      m_instanceId(instanceId),
      m_settings(settings.communication),
      m_linkSettings(settings),
      m_events(events),
      m_log("CommInterfaceBase", instanceId) {
    // Runs this class's EnableOnData: a subclass is not built yet.
    EnableOnData(false);
}

CommInterfaceBase::~CommInterfaceBase() {
    Shutdown();
    if (m_device) {
        m_log.Debug("Destroy Corelink");
        m_device.reset();
    }
    m_log.Debug("Destroyed");
}

void CommInterfaceBase::Shutdown() {
    if (m_shutDown) return;
    m_shutDown = true;
    m_log.Debug("Destructor calls Disconnect()");
    if (CommInterfaceBase::Disconnect() != 0) {
        m_log.Warning(
            "The Disconnect function is busy. Potentially the crash situation. Use Disconnect() before "
            "destroy the zem sdk object.");
        // Another thread is disconnecting this link and uses the device: let it finish (it is
        // bounded by its own waits), then make sure neither thread of the link is left.
        WaitForDisconnectEnd();
        m_pollingRunning = false;
        if (!IsCurrentThread(m_pollingThreadId)) m_pollingThread.Wait();
        StopOnDataThread();
    }
}

void CommInterfaceBase::EndDisconnect() {
    {
        std::lock_guard<std::mutex> lock(m_disconnectMutex);
        m_disconnecting = false;
    }
    m_disconnectEnded.notify_all();
}

void CommInterfaceBase::WaitForDisconnectEnd() {
    std::unique_lock<std::mutex> lock(m_disconnectMutex);
    m_disconnectEnded.wait(lock, [this] { return !m_disconnecting.load(); });
}

int CommInterfaceBase::SetCommSettings(TAG_SETTINGS_COMMUNICATION settings) {
    m_settings = settings;
    return RESULT_SUCCESS;
}

TAG_SETTINGS_COMMUNICATION CommInterfaceBase::GetCommSettings() {
    return m_settings;
}

int CommInterfaceBase::GetInterfaceId() {
    return m_settings.Interface_id;
}

int CommInterfaceBase::Status() {
    return m_status.load();
}

unsigned CommInterfaceBase::GetInstanceId() {
    return m_instanceId;
}

void CommInterfaceBase::SetConnectionReady() {
    int connected = STATUS_CONNECTED;
    m_status.compare_exchange_strong(connected, STATUS_READY);
}

void CommInterfaceBase::RefreshLinkSettings(const LinkSettings& fresh) {
    m_linkSettings = fresh;
}

int CommInterfaceBase::Connect(int timeoutMs) {
    m_log.Debug("Connect");
    return ConnectWith(timeoutMs, {m_log, RESULT_ERROR_BUSY, RESULT_ERROR_BUSY});
}

int CommInterfaceBase::ConnectWith(int timeoutMs, const ConnectRules& rules) {
    if (!m_constructionError.isSucceeded()) {
        rules.log.Error("Initialization failed with error :%s", m_constructionError.toString());
        return m_constructionError.code() == kCodeNotSupported ? RESULT_ERROR_UNSUPPORTED : RESULT_ERROR;
    }
    if (m_connecting.exchange(true)) {
        // The flag belongs to the connect that is running.
        rules.log.Warning("In connecting phase ....");
        return rules.busyResult;
    }
    const int status = m_status.load();
    if (status == STATUS_READY || status == STATUS_CONNECTED) {
        rules.log.Warning("Device already connected.");
        m_connecting = false;
        return RESULT_ERROR_ALREADY_CONNECTED;
    }
    ShowConnectParameters(timeoutMs);
    if (m_events && m_events->IsConnectionInUse(m_settings)) {
        rules.log.Error("Device in use by other ZEMSDK instance");
        m_connecting = false;
        return rules.inUseResult;
    }
    if (!ConnectDevice(timeoutMs)) {
        m_connecting = false;
        return RESULT_ERROR;
    }
    rules.log.Info("Starting communicaton threads");
    StartOnDataThread();
    StartPoolingThread();
    if (!m_onDataRunning.load() || !m_pollingRunning.load()) {
        // A link without its threads would never notice bytes or a loss: give the connect up.
        rules.log.Error("Cannot start the communication threads");
        StopPoolingThread();
        StopOnDataThread();
        ErrorCode ignored;
        std::lock_guard<std::mutex> lock(m_readWriteMutex);
        m_device->disconnect(kDisconnectTimeoutMs, ignored);
        m_connecting = false;
        return RESULT_ERROR;
    }
    m_status = STATUS_CONNECTED;
    rules.log.Info("Connected");
    m_connecting = false;
    return RESULT_SUCCESS;
}

bool CommInterfaceBase::ConnectDevice(int timeoutMs) {
    m_log.Debug("Connecting ...");
    ErrorCode error;
    if (m_device) {
        m_device->connect(timeoutMs, error);
    } else {
        error.assign(CorelinkErrorCode::NotConnected);
    }
    if (error.isSucceeded() || error.code() == kCodeAlreadyConnected) return true;
    m_log.Error("Connection failed: Corelink error:%s ZEM_SDK error:RESULT_ERROR", error.toString());
    return false;
}

void CommInterfaceBase::ReplaceDevice(std::unique_ptr<Corelink> device) {
    std::lock_guard<std::mutex> lock(m_readWriteMutex);
    m_device = std::move(device);
}

int CommInterfaceBase::Disconnect() {
    return DisconnectCommon(false);
}

int CommInterfaceBase::DisconnectInternal() {
    return DisconnectCommon(true);
}

int CommInterfaceBase::DisconnectCommon(bool internal) {
    if (m_disconnecting.exchange(true)) {
        m_log.Warning(internal ? "Already in disconnection phase ...." : "The Disconnect is busy");
        return RESULT_ERROR_BUSY;
    }
    // The internal disconnect normally runs on the polling thread, which has cleared its own run
    // flag and ends by itself afterwards. Called from anywhere else it stops that thread too, so that
    // a later connect does not find it still running.
    if (!internal || !IsCurrentThread(m_pollingThreadId)) StopPoolingThread();
    if (m_status.load() == STATUS_DISCONNECTED) {
        m_log.Debug("Already disconnected");
        EndDisconnect();
        return RESULT_SUCCESS;
    }
    StopOnDataThread();

    ErrorCode error;
    {
        // Held through the device disconnect and the status change, so that no send or read
        // that passed its status test uses the device meanwhile.
        m_log.Debug("--> WaitReadWriteCompleted");
        std::lock_guard<std::mutex> lock(m_readWriteMutex);
        m_log.Debug("<-- WaitReadWriteCompleted");
        m_log.Info(internal ? "Internal disconnecting ..." : "Disconnecting ... ");
        if (m_device) m_device->disconnect(kDisconnectTimeoutMs, error);
        m_status = STATUS_DISCONNECTED;
    }
    if (error.isSucceeded()) {
        m_log.Info("Disconnected");
    } else {
        m_log.Error("Failed to disconnect");
    }
    if (internal) NotifyZemDisconnected();
    EndDisconnect();
    return RESULT_SUCCESS;
}

int CommInterfaceBase::Send(char* data, int length, int timeoutMs) {
    if (m_disconnecting.load() || Status() == STATUS_DISCONNECTED) return RESULT_ERROR_NOT_CONNECTED;
    if (length <= 0) return 0;
    if (data == nullptr) return RESULT_ERROR_IO_COMMUNICATION;

    std::lock_guard<std::mutex> lock(m_readWriteMutex);
    // Tested again under the lock: a disconnect may have started since.
    if (m_disconnecting.load() || m_status.load() == STATUS_DISCONNECTED || !m_device)
        return RESULT_ERROR_NOT_CONNECTED;

    // Each write with the full time-out; a device that takes nothing for a whole time-out fails the
    // send with Timeout.
    ErrorCode error;
    if (!WriteAll(*m_device, data, static_cast<size_t>(length), timeoutMs, error,
                  WriteTimeout::WithoutProgress)) {
        m_log.Error("Send error: %s", error.toString());
        return IoFailure(error);
    }
    return length;
}

int CommInterfaceBase::SendOneByte(char byte, int timeoutMs) {
    char one = byte;
    const int result = Send(&one, 1, timeoutMs);
    return result == 1 ? 1 : result;
}

int CommInterfaceBase::ReceiveOneByte(char& byte, int timeoutMs) {
    if (m_disconnecting.load() || Status() == STATUS_DISCONNECTED) return RESULT_ERROR_NOT_CONNECTED;
    if (m_receivedCount == 0) {
        const int count = ReadDevice(m_received.data(), kReadChunk, timeoutMs);
        if (count < 0) return count;
        m_received.MarkUsed(static_cast<std::size_t>(count));
        m_receivedHead = 0;
        m_receivedCount = static_cast<std::size_t>(count);
    }
    byte = m_received.data()[m_receivedHead++];
    if (--m_receivedCount == 0) m_received.Wipe();
    return 1;
}

int CommInterfaceBase::Receive(char* buffer, int room, int timeoutMs) {
    if (buffer == nullptr || room <= 0) return RESULT_ERROR_PARAMETER;
    if (m_disconnecting.load() || Status() == STATUS_DISCONNECTED) return RESULT_ERROR_NOT_CONNECTED;
    if (m_receivedCount == 0) {
        // A look without waiting right after a read that emptied the device (the message layer's
        // look for frames behind an answer) finds nothing there: it is not asked again. What
        // arrives in between is reported by the polling thread once the exchange is over.
        constexpr auto kJustNow = std::chrono::milliseconds(1);
        if (timeoutMs == 0 && m_deviceEmptied &&
            std::chrono::steady_clock::now() - m_deviceEmptiedAt < kJustNow) {
            m_deviceEmptied = false;
            return RESULT_ERROR_TIMEOUT;
        }
        return ReadDevice(buffer, room, timeoutMs);
    }
    const std::size_t count = std::min(m_receivedCount, static_cast<std::size_t>(room));
    std::memcpy(buffer, m_received.data() + m_receivedHead, count);
    m_receivedHead += count;
    m_receivedCount -= count;
    if (m_receivedCount == 0) m_received.Wipe();
    return static_cast<int>(count);
}

int CommInterfaceBase::ReadDevice(char* into, int room, int timeoutMs) {
    std::lock_guard<std::mutex> lock(m_readWriteMutex);
    if (m_disconnecting.load() || m_status.load() == STATUS_DISCONNECTED || !m_device)
        return RESULT_ERROR_NOT_CONNECTED;
    ErrorCode error;
    const unsigned long count = m_device->read(into, static_cast<unsigned long>(room), timeoutMs, error);
    m_deviceEmptied = error.isSucceeded() && count > 0 && count < static_cast<unsigned long>(room);
    if (m_deviceEmptied) m_deviceEmptiedAt = std::chrono::steady_clock::now();
    if (!error.isSucceeded() && !(error == CorelinkErrorCode::Timeout)) {
        m_log.Error("Receive error: %s", error.toString());
        return IoFailure(error);
    }
    // A time-out, or a read that succeeded without a byte.
    if (!error.isSucceeded() || count == 0) {
        if (timeoutMs != 0) m_log.Error("Timeout: %d msec", timeoutMs);
        return RESULT_ERROR_TIMEOUT;
    }
    return static_cast<int>(std::min<unsigned long>(count, static_cast<unsigned long>(room)));
}

int CommInterfaceBase::EnableOnData(bool on) {
    m_log.Debug("EnableOnData = %d", on ? 1 : 0);
    m_onDataSwitch.Set(on);
    if (on) {
        // The polling thread waits for this while the switch is off; woken only when parked.
        m_onDataTurns.fetch_add(1);
        if (m_pollerParked.load()) {
            std::lock_guard<std::mutex> lock(m_pollMutex);
            m_pollWake.notify_all();
        }
    }
    return RESULT_SUCCESS;
}

// ---- Threads ----------------------------------------------------------------------------------

void* CommInterfaceBase::doOnDataThreadMethod(void* self) {
    static_cast<CommInterfaceBase*>(self)->OnDataThreadMethod();
    return nullptr;
}

void* CommInterfaceBase::doPoolingThreadMethod(void* self) {
    static_cast<CommInterfaceBase*>(self)->PoolingThreadMethod();
    return nullptr;
}

void CommInterfaceBase::StartOnDataThread() {
    // Join an earlier run first, so that it cannot see the new run flag and stay.
    m_onDataThread.Wait();
    // The switch goes on before the thread starts: a stop that comes right after this start then
    // always finds it on and leaves it off, and the thread itself makes no virtual call.
    EnableOnData(true);
    m_onDataRunning = true;
    if (!m_onDataThread.Start(&doOnDataThreadMethod, this)) m_onDataRunning = false;
}

void CommInterfaceBase::StartPoolingThread() {
    m_pollingThread.Wait();
    m_pollingRunning = true;
    if (!m_pollingThread.Start(&doPoolingThreadMethod, this)) m_pollingRunning = false;
}

void CommInterfaceBase::StopOnDataThread() {
    EnableOnData(false);
    m_onDataRunning = false;
    {
        // Ends the thread's current wait slice at once.
        ScopedLock_zemsdk lock(m_onDataMutex);
        m_onDataCondition.WakeUp();
    }
    m_log.Info("Wait and release the onData thread");
    if (!IsCurrentThread(m_onDataThreadId)) m_onDataThread.Wait();
    m_log.Info("onData thread stopped");
}

void CommInterfaceBase::StopPoolingThread() {
    m_pollingRunning = false;
    m_log.Info("Wait and release the Pooling thread");
    if (!IsCurrentThread(m_pollingThreadId)) m_pollingThread.Wait();
    m_log.Info("Pooling thread stopped");
}

void CommInterfaceBase::OnDataThreadMethod() {
    m_onDataThreadId = std::this_thread::get_id();
    m_log.Info("--> OnDataThreadMethod");
    while (m_onDataRunning.load()) {
        if (!WaitOnData(kOnDataSliceMs) || !m_onDataRunning.load()) continue;
        m_log.Debug("    OnDataThreadMethod-->BytesAreAvailableForRead");
        if (m_events) m_events->BytesWaiting();
    }
    m_log.Info("<-- OnDataThreadMethod");
    m_onDataThreadId = std::thread::id();
}

bool CommInterfaceBase::WaitOnData(int ms) {
    ScopedLock_zemsdk lock(m_onDataMutex);
    while (!m_dataReady) {
        if (!m_onDataRunning.load()) return false;
        if (m_onDataCondition.Wait(ms, m_onDataMutex) == RESULT_ERROR_TIMEOUT && !m_dataReady) return false;
    }
    m_dataReady = false;
    return true;
}

void CommInterfaceBase::WakeUpOnData() {
    ScopedLock_zemsdk lock(m_onDataMutex);
    m_dataReady = true;
    m_onDataCondition.WakeUp();
}

void CommInterfaceBase::OnData() {
    m_log.Debug("Event OnData");
    if (m_onDataSwitch.Get()) WakeUpOnData();
}

void CommInterfaceBase::PoolingThreadMethod() {
    m_pollingThreadId = std::this_thread::get_id();
    PollingState state;
    state.descriptor = FirstPollDescriptor();
    m_log.Info("--> PoolingThreadMethod");
    while (m_pollingRunning.load()) {
        if (PollOnce(state) == PollingNext::Leave) break;
    }
    m_log.Info("<-- PoolingThreadMethod");
    m_pollingThreadId = std::thread::id();
}

int CommInterfaceBase::FirstPollDescriptor() {
    // Learnt under the read/write lock, which is never waited for here: a send in progress may hold
    // it as long as its time-out while a disconnect waits for this thread. Until the first probe
    // finds the lock free, the thread sleeps its interval.
    std::unique_lock<std::mutex> lock(m_readWriteMutex, std::try_to_lock);
    return lock.owns_lock() && m_device ? PollDescriptor() : -1;
}

CommInterfaceBase::PollingNext CommInterfaceBase::PollOnce(PollingState& state) {
    // Bytes that arrive while the switch is off belong to the request that turned it off.
    const std::uint64_t turns = m_onDataTurns.load();
    if (!m_onDataSwitch.Get()) {
        state.busy = WaitForOnDataTurn(turns, kPollIntervalMs, state.busy);
        return PollingNext::GoOn;
    }
    state.busy = true;
    const auto waitStart = std::chrono::steady_clock::now();
    const bool early = WaitForBytes(state.descriptor);
    if (!m_pollingRunning.load() || !m_onDataSwitch.Get()) return PollingNext::GoOn;

    ErrorCode error;
    unsigned long waiting = 0;
    if (ProbeDevice(state.descriptor, waiting, error)) {
        if (waiting > 0) {
            ReportWaitingBytes();
            return PollingNext::GoOn;
        }
        if (CountProbe(error, state.failures) == PollingNext::Leave) return PollingNext::Leave;
    }
    // A wake-up that found nothing to read (a hang-up, bytes taken meanwhile) does not shorten the
    // interval: probes stay at least an interval apart.
    if (early) SleepRestOfInterval(waitStart);
    return PollingNext::GoOn;
}

bool CommInterfaceBase::WaitForBytes(int descriptor) {
    if (descriptor >= 0) return WaitReadable(descriptor, kPollIntervalMs);
    ThreadInterface_zemsdk::Sleep(kPollIntervalMs);
    return false;
}

bool CommInterfaceBase::ProbeDevice(int& descriptor, unsigned long& waiting, ErrorCode& error) {
    // A probe beside a send or read in progress could take that operation's bytes for a closed
    // link: skip the pass while the link is busy.
    std::unique_lock<std::mutex> lock(m_readWriteMutex, std::try_to_lock);
    if (!lock.owns_lock() || m_disconnecting.load() || !m_device) return false;
    waiting = m_device->read(nullptr, 0, 0, error);
    descriptor = PollDescriptor();
    return true;
}

void CommInterfaceBase::ReportWaitingBytes() {
    // Until the on-data read it starts is done (the switch goes off and on again), the bytes stay
    // readable: wait for that rather than report them again.
    const std::uint64_t before = m_onDataTurns.load();
    OnData();
    WaitForOnDataTurn(before, kPollIntervalMs, false);
}

CommInterfaceBase::PollingNext CommInterfaceBase::CountProbe(ErrorCode& error, int& failures) {
    if (error.isSucceeded() || error == CorelinkErrorCode::Timeout) {
        failures = 0;
        return PollingNext::GoOn;
    }
    if (++failures < kProbeFailuresForLoss) return PollingNext::GoOn;
    m_pollingRunning = false;
    OnDisconnectInternal(error);
    // Leave at once: the link is given up, and the next connect joins this thread.
    return PollingNext::Leave;
}

void CommInterfaceBase::SleepRestOfInterval(std::chrono::steady_clock::time_point waitStart) {
    const auto elapsed = std::chrono::steady_clock::now() - waitStart;
    const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    if (elapsedMs < kPollIntervalMs) ThreadInterface_zemsdk::Sleep(kPollIntervalMs - static_cast<int>(elapsedMs));
}

bool CommInterfaceBase::WaitForOnDataTurn(std::uint64_t turns, int ms, bool look) {
    constexpr int kLookMs = 1;
    constexpr int kLooks = 10;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
    for (int i = 0; look && i < kLooks && Clock::now() < end; ++i) {
        if (m_onDataTurns.load() != turns) return true;
        ThreadInterface_zemsdk::Sleep(kLookMs);
    }
    // Parked: EnableOnData(true) either sees the mark and wakes the thread, or has counted its turn
    // before the thread looks under the lock (both sides store, then load).
    std::unique_lock<std::mutex> lock(m_pollMutex);
    m_pollerParked.store(true);
    const bool turned = m_pollWake.wait_until(
        lock, end, [&] { return m_onDataTurns.load() != turns || !m_pollingRunning.load(); });
    m_pollerParked.store(false);
    return turned && m_onDataTurns.load() != turns;
}

int CommInterfaceBase::PollDescriptor() const {
    const auto* pollable = dynamic_cast<const Pollable*>(m_device.get());
    return pollable != nullptr ? static_cast<int>(pollable->_get_handle()) : -1;
}

void CommInterfaceBase::OnDisconnectInternal(ErrorCode& error) {
    m_log.Error("Event OnDisconnect with error: %s", error.toString());
    // The instance's internal disconnect, which comes back through the packet layer to this
    // adapter's DisconnectInternal.
    if (m_events) m_events->LinkLost();
}

void CommInterfaceBase::NotifyZemDisconnected() {
    if (m_events) m_events->Disconnected();
}
