/*
 * Plays both ends of a scripted exchange in memory. Send reads the next expected request, compares
 * the frame's text with it and, on a match, puts ACK and the framed response into m_receiveQueue,
 * from which ReceiveOneByte and Receive take their bytes. With the cipher on,
 * CheckEncryptedRequest first turns the sent frame into plain text and EncryptResponse does the
 * reverse for the answer. The request and response work areas, the queue and the cipher pointer
 * have no lock here, so Send and the receive calls must not overlap. Connect and Disconnect just
 * switch the status and run two threads that sleep until told to stop.
 */
#include "link/MockCommunicationInterface.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/AESEncrDecr.h"
#include "base/CardDataText.h"
#include "base/MessageKey.h"
#include "base/WipedBuffer.h"
#include "store/DataManager.h"
#include "base/WireProtocol.h"
#include "ZEM_SDK_Catalogue.h"
#include "ZEM_SDK_Results.h"

namespace {

// Payload length of a frame (STX, payload, ETX, LRC); 0 for anything shorter than a frame.
int PayloadLength(int frameLength) {
    // A frame of 10 bytes carries 7 bytes of text; one of 3 bytes is a complete frame with empty
    // text and gives 0 as well.
    return frameLength > 3 ? frameLength - 3 : 0;
}

// Longest hexadecimal ciphertext of a response.
constexpr int kMaxEncodedLength = 8183;

// The length is tested before the bytes are compared, so a text shorter than the prefix is
// answered with false and never read past its end.
bool StartsWith(const char* text, int length, const char* prefix, int prefixLength) {
    return text != nullptr && length >= prefixLength &&
           std::memcmp(text, prefix, static_cast<std::size_t>(prefixLength)) == 0;
}
bool IsEncryptedText(const char* text, int length) {
    return StartsWith(text, length, AESEncrDecr::GetM90EncrHeader(), AESEncrDecr::GetM90EncrHeaderSize());
}
// This prefix is the shorter "90.8", so a text starting with "90.83" passes both this test and
// IsEncryptedText. Callers that need to tell the two apart must test for the encrypted header as
// well.
bool IsKeyManagementText(const char* text, int length) {
    return StartsWith(text, length, AESEncrDecr::GetM90DHFunctionHeader(),
                      AESEncrDecr::GetM90DHFunctionHeaderSize());
}

// A text of the encrypted link as a log line may show it: its message id and length only (the
// plain text of an encrypted frame never reaches a log line).
std::string ShownEncrypted(const char* text, int length) {
    // The subtraction below relies on the id length lying between 0 and `length`. With 20 bytes of
    // text and an id of 3, the result is those 3 characters and 17 asterisks, so the shown text
    // keeps its real length.
    const int key = MessageKey::Length(text, length);
    return std::string(text, static_cast<std::size_t>(key)) + std::string(static_cast<std::size_t>(length - key), '*');
}

}  // namespace

MockCommunicationInterface::MockCommunicationInterface(unsigned instanceId, const LinkSettings& settings,
                                                       LinkEvents* events, DataManager* store)
    : CommInterfaceBase(instanceId, settings, events),
      m_store(store),
      m_mockLog("MockCommunicationInterface", instanceId) {}

MockCommunicationInterface::~MockCommunicationInterface() {
    m_mockLog.Info("Destructor calls Disconnect()");
    // The idle threads work on the mutex, the condition variable and the log of this object, so
    // they have to be finished before the members are destroyed.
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
    // The exchange lets one caller alone see the connected status and stop the threads. A second
    // or overlapping call finds STATUS_DISCONNECTED and returns success at once, possibly before
    // the first has finished stopping them.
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
    // The result can be dropped because both paths of Disconnect return success.
    Disconnect();
    return RESULT_SUCCESS;
}

