#include "MockCommunicationInterface.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "CardDataText.h"
#include "DataManager.h"
#include "WireProtocol.h"
#include "ZEM_SDK_Catalogue.h"
#include "ZEM_SDK_Results.h"

namespace {

// Payload length of a frame (STX, payload, ETX, LRC); 0 for anything shorter than a frame.
int PayloadLength(int frameLength) {
    return frameLength > 3 ? frameLength - 3 : 0;
}

}  // namespace

MockCommunicationInterface::MockCommunicationInterface(unsigned instanceId, const LinkSettings& settings,
                                                       LinkEvents* events, DataManager* store)
    : CommInterfaceBase(instanceId, settings, events),
      m_store(store),
      m_mockLog("MockCommunicationInterface", instanceId) {}

MockCommunicationInterface::~MockCommunicationInterface() {
    m_mockLog.Info("Destructor calls Disconnect()");
    MockCommunicationInterface::Disconnect();
    Shutdown();
}

// ---- Connection ----------------------------------------------------------------------------

int MockCommunicationInterface::Connect(int) {
    const int status = m_status.load();
    if (status == STATUS_READY || status == STATUS_CONNECTED) {
        m_mockLog.Warning("Device already connected.");
        return RESULT_ERROR_ALREADY_CONNECTED;
    }
    m_mockLog.Info("Connecting to MOC device");
    m_mockLog.Info("Starting communicaton threads");
    StartIdleThread(m_onDataThread);
    StartIdleThread(m_pollingThread);
    // Ready at once: no validation follows.
    m_status = STATUS_READY;
    m_mockLog.Info("Connected to MOC device");
    return RESULT_SUCCESS;
}

int MockCommunicationInterface::Disconnect() {
    const int previous = m_status.exchange(STATUS_DISCONNECTED);
    if (previous != STATUS_READY && previous != STATUS_CONNECTED) return RESULT_SUCCESS;
    m_mockLog.Info("Disconnecting");
    StopIdleThread(m_pollingThread, "-->Wait pooling thread", "<--pooling thread finished");
    StopIdleThread(m_onDataThread, "-->Wait onData thread", "<--onData thread finished");
    m_mockLog.Info("Disconnected");
    return RESULT_SUCCESS;
}

int MockCommunicationInterface::DisconnectInternal() {
    m_mockLog.Debug("Internal Disconnect");
    Disconnect();
    return RESULT_SUCCESS;
}

void* MockCommunicationInterface::IdleThreadMain(void* arg) {
    IdleThread& idle = *static_cast<IdleThread*>(arg);
    idle.log->Info("%s", idle.enterText);
    {
        std::unique_lock<std::mutex> lock(idle.mutex);
        idle.wake.wait(lock, [&idle] { return !idle.running; });
    }
    idle.log->Info("%s", idle.leaveText);
    return nullptr;
}

void MockCommunicationInterface::StartIdleThread(IdleThread& idle) {
    idle.thread.Wait();
    {
        std::lock_guard<std::mutex> lock(idle.mutex);
        idle.running = true;
    }
    if (!idle.thread.Start(&IdleThreadMain, &idle)) {
        std::lock_guard<std::mutex> lock(idle.mutex);
        idle.running = false;
    }
}

void MockCommunicationInterface::StopIdleThread(IdleThread& idle, const char* before, const char* after) {
    {
        std::lock_guard<std::mutex> lock(idle.mutex);
        idle.running = false;
    }
    idle.wake.notify_all();
    m_mockLog.Info("%s", before);
    idle.thread.Wait();
    m_mockLog.Info("%s", after);
}

// ---- Script --------------------------------------------------------------------------------

int MockCommunicationInterface::ReadScript(int paramId, char* buf, int room) {
    int length = room;
    if (m_store == nullptr || m_store->GetData(paramId, buf, &length) != RESULT_SUCCESS) return -1;
    return length;
}

int MockCommunicationInterface::ScriptLength(int paramId) {
    return m_store ? m_store->GetDataLength(paramId) : RESULT_ERROR_PARAMETER;
}

void MockCommunicationInterface::ResetScript() {
    if (m_store == nullptr) return;
    m_store->ResetData(MOCK_EXPECTED_REQUEST);
    m_store->ResetData(MOCK_EXPECTED_RESPONSE);
}

bool MockCommunicationInterface::EncryptionEnabled() const {
    // The encrypted link is not part of this build yet. Once it is, this asks the cipher object
    // handed over by SetEnigma whether it is on, and Send and QueueResponse then check, decrypt and
    // encrypt the "90.83" layouts before the plain comparison and framing below.
    return false;
}

