// What the print (138) and upload (137) drivers share: reading a file of this host whole, and the
// session settings they change while they run.
#pragma once

#include <cstddef>

#include "messages/MessageContext.h"
#include "messages/RequestBuilder.h"
#include "base/WipedBuffer.h"
#include "ZEM_SDK_Types.h"

// A file of this host, read whole. The path names a file here; it is opened read-only and must be a
// regular file (a device or a pipe could block or never end). The bytes are wiped when they go.
class HostFile {
  public:
    enum class Result {
        Loaded,
        CannotOpen,  // missing, unreadable, or not a regular file
        Empty,
        CannotRead,  // the file could not be read whole
        NoMemory,    // too large to hold (above INT_MAX bytes, or no memory)
    };

    Result Load(const char* path);
    const char* Data() const { return m_bytes.data(); }
    int Size() const { return m_size; }

    // How a driver reports a file it cannot use (its display name goes into the read failure).
    struct Texts {
        const char* driverName;
        const char* cannotOpen;  // the ERROR line of CannotOpen, with the path
        int emptyResult;         // the result of Empty ("File '%s' is empty.")
    };
    // Takes the path from parameter `paramId`: 1 to 1024 characters (read limit 1025), no zero
    // byte. A failure logs its line and returns its code; nothing is cleared.
    int TakePath(RequestBuilder& fields, int paramId, const char* driverName);
    // Loads the file of the path taken. A file that cannot be used logs its line and returns -201,
    // texts.emptyResult or -200.
    int LoadPath(CLogTrace& log, const Texts& texts);
    // The path taken (zero-terminated).
    const char* Path() const { return m_path.data(); }

  private:
    WipedBuffer m_path;
    WipedBuffer m_bytes;  // the file and one zero byte
    int m_size = 0;
};

// Switches the manager to synchronous mode and keeps its time-outs for the life of a driver; the
// destructor puts back the mode and the time-outs, so every exit of the driver restores both. What
// another caller set in between (the mode or the time-outs no longer as the driver left them) is
// kept, and takes effect once the driver ends: until then the driver's own requests stay
// synchronous.
class DriverSessionSettings {
  public:
    explicit DriverSessionSettings(MessageContext* manager);
    ~DriverSessionSettings();
    DriverSessionSettings(const DriverSessionSettings&) = delete;
    DriverSessionSettings& operator=(const DriverSessionSettings&) = delete;

    // The time-outs the caller had.
    const TAG_SETTINGS_COMM_TIMEOUTS& Saved() const { return m_saved; }
    // Sets the receive time-out; the connect and send time-outs stay the caller's.
    void SetReceiveTimeout(unsigned milliseconds);
    // Puts the caller's time-outs back (the mode stays synchronous).
    void RestoreTimeOuts();

  private:
    MessageContext* const m_manager;
    const bool m_savedAsync;
    const bool m_savedForced;  // the manager's forced-synchronous setting before the driver
    const TAG_SETTINGS_COMM_TIMEOUTS m_saved;
    TAG_SETTINGS_COMM_TIMEOUTS m_applied;  // what the driver set last
    bool m_changed = false;                // the driver's time-outs are in force
};