void* MockCommunicationInterface::IdleThreadMain(void* arg) {
    IdleThread& idle = *static_cast<IdleThread*>(arg);
    idle.log->Info("%s", idle.enterText);
    {
        std::unique_lock<std::mutex> lock(idle.mutex);
        // The condition is checked before sleeping and after every wake-up, so a stop that arrives
        // before this thread gets here is not missed and a spurious wake-up does not end it.
        idle.wake.wait(lock, [&idle] { return !idle.running; });
    }
    idle.log->Info("%s", idle.leaveText);
    return nullptr;
}

void MockCommunicationInterface::StartIdleThread(IdleThread& idle) {
    // A thread of an earlier connect must be gone before `running` becomes true again; if it had
    // not yet seen false, it would go back to sleep and never finish.
    idle.thread.Wait();
    {
        std::lock_guard<std::mutex> lock(idle.mutex);
        // Set before the thread starts; otherwise the new thread could find false and leave at
        // once.
        idle.running = true;
    }
    if (!idle.thread.Start(&IdleThreadMain, &idle)) {
        std::lock_guard<std::mutex> lock(idle.mutex);
        // With no thread running, the flag goes back to false. The failure is not reported to
        // Connect, which succeeds regardless, since the link needs no work from these threads.
        idle.running = false;
    }
}

