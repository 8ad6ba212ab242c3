/*
 * Begin methods turn a wait on m_changed into ownership of m_operation; End and PingEnded change
 * what those waits test and wake them. The wait releases the mutex, so status reads and a ping's
 * end get through meanwhile. Link and settings change together under the same mutex.
 */
#include "instance/ConnectionState.h"

#include <utility>

int ConnectionState::BeginConnect() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // With a ping running, status 1 or 2 passes, while status 0 waits for PingEnded or a new link.
    m_changed.wait(lock, [this] {
        return m_operation == Operation::None && !m_disconnectClaimed &&
               (!m_pingRunning || StatusLocked() != STATUS_DISCONNECTED);
    });
    m_operation = Operation::Connect;
    return StatusLocked();
}

void ConnectionState::BeginPingStart() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(
        lock, [this] { return m_operation == Operation::None && !m_disconnectClaimed && !m_pingRunning; });
    m_operation = Operation::Connect;
}

bool ConnectionState::TryBeginDisconnect() {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_disconnectClaimed) return false;
    // Claimed before the wait: a disconnect that comes while this one waits gives up at once.
    m_disconnectClaimed = true;
    m_changed.wait(lock, [this] { return m_operation == Operation::None; });
    m_operation = Operation::Disconnect;
    return true;
}

void ConnectionState::End() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A connect that ends leaves a waiting disconnect's claim set, so that disconnect runs
        // before the next connect.
        if (m_operation == Operation::Disconnect) m_disconnectClaimed = false;
        m_operation = Operation::None;
    }
    // Waiters test different conditions, so waking just one could pick a thread that must keep
    // waiting.
    m_changed.notify_all();
}

void ConnectionState::WaitForDisconnectEnd() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_disconnectClaimed; });
}

void ConnectionState::PingStarted() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Needs no wake-up: a running ping can only hold waiters back.
    m_pingRunning = true;
}

void ConnectionState::PingEnded() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pingRunning = false;
    }
    m_changed.notify_all();
}

std::unique_ptr<CommInterface> ConnectionState::ReplaceLink(std::unique_ptr<CommInterface> next) {
    // Read before the lock: a link's settings copy is its own business until it is in place.
    const TAG_SETTINGS_COMMUNICATION settings = next ? next->GetCommSettings() : TAG_SETTINGS_COMMUNICATION{};
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The old link leaves through next, so its destructor runs outside the mutex.
        std::swap(m_link, next);
        m_settings = settings;
    }
    m_changed.notify_all();
    return next;
}

int ConnectionState::StatusLocked() const {
    // Expects m_mutex held; calling Status() here instead would lock it twice.
    return m_link ? m_link->Status() : STATUS_DISCONNECTED;
}

int ConnectionState::Status() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return StatusLocked();
}

TAG_SETTINGS_COMMUNICATION ConnectionState::Settings() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_settings;
}

ConnectionState::Snapshot ConnectionState::Read() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // One lock keeps settings and status from belonging to different links.
    return {m_settings, StatusLocked()};
}

void ConnectionState::SetLinkReady() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_link) m_link->SetConnectionReady();
}
