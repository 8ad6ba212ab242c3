// The connection state of one instance: which connection operation runs, whether its ping thread
// runs, and its current link with the settings that link holds.
//
// Operations. A connect, a reconnect and a ping start run as the connect kind; the application's,
// the ping's and the internal disconnect run as the disconnect kind. One operation runs at a time.
// A disconnect claims its turn at once, before it waits for a running connect to end: a disconnect
// that finds another one claimed (waiting or running) gives up at once (busy, -4), so two
// disconnects never wait side by side. That is what lets the disconnect that goes ahead join the
// ping thread and the link's polling thread: when those come to their own disconnect they get -4
// and end, never waiting behind it. Connect-kind operations wait until no operation runs and no
// disconnect is claimed; a connect also waits for a ping that still runs on a link that is down (it
// is about to end), and a ping start for any ping that runs; all of them wait without holding
// anything, so that ping can still disconnect.
//
// One mutex guards everything here and is held only inside this class, never while anything
// outside it is called (the link's Status and SetConnectionReady excepted: atomic reads and one
// exchange); one condition variable wakes whoever waits for an operation or the ping to end. So
// another instance's in-use check, and any status read, never waits for a connect or disconnect.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "link/CommInterface.h"
#include "ZEM_SDK_Types.h"

class ConnectionState {
  public:
    // What another instance's in-use check needs: the link's settings (all zero without a link)
    // and its status (0 without a link).
    struct Snapshot {
        TAG_SETTINGS_COMMUNICATION settings{};
        int status = STATUS_DISCONNECTED;
    };

    ConnectionState() = default;
    ConnectionState(const ConnectionState&) = delete;
    ConnectionState& operator=(const ConnectionState&) = delete;

    // ---- Operations: each Begin that succeeds is followed by one End ----

    // Connect and reconnect: waits until no operation runs, no disconnect is claimed and no ping
    // runs on a link that is down, then runs as the connect kind. Returns the link's status at that
    // moment; while the operation runs only its own thread can change it.
    int BeginConnect();
    // Ping start: waits until no operation runs, no disconnect is claimed and no ping runs, then
    // runs as the connect kind.
    void BeginPingStart();
    // A disconnect: false at once while another disconnect is claimed; else claims its turn, waits
    // until a running connect has ended and runs as the disconnect kind.
    bool TryBeginDisconnect();
    // Ends the running operation (a disconnect's claim with it).
    void End();
    // Waits until no disconnect is claimed (one may have ended already).
    void WaitForDisconnectEnd();

    // ---- The ping thread (started and joined only inside an operation) ----

    void PingStarted();
    // The ping thread's last step, or its joiner's. Wakes whoever waits for it.
    void PingEnded();

    // ---- The link ----

    // Puts `next` (may be null) in place of the current link and returns that one for the caller
    // to delete with no lock held. Called inside an operation, or with no other thread left.
    std::unique_ptr<CommInterface> ReplaceLink(std::unique_ptr<CommInterface> next);
    // The current link, for the thread that runs an operation (no other thread replaces it then).
    CommInterface* Link() const { return m_link.get(); }
    // Any thread.
    int Status() const;
    TAG_SETTINGS_COMMUNICATION Settings() const;
    Snapshot Read() const;
    // Status 2 of the current link becomes 1 (an acknowledged ping).
    void SetLinkReady();

  private:
    enum class Operation { None, Connect, Disconnect };

    int StatusLocked() const;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    Operation m_operation = Operation::None;
    // A disconnect has claimed its turn: it waits for the running operation or runs itself.
    bool m_disconnectClaimed = false;
    bool m_pingRunning = false;
    std::unique_ptr<CommInterface> m_link;
    // The link's settings as it held them when it was put in place.
    TAG_SETTINGS_COMMUNICATION m_settings{};
};

// Ends the operation it was given when it goes out of scope.
class OperationClaim {
  public:
    explicit OperationClaim(ConnectionState& state) : m_state(state) {}
    ~OperationClaim() { m_state.End(); }
    OperationClaim(const OperationClaim&) = delete;
    OperationClaim& operator=(const OperationClaim&) = delete;

  private:
    ConnectionState& m_state;
};
