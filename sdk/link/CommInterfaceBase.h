// Implementation under every link adapter: the connection status, connect and disconnect over a
// link-library device, sending, a queue of received bytes, the detection of bytes that arrive
// outside a request (a polling thread that waits up to 100 ms for the device to show bytes, and an
// on-data thread), and the detection of a lost link, which the adapter reports to its instance
// (LinkEvents) for the internal disconnect and the disconnected notification.
//
// Threads that enter an adapter: the caller of the C interface (connect, disconnect, and the packet
// layer's send and receive for the message layer, which serialises them with its process lock), the
// adapter's polling and on-data threads, and the polling thread again when it gives the link up.
//
// Locks, in this order: the message layer's process lock, then the read/write lock. The read/write
// lock is held for the whole of a Send, for the device read of ReceiveOneByte and Receive, for a
// probe (taken only when free, never waited for) and for a disconnect's device disconnect. No lock
// of the adapter is held while it reports to its instance. Neither of the adapter's threads ever
// destroys the adapter: the internal disconnect leaves the adapter alive and the instance deletes
// it later.
//
// Destruction: every subclass destructor first calls Shutdown, so both threads have ended before
// any part of the object goes; the threads make no virtual call on the adapter.
//
// Logs under "CommInterfaceBase" with the instance id.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/CLogTrace.h"
#include "link/CommInterface.h"
#include "Corelink.h"
#include "ErrorCode.h"
#include "link/LinkEvents.h"
#include "link/LinkSettings.h"
#include "base/Mutex_zemsdk.h"
#include "base/ThreadInterface_zemsdk.h"
#include "base/WipedBuffer.h"

// A fixed-width text field of TAG_SETTINGS_COMMUNICATION, read up to its terminator or to the end
// of the field, whichever comes first: the record's texts need not be terminated.
template <std::size_t N>
std::string SettingsText(const char (&field)[N]) {
    return std::string(field, ::strnlen(field, N));
}

class CommInterfaceBase : public CommInterface {
  public:
    static constexpr int kReadChunk = 2048;      // bytes per device read
    static constexpr int kPollIntervalMs = 100;  // polling thread's pause between probes
    static constexpr int kOnDataSliceMs = 500;   // on-data thread's wait slice
    static constexpr int kDisconnectTimeoutMs = 500;
    static constexpr int kProbeFailuresForLoss = 3;

    // Copies the settings; status 0, no device, construction error Success, every flag off; the
    // OnData switch off. `events` is the owning instance's (not owned, must outlive the adapter;
    // null: bytes waiting go to nobody, the link is never in use, a loss and a disconnect are told
    // to nobody).
    CommInterfaceBase(unsigned instanceId, const LinkSettings& settings, LinkEvents* events);
    // Shutdown, then deletes the device.
    ~CommInterfaceBase() override;

    int SetCommSettings(TAG_SETTINGS_COMMUNICATION settings) override;
    TAG_SETTINGS_COMMUNICATION GetCommSettings() override;
    int GetInterfaceId() override;
    int Status() override;
    // 0 (status 2, both threads running), -1 (the device could not be made or connected), -3 (the
    // device kind is not supported), -4 (a connect runs, or another instance holds the link), -104
    // (already connected).
    int Connect(int timeoutMs) override;
    // Stops both threads, disconnects the device (500 ms) and sets status 0 whatever the device
    // answered: 0, or -4 while another disconnect runs. No notification.
    int Disconnect() override;
    // The same, then the disconnected notification when the link was connected. Run on the polling
    // thread it leaves that thread to end by itself; from any other thread it also stops it.
    int DisconnectInternal() override;
    int SendOneByte(char byte, int timeoutMs) override;
    int Send(char* data, int length, int timeoutMs) override;
    int ReceiveOneByte(char& byte, int timeoutMs) override;
    // The queued bytes first; with none queued, one device read straight into the buffer.
    int Receive(char* buffer, int room, int timeoutMs) override;
    int EnableOnData(bool on) override;
    unsigned GetInstanceId() override;
    void SetConnectionReady() override;
    void RefreshLinkSettings(const LinkSettings& fresh) override;