void MockCommunicationInterface::StopIdleThread(IdleThread& idle, const char* before, const char* after) {
    {
        // Changing the flag under the mutex keeps the stop from falling between the thread's check
        // and its sleep, where the notification would be lost. The lock is released before Wait,
        // because the thread needs the mutex to wake up and leave.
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
    // In and out value: the room in `buf` goes in, the length of the value comes out. An empty
    // value therefore gives 0, which callers treat differently from -1, no value.
    int length = room;
    if (m_store == nullptr || m_store->GetData(paramId, buf, &length) != RESULT_SUCCESS) return -1;
    return length;
}

int MockCommunicationInterface::ScriptLength(int paramId) {
    return m_store ? m_store->GetDataLength(paramId) : RESULT_ERROR_PARAMETER;
}

void MockCommunicationInterface::ResetScript() {
    if (m_store == nullptr) return;
    // Both parameters are reset together because requests and responses are paired by their
    // position in the script.
    m_store->ResetData(MOCK_EXPECTED_REQUEST);
    m_store->ResetData(MOCK_EXPECTED_RESPONSE);
}

bool MockCommunicationInterface::EncryptionEnabled() const {
    // Asked again for each request and each response, so a change of the cipher's state takes
    // effect with the next one. CheckEncryptedRequest and EncryptResponse use m_cipher without a
    // null check and must be called only after this returned true.
    return m_cipher != nullptr && m_cipher->IsEnable();
}

int MockCommunicationInterface::EncryptResponse(int length) {
    // The text starts one byte into the buffer, as QueueResponse keeps the first byte for STX.
    const char* const text = m_responseBuffer.data() + 1;
    // Key-management texts, and "90.83" with one character, go as they are.
    if ((IsKeyManagementText(text, length) && !IsEncryptedText(text, length)) ||
        (IsEncryptedText(text, length) && length == AESEncrDecr::GetM90EncrHeaderSize() + 1))
        return length;
    if (!IsEncryptedText(text, length)) {
        const std::string shown = ShownEncrypted(text, length);
        m_mockLog.Error("MUST BY SEND RESPONSE AS ENCRYPTED MESSAGE");
        m_mockLog.Error("MOCK ETALON LAYOUT [%04d]: %s", length, shown.c_str());
        m_mockLog.Error("EXPECTED    LAYOUT [%04d]: %s", AESEncrDecr::GetM90EncrHeaderSize(),
                        AESEncrDecr::GetM90EncrHeader());
        return -1;
    }
    // "90.83" marks the response; the next value is the plain text to encrypt.
    WipedBuffer plain(kMaxResponseText);
    const int plainLength = ReadScript(MOCK_EXPECTED_RESPONSE, plain.data(), kMaxResponseText);
    // A failed read gives -1, which would become a huge size if it were converted directly.
    plain.MarkUsed(plainLength > 0 ? static_cast<std::size_t>(plainLength) : 0);
    if (plainLength < 0) {
        m_mockLog.Error("Error: expecting the MOCK_EXPECTED_RESPONSE with plain message to encrypt it");
        ResetScript();
        return -1;
    }
    // Ciphertext can be longer than its plain text, so there is room for one more cipher block.
    WipedBuffer cipherText(static_cast<std::size_t>(plainLength) + AESEncrDecr::kBlockSize);
    cipherText.MarkUsed(cipherText.size());
    auto* const bytes = reinterpret_cast<unsigned char*>(cipherText.data());
    const int c = m_cipher->Encrypt(reinterpret_cast<const unsigned char*>(plain.data()), plainLength, bytes,
                                    static_cast<int>(cipherText.size()));
    if (c < 0) {
        m_mockLog.Error("Encryption failed");
        return -1;
    }
    // Each ciphertext byte becomes two hexadecimal characters: 4091 bytes give 8182 and pass, 4092
    // give 8184 and are refused.
    if (2 * c > kMaxEncodedLength) {
        m_mockLog.Error("Encoding buffer overflow: Size of decoded buffer is %d, the max size is %d", 2 * c,
                        kMaxEncodedLength);
        return RESULT_ERROR_BUFFER_SIZE;
    }
    // The header already stands at the start of the text and stays there; the hexadecimal text is
    // written right behind it, over whatever followed the marker. The returned length covers both.
    const int headerSize = AESEncrDecr::GetM90EncrHeaderSize();
    return headerSize + AESEncrDecr::Encode(bytes, c, m_responseBuffer.data() + 1 + headerSize,
                                            kMaxResponseText - headerSize);
}

int MockCommunicationInterface::CheckEncryptedRequest(const char* frame, int length, int& expected,
                                                      WipedBuffer& decrypted) {
    const char* const payload = frame + 1;
    const int payloadLength = PayloadLength(length);
    const bool expectEncrypted = IsEncryptedText(m_requestBuffer.data(), expected);
    if (!expectEncrypted) {
        // The frame goes on to Send's ordinary comparison, so passing here does not yet make it a
        // match.
        if (IsKeyManagementText(payload, payloadLength)) return kUnchanged;
        const std::string etalon = ShownEncrypted(m_requestBuffer.data(), expected);
        m_mockLog.Error("WRONG THE ETALON ENCRYPTED HEADER");
        m_mockLog.Error("MOCK ETALON LAYOUT [%04d]: %s", expected, etalon.c_str());
        m_mockLog.Error("EXPECTED    LAYOUT [%04d]: %s", AESEncrDecr::GetM90EncrHeaderSize(),
                        AESEncrDecr::GetM90EncrHeader());
        return RESULT_ERROR;
    }
    if (IsEncryptedText(payload, payloadLength)) {
        const int headerSize = AESEncrDecr::GetM90EncrHeaderSize();
        const int hexLength = payloadLength - headerSize;
        WipedBuffer cipherText(static_cast<std::size_t>(hexLength / 2 + 1));
        cipherText.MarkUsed(cipherText.size());
        auto* const bytes = reinterpret_cast<unsigned char*>(cipherText.data());
        // Two characters make one byte: 64 hexadecimal characters decode to 32 bytes. A result of
        // 0 or less skips the decryption and ends as RESULT_ERROR_ENCRYPTION_FAILED.
        const int k = AESEncrDecr::Decode(payload + headerSize, hexLength, bytes);
        // The plain frame: STX, text, ETX, LRC.
        decrypted = WipedBuffer(static_cast<std::size_t>(k > 0 ? k : 0) + 4);
        decrypted.MarkUsed(decrypted.size());
        char* const plainFrame = decrypted.data();
        const int m =
            k > 0 ? m_cipher->Decrypt(bytes, k, reinterpret_cast<unsigned char*>(plainFrame + 1), k) : -1;
        if (m < 0) return RESULT_ERROR_ENCRYPTION_FAILED;
        plainFrame[0] = Wire::STX;
        plainFrame[m + 1] = Wire::ETX;
        // The check byte covers the text and ETX but not STX, hence m + 1 bytes from the second
        // one. The frame is rebuilt so that Send can treat it like one sent in the clear: 20 bytes
        // of plain text make a frame of 23.
        plainFrame[m + 2] = Wire::Lrc(plainFrame + 1, m + 1);
        // The "90.83" marker has served its purpose. The script value after it is the expected
        // plain text and replaces it in the request buffer, so one encrypted request uses up two
        // values.
        m_requestBuffer.Wipe();
        expected = ReadScript(MOCK_EXPECTED_REQUEST, m_requestBuffer.data(), kRequestBufferSize - 1);
        if (expected < 0) {
            m_mockLog.Error("Error: expecting the MOCK_EXPECTED_REQUEST with decrypted etalon");
            ResetScript();
            return RESULT_ERROR;
        }
        m_requestBuffer.MarkUsed(static_cast<std::size_t>(expected));
        return m + 3;
    }
    if (IsKeyManagementText(payload, payloadLength)) return kUnchanged;
    const std::string sent = CardDataText::Shown(payload, payloadLength);
    const std::string etalon = ShownEncrypted(m_requestBuffer.data(), expected);
    m_mockLog.Error("THE LAYOUT OF THE ENCRYPTED REQUEST DOES NOT MACH TO EXPECTED ENCRYPTED MESSAGE HEADER");
    m_mockLog.Error("REQUEST MSG LAYOUT   [%04d]: %s", payloadLength, sent.c_str());
    m_mockLog.Error("MOCK EXPECTED LAYOUT [%04d]: %s", expected, etalon.c_str());
    ResetScript();
    return RESULT_ERROR;
}

bool MockCommunicationInterface::QueueResponse() {
    char* const frame = m_responseBuffer.data();
    int length = ReadScript(MOCK_EXPECTED_RESPONSE, frame + 1, kMaxResponseText);
    if (length < 0) return false;
    // An empty response is a valid script step: nothing is queued for it, and the sender gets the
    // ACK alone.
    if (length == 0) return true;
    // Marked before encryption so that the wipe on a failure covers the script text; marked again
    // below because the encrypted text has another length.
    m_responseBuffer.MarkUsed(static_cast<std::size_t>(length) + 3);
    if (EncryptionEnabled()) {
        const int encrypted = EncryptResponse(length);
        if (encrypted < 0) {
            m_responseBuffer.Wipe();
            return false;
        }
        length = encrypted;
        m_responseBuffer.MarkUsed(static_cast<std::size_t>(length) + 3);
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
    // The expected request is read before the frame is looked at, so even a null or mismatching
    // frame uses up a script value.
    int expected = ReadScript(MOCK_EXPECTED_REQUEST, m_requestBuffer.data(), kRequestBufferSize - 1);
    if (expected < 0) {
        m_mockLog.Error("Error to get MOCK_EXPECTED_REQUEST");
        ResetScript();
        return RESULT_ERROR;
    }
    m_requestBuffer.MarkUsed(static_cast<std::size_t>(expected));
    // With the encrypted link on, an encrypted request is compared in its plain form.
    const int sentLength = length;
    WipedBuffer decrypted;
    if (frame != nullptr && EncryptionEnabled()) {
        const int checked = CheckEncryptedRequest(frame, length, expected, decrypted);
        // kUnchanged is negative too and has to be excluded here, or a frame to be compared as it
        // is would be returned as an error.
        if (checked < 0 && checked != kUnchanged) {
            m_requestBuffer.Wipe();
            return checked;
        }
        if (checked > 0) {
            frame = decrypted.data();
            length = checked;
        }
    }
    const char* const etalon = m_requestBuffer.data();
    const int payload = frame ? PayloadLength(length) : 0;
    // The script holds bare text, so the frame must be exactly 3 bytes longer: an expected text of
    // 5 bytes needs a frame of 8. The sender's STX, ETX and LRC are not compared.
    const bool match = frame != nullptr && length == expected + 3 &&
                       std::strncmp(frame + 1, etalon, static_cast<size_t>(expected)) == 0;
    if (!match) {
        // The payload is not terminated and may hold zero bytes: print it by its length. A text
        // that carries card data, or came encrypted, shows its message id and length only.
        const std::string sent = decrypted ? ShownEncrypted(frame + 1, payload)
                                           : CardDataText::Shown(frame ? frame + 1 : "", payload);
        const std::string shown = decrypted ? ShownEncrypted(etalon, expected)
                                            : CardDataText::Shown(etalon, expected);
        m_requestBuffer.Wipe();
        m_mockLog.Error("SEND MESSAGE IS NOT MACH TO EXPECTED MESSAGE");
        m_mockLog.Error("SEND MSG   [%04d]: %.*s", payload, payload, sent.c_str());
        m_mockLog.Error("MOC ETALON [%04d]: %.*s", expected, expected, shown.c_str());
        ResetScript();
        return RESULT_ERROR;
    }
    m_requestBuffer.Wipe();
    const char ack = Wire::ACK;
    // ACK goes in ahead of the response, so the reader gets the acknowledgement first and the
    // packet after it.
    if (!m_receiveQueue.Push(&ack, 1)) return RESULT_ERROR;
    // The responses after the last expected request are all queued at once.
    bool queued = QueueResponse();
    // A negative length means no expected request is left. With one request and three responses in
    // the script, the match queues ACK and all three packets; the loop ends when no response can
    // be read or built. A remaining empty request has length 0 and stops the loop, leaving its
    // response to FillReceiveQueue.
    while (queued && ScriptLength(MOCK_EXPECTED_REQUEST) < 0)
        queued = QueueResponse();
    // The caller's own length is returned, not that of the decrypted frame: an encrypted frame of
    // 72 bytes reports 72 even if its plain form has 23.
    return sentLength;
}

int MockCommunicationInterface::SendOneByte(char byte, int) {
    // The packet layer's acknowledgements of received packets are taken and dropped.
    return byte == Wire::ACK || byte == Wire::NAK ? 1 : RESULT_ERROR_IO_COMMUNICATION;
}

bool MockCommunicationInterface::FillReceiveQueue() {
    if (!m_receiveQueue.empty()) return true;
    // An empty expected request: the next response comes unsolicited.
    if (ScriptLength(MOCK_EXPECTED_REQUEST) != 0) return false;
    // Reads the empty request only to move the script past it; otherwise the next Send would be
    // compared with it. No bytes arrive, so the buffer needs no marking.
    ReadScript(MOCK_EXPECTED_REQUEST, m_requestBuffer.data(), kRequestBufferSize - 1);
    // The second test matters when the response is empty: QueueResponse then succeeds without
    // adding a byte, and the caller must still be told that there is nothing to read.
    return QueueResponse() && !m_receiveQueue.empty();
}

int MockCommunicationInterface::ReceiveOneByte(char& byte, int timeoutMs) {
    // The timeout only selects the error code; no time passes here in either case.
    if (!FillReceiveQueue()) return timeoutMs != 0 ? RESULT_ERROR_TIMEOUT : RESULT_ERROR;
    m_receiveQueue.Pop(&byte, 1);
    return 1;
}

int MockCommunicationInterface::Receive(char* buffer, int room, int timeoutMs) {
    if (buffer == nullptr || room <= 0) return RESULT_ERROR_PARAMETER;
    if (!FillReceiveQueue()) return timeoutMs != 0 ? RESULT_ERROR_TIMEOUT : RESULT_ERROR;
    // Packet borders are not kept. After a match with a 10-byte response in the clear, the queue
    // holds 14 bytes, ACK and a frame of 13; reads with room for 8 give 8 and then 6.
    return static_cast<int>(m_receiveQueue.Pop(buffer, static_cast<std::size_t>(room)));
}

int MockCommunicationInterface::EnableOnData(bool) {
    return RESULT_ERROR_NOT_AVAILABLE;
}

void MockCommunicationInterface::SetEnigma(const AESEncrDecr* cipher) {
    m_cipher = cipher;
}

void MockCommunicationInterface::ShowConnectParameters(int) {}
