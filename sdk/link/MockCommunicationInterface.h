// Link adapter for interface id 7: an in-process stand-in for a terminal. It plays a script kept in
// its own instance's parameter store, which the instance hands it: each frame sent is compared with the next value of
// MOCK_EXPECTED_REQUEST (758); on a match it answers with ACK and queues the next value of
// MOCK_EXPECTED_RESPONSE (759) as a framed packet, which ReceiveOneByte then hands out byte by
// byte. An empty expected request delivers the next response unsolicited. Every mismatch logs the
// difference at ERROR and resets both script parameters.
//
// Everything runs on the thread of the SDK call that drives the link; the two threads started at
// connect do no work. Never waits: a missing byte is reported at once. Logs under
// "MockCommunicationInterface".
#pragma once

#include <condition_variable>
#include <mutex>

#include "base/CLogTrace.h"
#include "link/CommInterfaceBase.h"
#include "base/WipedBuffer.h"

class DataManager;

class MockCommunicationInterface : public CommInterfaceBase {
  public:
    static constexpr int kResponseBufferSize = 8390;  // STX, up to 8387 bytes of text, ETX, LRC
    static constexpr int kMaxResponseText = kResponseBufferSize - 3;
    static constexpr int kRequestBufferSize = 8190;  // up to 8189 bytes of expected request

    // `store` holds the script (not owned, must outlive the link; null: no script at all).
    MockCommunicationInterface(unsigned instanceId, const LinkSettings& settings, LinkEvents* events,
                               DataManager* store);
    // Disconnects; the script stays in the store.
    ~MockCommunicationInterface() override;

    // Status 1 at once (no validation follows): 0; -104 when already connected.
    int Connect(int timeoutMs) override;
    int Disconnect() override;
    int DisconnectInternal() override;
    // 1 for ACK or NAK (dropped); -100 for any other byte.
    int SendOneByte(char byte, int timeoutMs) override;
    // The frame length on a match; -1 on a mismatch or an exhausted script, -103 when disconnected.
    int Send(char* frame, int length, int timeoutMs) override;
    // 1 with the next byte; none: -101 when timeoutMs is not 0, else -1.
    int ReceiveOneByte(char& byte, int timeoutMs) override;
    // The queued bytes, at most `room` of them; none: as ReceiveOneByte.
    int Receive(char* buffer, int room, int timeoutMs) override;
    // -2: the mock reports no unsolicited data; nothing changes.
    int EnableOnData(bool on) override;
    void SetEnigma(const AESEncrDecr* cipher) override;
    void ShowConnectParameters(int timeoutMs) override;

  private:
    // Reads the next value of a script parameter into buf (room bytes): its length, or -1 when
    // there is none (or it does not fit).
    int ReadScript(int paramId, char* buf, int room);
    // Length of the next value of a script parameter; negative when there is none.
    int ScriptLength(int paramId);
    void ResetScript();
    // Queues the next expected response as a framed packet: false when there is none or it cannot
    // be built.
    bool QueueResponse();
    // With an empty receive queue: queues the next response when it comes unsolicited. True when
    // the queue holds bytes afterwards.
    bool FillReceiveQueue();
    // Whether the encrypted link is on: the cipher handed over by SetEnigma says so. While it is,
    // a request expected as "90.83" must come encrypted (the next expected request holds its
    // plain text, compared once decrypted), and a response scripted as "90.83" followed by its
    // plain text goes out encrypted; key-management texts ("90.8") pass in the clear.
    bool EncryptionEnabled() const;
    // The response of `length` bytes in the response buffer as it goes out with the encrypted
    // link on (encrypted in place when it must be): its new length, or negative (logged) when it
    // cannot be sent.
    int EncryptResponse(int length);
    // Checks the layout of a frame sent with the encrypted link on against the expected request
    // of `expected` bytes in the request buffer. kUnchanged: compare the frame as it is; a
    // positive length: the plain frame, put into `decrypted`, is compared with the next expected
    // request, now in the request buffer (`expected` updated); otherwise Send's result.
    static constexpr int kUnchanged = -10000;
    int CheckEncryptedRequest(const char* frame, int length, int& expected, WipedBuffer& decrypted);

    // One of the two threads started at connect: it only waits until it is told to stop.
    struct IdleThread {
        const char* enterText;
        const char* leaveText;
        bool running = false;  // guarded by mutex
        std::mutex mutex;
        std::condition_variable wake;
        ThreadInterface_zemsdk thread;
        CLogTrace* log;
    };
    static void* IdleThreadMain(void* idle);
    static void StartIdleThread(IdleThread& idle);
    void StopIdleThread(IdleThread& idle, const char* before, const char* after);

    DataManager* const m_store;
    CLogTrace m_mockLog;
    IdleThread m_onDataThread{"--> OnDataThreadMethod", "<-- OnDataThreadMethod", {}, {}, {}, {}, &m_mockLog};
    IdleThread m_pollingThread{
        "--> PoolingThreadMethod", "<-- PoolingThreadMethod", {}, {}, {}, {}, &m_mockLog};
    // The bytes ReceiveOneByte and Receive hand out, and the work areas of one response framed and
    // one expected request read: script texts stand for terminal data and are wiped as far as they
    // were used (the queue whenever it runs empty, each work area once the call is done with it).
    WipedQueue m_receiveQueue;
    WipedBuffer m_responseBuffer{kResponseBufferSize};
    WipedBuffer m_requestBuffer{kRequestBufferSize};
    // The packet layer's cipher object (not owned); null until SetEnigma.
    const AESEncrDecr* m_cipher = nullptr;
};