    // Logs where and how the adapter is about to connect.
    virtual void ShowConnectParameters(int timeoutMs) = 0;

  protected:
    // What tells one adapter's connect from another's: the logger of its lines and two answers.
    struct ConnectRules {
        CLogTrace& log;
        int busyResult;   // a connect of this adapter runs already
        int inUseResult;  // another instance holds the link
    };
    // The steps every connect takes, in order: the construction error, a connect that runs, the
    // status, ShowConnectParameters, the in-use check, ConnectDevice, then both threads and status 2.
    int ConnectWith(int timeoutMs, const ConnectRules& rules);
    // Brings the device up within timeoutMs and logs a failure: true when it is up (then there is
    // a device). Here: "Connecting ...", the device's connect, which may answer AlreadyConnected.
    virtual bool ConnectDevice(int timeoutMs);
    // Puts `device` in place of the adapter's device, which is deleted; under the read/write lock,
    // so that no probe, send or read is using either meanwhile. For a connect, while disconnected.
    void ReplaceDevice(std::unique_ptr<Corelink> device);

    // Disconnects (this class's Disconnect), waiting for a disconnect that another thread runs, so
    // that both threads have ended. Every subclass destructor calls it first; later calls do
    // nothing.
    void Shutdown();

    // Thread bodies and their parts; protected so that a test adapter can drive them.
    void StartOnDataThread();
    void StartPoolingThread();
    void StopOnDataThread();
    void StopPoolingThread();
    void OnDataThreadMethod();
    void PoolingThreadMethod();
    // Waits up to ms for the polling thread's signal: true (and the signal consumed) when it came.
    bool WaitOnData(int ms);
    void WakeUpOnData();
    // The polling thread found bytes waiting in the device.
    void OnData();
    // The polling thread gave the link up: the instance's internal disconnect.
    void OnDisconnectInternal(ErrorCode& error);

    void NotifyZemDisconnected();

    const unsigned m_instanceId;
    std::atomic<int> m_status{STATUS_DISCONNECTED};
    // The adapter's own copy of the settings record (the serial adapter corrects it).
    TAG_SETTINGS_COMMUNICATION m_settings;
    // As last handed over (construction, RefreshLinkSettings): host name and time-outs for the
    // connect. Read and written by the thread that connects the adapter.
    LinkSettings m_linkSettings;
    // Owned; made by the subclass constructor; null while there is none.
    std::unique_ptr<Corelink> m_device;
    // Owned; only the TLS adapter in server mode has one, whose accept gives the device. A member of
    // this class, so that it goes after the device, which the destructor deletes first.
    std::unique_ptr<iServer> m_server;
    // Success unless making the device failed; Connect reports it.
    ErrorCode m_constructionError;

  private:
    static void* doOnDataThreadMethod(void* self);
    static void* doPoolingThreadMethod(void* self);
    // The common body of both disconnects.
    int DisconnectCommon(bool internal);
    // Clears the disconnecting flag and wakes whoever waits for that.
    void EndDisconnect();
    void WaitForDisconnectEnd();
    // One device read of up to `room` bytes into `into`, under the read/write lock: the count (at
    // least 1), or -101 (time-out, or no byte), -103, -100.
    int ReadDevice(char* into, int room, int timeoutMs);
    // The descriptor that shows the device's bytes waiting (readable), or -1 when the device is not
    // Pollable: the polling thread then sleeps its interval between probes. Called with the
    // read/write lock held. Not virtual: the polling thread calls it, and it must not depend on the
    // part of the object that a destructor may be taking down.
    int PollDescriptor() const;

