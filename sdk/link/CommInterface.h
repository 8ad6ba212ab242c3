// The link adapter of one SDK instance: the byte pipe between the packet layer and a terminal,
// whatever carries the bytes. The instance owns its adapter and deletes it through the virtual
// destructor; the packet layer only holds a pointer to it.
#pragma once

#include "link/LinkSettings.h"
#include "ZEM_SDK_Types.h"

class AESEncrDecr;
class DataManager;
class LinkEvents;

class CommInterface {
  public:
    // Uses neither argument; the implementation keeps what it needs.
    CommInterface(unsigned instanceId, TAG_SETTINGS_COMMUNICATION settings);
    CommInterface(const CommInterface&) = delete;
    CommInterface& operator=(const CommInterface&) = delete;

    // Makes the adapter for settings.communication.Interface_id, passing every argument to its
    // constructor:
    //   0 TcpIpInterface, 1 SerialInterface, 2 UsbHidInterface, 5 SslTcpIpInterface,
    //   7 MockCommunicationInterface.
    // Every other id (3, 4, 6, negative values and values above 7) makes none: the line
    // "Communication Interface is NOT instantiated!" is logged at ERROR under the module
    // "CommInterface" for the instance, and the answer is null. An adapter
    // whose device could not be made is returned all the same; Connect reports the failure. The
    // caller owns the result. `events` (the owning instance's, not owned; null: nobody is told)
    // and `store` (the instance's parameter store, which the mock link plays its script from; not
    // owned; may be null) must outlive the adapter.
    static CommInterface* GetCommInterface(unsigned instanceId, const LinkSettings& settings,
                                           LinkEvents* events = nullptr, DataManager* store = nullptr);

    // Replaces the adapter's copy of the settings (the device is not rebuilt); 0.
    virtual int SetCommSettings(TAG_SETTINGS_COMMUNICATION settings) = 0;
    // A copy of the adapter's settings, as corrected by the adapter.
    virtual TAG_SETTINGS_COMMUNICATION GetCommSettings() = 0;
    virtual int GetInterfaceId() = 0;
    // CONNECTION_STATUS: 0 disconnected, 2 connected, 1 ready (connected and validated).
    virtual int Status() = 0;
    // Connects within timeoutMs: 0 (status 2), or -1, -3, -4 (busy or in use; the TLS link answers
    // -104 for both), -104 (already connected).
    virtual int Connect(int timeoutMs) = 0;
    // The application's disconnect, without notification: 0, or -4 while another one runs.
    virtual int Disconnect() = 0;
    // The link-loss disconnect, which ends in the disconnected notification: 0, or -4.
    virtual int DisconnectInternal() = 0;
    // Sends one byte (ACK, NAK): 1, or a negative result code.
    virtual int SendOneByte(char byte, int timeoutMs) = 0;
    // Sends `length` bytes within timeoutMs per write: `length`, or -103 / -100.
    virtual int Send(char* data, int length, int timeoutMs) = 0;
    // The next received byte: 1, or -101 (time-out), -103 (not connected), -100.
    virtual int ReceiveOneByte(char& byte, int timeoutMs) = 0;
    // The received bytes at hand, at most `room` of them, into buffer: waits up to timeoutMs for the
    // first (0: none) and returns as soon as there are any. The count (at least 1), or what
    // ReceiveOneByte answers without a byte: -101, -103, -100; -152 for no buffer or no room. The
    // packet layer reads this way; by default it takes one byte through ReceiveOneByte.
    virtual int Receive(char* buffer, int room, int timeoutMs);
    // Switches the reporting of bytes that arrive outside a request on or off; 0.
    virtual int EnableOnData(bool on) = 0;
    virtual unsigned GetInstanceId() = 0;
    virtual ~CommInterface();
    // Hands the adapter the packet layer's cipher (not owned), which the adapter only reads; does
    // nothing by default.
    virtual void SetEnigma(const AESEncrDecr* cipher);
    // Status 2 becomes 1; any other status stays.
    virtual void SetConnectionReady() = 0;
    // Takes the values an adapter reads at each connect (host name, time-outs) from `fresh`; the
    // settings copy and the device stay as they were made. The instance calls it before it connects
    // an adapter again. Does nothing by default.
    virtual void RefreshLinkSettings(const LinkSettings& fresh);
};