bool MockCommunicationInterface::QueueResponse() {
    char* const frame = m_responseBuffer.data();
    const int length = ReadScript(MOCK_EXPECTED_RESPONSE, frame + 1, kMaxResponseText);
    if (length < 0) return false;
    if (length == 0) return true;
    m_responseBuffer.MarkUsed(static_cast<std::size_t>(length) + 3);
    if (EncryptionEnabled()) {
        // Encrypted responses: see EncryptionEnabled.
    }
    frame[0] = Wire::STX;
    frame[1 + length] = Wire::ETX;
    frame[2 + length] = Wire::Lrc(frame + 1, length + 1);
    const bool queued = m_receiveQueue.Push(frame, static_cast<std::size_t>(length) + 3);
    m_responseBuffer.Wipe();
    if (!queued) m_mockLog.Error("No memory to queue a response of %d bytes", length);
    return queued;
}

// ---- Bytes ---------------------------------------------------------------------------------

int MockCommunicationInterface::Send(char* frame, int length, int) {
    if (m_status.load() == STATUS_DISCONNECTED) return RESULT_ERROR_NOT_CONNECTED;
    const int expected = ReadScript(MOCK_EXPECTED_REQUEST, m_requestBuffer.data(), kRequestBufferSize - 1);
    if (expected < 0) {
        m_mockLog.Error("Error to get MOCK_EXPECTED_REQUEST");
        ResetScript();
        return RESULT_ERROR;
    }
    m_requestBuffer.MarkUsed(static_cast<std::size_t>(expected));
    if (EncryptionEnabled()) {
        // Encrypted requests: see EncryptionEnabled.
    }
    const char* const etalon = m_requestBuffer.data();
    const int payload = frame ? PayloadLength(length) : 0;
    const bool match = frame != nullptr && length == expected + 3 &&
                       std::strncmp(frame + 1, etalon, static_cast<size_t>(expected)) == 0;
    if (!match) {
        // The payload is not terminated and may hold zero bytes: print it by its length. A text
        // that carries card data shows its message id and length only.
        const std::string sent = CardDataText::Shown(frame ? frame + 1 : "", payload);
        const std::string shown = CardDataText::Shown(etalon, expected);
        m_requestBuffer.Wipe();
        m_mockLog.Error("SEND MESSAGE IS NOT MACH TO EXPECTED MESSAGE");
        m_mockLog.Error("SEND MSG   [%04d]: %.*s", payload, payload, sent.c_str());
        m_mockLog.Error("MOC ETALON [%04d]: %.*s", expected, expected, shown.c_str());
        ResetScript();
        return RESULT_ERROR;
    }
    m_requestBuffer.Wipe();
    const char ack = Wire::ACK;
    if (!m_receiveQueue.Push(&ack, 1)) return RESULT_ERROR;
    // The responses after the last expected request are all queued at once.
    bool queued = QueueResponse();
    while (queued && ScriptLength(MOCK_EXPECTED_REQUEST) < 0)
        queued = QueueResponse();
    return length;
}

int MockCommunicationInterface::SendOneByte(char byte, int) {
    // The packet layer's acknowledgements of received packets are taken and dropped.
    return byte == Wire::ACK || byte == Wire::NAK ? 1 : RESULT_ERROR_IO_COMMUNICATION;
}

bool MockCommunicationInterface::FillReceiveQueue() {
    if (!m_receiveQueue.empty()) return true;
    // An empty expected request: the next response comes unsolicited.
    if (ScriptLength(MOCK_EXPECTED_REQUEST) != 0) return false;
    ReadScript(MOCK_EXPECTED_REQUEST, m_requestBuffer.data(), kRequestBufferSize - 1);
    return QueueResponse() && !m_receiveQueue.empty();
}

int MockCommunicationInterface::ReceiveOneByte(char& byte, int timeoutMs) {
    if (!FillReceiveQueue()) return timeoutMs != 0 ? RESULT_ERROR_TIMEOUT : RESULT_ERROR;
    m_receiveQueue.Pop(&byte, 1);
    return 1;
}

int MockCommunicationInterface::Receive(char* buffer, int room, int timeoutMs) {
    if (buffer == nullptr || room <= 0) return RESULT_ERROR_PARAMETER;
    if (!FillReceiveQueue()) return timeoutMs != 0 ? RESULT_ERROR_TIMEOUT : RESULT_ERROR;
    return static_cast<int>(m_receiveQueue.Pop(buffer, static_cast<std::size_t>(room)));
}

int MockCommunicationInterface::EnableOnData(bool) {
    return RESULT_ERROR_NOT_AVAILABLE;
}

void MockCommunicationInterface::SetEnigma(void* cipher) {
    m_cipher = cipher;
}

void MockCommunicationInterface::ShowConnectParameters(int) {}