    // When the last device read came back with less than it asked for: it left the device empty.
    // Used only by the reads of the packet layer, which the message layer serialises.
    bool m_deviceEmptied = false;
    std::chrono::steady_clock::time_point m_deviceEmptiedAt;

    LinkEvents* const m_events;

    // Bytes read from the device and not yet handed out; refilled only when empty, and wiped as far
    // as it was filled once it is empty again.
    WipedBuffer m_received{kReadChunk};
    std::size_t m_receivedHead = 0;
    std::size_t m_receivedCount = 0;

    std::atomic<bool> m_connecting{false};
    // Set by one atomic exchange; cleared only by EndDisconnect, under m_disconnectMutex.
    std::atomic<bool> m_disconnecting{false};
    std::mutex m_disconnectMutex;
    std::condition_variable m_disconnectEnded;
    bool m_shutDown = false;  // Shutdown ran; only the destroying thread reads and writes it

    ThreadInterface_zemsdk m_onDataThread;
    Mutex_zemsdk m_onDataMutex;
    ConditionVariable_zemsdk m_onDataCondition{0};
    bool m_dataReady = false;  // guarded by m_onDataMutex
    std::atomic<bool> m_onDataRunning{false};
    std::atomic<std::thread::id> m_onDataThreadId{};
    AtomicBool_zemsdk m_onDataSwitch;

    ThreadInterface_zemsdk m_pollingThread;
    std::atomic<bool> m_pollingRunning{false};
    std::atomic<std::thread::id> m_pollingThreadId{};

    // std::mutex rather than Mutex_zemsdk: the probe only takes it when it is free.
    std::mutex m_readWriteMutex;

    // The polling thread's waits for the OnData switch to go on again (after a request, or after
    // the on-data read it started): the count goes up each time it goes on. Waiting for the end of
    // a request, the thread looks at the count every millisecond for a while, so that the short
    // exchanges of a busy link cost their callers no wake-up call; a longer wait, and the wait for
    // its own on-data read, park it, and then the switch wakes it.
    std::atomic<std::uint64_t> m_onDataTurns{0};
    std::atomic<bool> m_pollerParked{false};
    std::mutex m_pollMutex;
    std::condition_variable m_pollWake;
    // Waits up to ms, or until the switch has gone on after `turns` (the count read before); looks
    // every millisecond first when `look`. True when the switch went on.
    bool WaitForOnDataTurn(std::uint64_t turns, int ms, bool look);

    // The polling thread's passes (PoolingThreadMethod), each of them one probe at most.
    struct PollingState {
        int descriptor = -1;  // PollDescriptor as last learnt
        int failures = 0;     // failed probes in a row
        // Whether the switch went on since the thread last found it off: short exchanges come one
        // after another, and their ends are looked for; a long one parks the thread.
        bool busy = true;
    };
    enum class PollingNext { GoOn, Leave };
    // PollDescriptor when the read/write lock is free at the thread's start, else -1.
    int FirstPollDescriptor();
    // With the switch off, waits for its turn; with it on, waits for bytes, probes the device and
    // reports what it found. Leave once the link is given up.
    PollingNext PollOnce(PollingState& state);
    // Waits for bytes (or a hang-up) at most one interval; without a descriptor, sleeps it out.
    // True when the wait ended early.
    bool WaitForBytes(int descriptor);
    // The device's count of bytes waiting and the descriptor, unless the read/write lock is taken,
    // a disconnect runs or there is no device: true when the probe ran.
    bool ProbeDevice(int& descriptor, unsigned long& waiting, ErrorCode& error);
    // Wakes the on-data thread and waits until the read it starts is done.
    void ReportWaitingBytes();
    // A probe that failed (a time-out is no failure): the third in a row gives the link up.
    PollingNext CountProbe(ErrorCode& error, int& failures);
    // Sleeps until an interval has passed since waitStart.
    static void SleepRestOfInterval(std::chrono::steady_clock::time_point waitStart);

    CLogTrace m_log;
};
