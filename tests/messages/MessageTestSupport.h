// Shared fixtures of the message-layer tests: an in-memory terminal link behind a real packet
// layer, the message callbacks' record, and a manager fixture over a real store.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "LogCapture.h"
#include "messages/CMessage.h"
#include "link/CommInterface.h"
#include "store/DataManager.h"
#include "FrameCodec.h"
#include "messages/MessageManager.h"
#include "packet/PacketManager.h"
#include "base/WireProtocol.h"
#include "ZEM_SDK.h"
#include "ZEM_SDK_Attributes.h"
#include "ZEM_SDK_Catalogue.h"
#include "ZEM_SDK_Results.h"

namespace message_test {

using namespace std::chrono_literals;
using zem_test_support::encodeFrame;
using zem_test_support::FrameDecoder;
using zem_test_support::kAck;
using zem_test_support::kNak;

inline const std::string kFs(1, Wire::FS);

// An in-memory terminal link. Every frame the packet layer sends is decoded and recorded, then
// handed to the test's script, which queues the terminal's bytes (ACK, NAK, frames) to be read back.
// Without a script every frame is acknowledged.
class FakeLink : public CommInterface {
  public:
    using Script = std::function<void(FakeLink& link, int sendIndex, const std::string& payload)>;

    FakeLink() : CommInterface(0, TAG_SETTINGS_COMMUNICATION{}) {}

    // ---- Test side ----

    void SetScript(Script script) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_script = std::move(script);
    }
    void SetStatus(int status) { m_status = status; }

    void QueueAck() { QueueBytes(std::string(1, kAck)); }
    void QueueNak() { QueueBytes(std::string(1, kNak)); }
    void QueueFrame(const std::string& payload) { QueueBytes(encodeFrame(payload)); }
    void QueueBytes(const std::string& bytes) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_incoming.insert(m_incoming.end(), bytes.begin(), bytes.end());
        m_incomingChanged.notify_all();
    }

    std::vector<std::string> Sent() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sent;
    }
    // ACK and NAK bytes the packet layer answered the terminal's frames with.
    std::string Answers() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_answers;
    }
    bool OnData() const { return m_onData; }

    // ---- CommInterface ----

    int SetCommSettings(TAG_SETTINGS_COMMUNICATION) override { return 0; }
    TAG_SETTINGS_COMMUNICATION GetCommSettings() override { return TAG_SETTINGS_COMMUNICATION{}; }
    int GetInterfaceId() override { return MOCK_INTERFACE; }
    int Status() override { return m_status; }
    int Connect(int) override { return 0; }
    int Disconnect() override { return 0; }
    int DisconnectInternal() override { return 0; }
    int SendOneByte(char byte, int) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answers.push_back(byte);
        return 1;
    }
    int Send(char* data, int length, int) override {
        Script script;
        std::vector<std::string> payloads;
        int index = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (int i = 0; i < length; ++i) {
                if (auto event = m_decoder.feed(data[i]);
                    event && event->kind == FrameDecoder::Event::Kind::Frame) {
                    payloads.push_back(event->payload);
                }
            }
            index = static_cast<int>(m_sent.size());
            m_sent.insert(m_sent.end(), payloads.begin(), payloads.end());
            script = m_script;
        }
        for (const std::string& payload : payloads) {
            if (script)
                script(*this, index++, payload);
            else
                QueueAck();
        }
        return length;
    }
    int ReceiveOneByte(char& byte, int timeoutMs) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_incomingChanged.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)),
                                        [this] { return !m_incoming.empty(); }))
            return RESULT_ERROR_TIMEOUT;
        byte = m_incoming.front();
        m_incoming.pop_front();
        return 1;
    }
    int EnableOnData(bool on) override {
        m_onData = on;
        return 0;
    }
    unsigned GetInstanceId() override { return 0; }
    void SetConnectionReady() override {}

  private:
    std::mutex m_mutex;
    std::condition_variable m_incomingChanged;
    std::deque<char> m_incoming;
    std::vector<std::string> m_sent;
    std::string m_answers;
    FrameDecoder m_decoder;
    Script m_script;
    std::atomic<int> m_status{STATUS_READY};
    std::atomic<bool> m_onData{false};
};

// What the message callbacks saw.
// Callbacks are plain function pointers: the test's log is reached through g_callbacks.
struct CallbackLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> plainIds;
    std::vector<int> withIdIds;
    std::vector<unsigned> instanceIds;
    std::vector<void*> userData;

    bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, done);
    }
};

inline CallbackLog* g_callbacks = nullptr;

inline void PlainCallback(int msgId) {
    std::lock_guard<std::mutex> lock(g_callbacks->mutex);
    g_callbacks->plainIds.push_back(msgId);
    g_callbacks->changed.notify_all();
}

inline void WithIdCallback(unsigned instanceId, int msgId, void* userData) {
    std::lock_guard<std::mutex> lock(g_callbacks->mutex);
    g_callbacks->withIdIds.push_back(msgId);
    g_callbacks->instanceIds.push_back(instanceId);
    g_callbacks->userData.push_back(userData);
    g_callbacks->changed.notify_all();
}

inline bool HasLine(const std::string& text) {
    const std::vector<std::string> lines = LogCapture::Lines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

// Takes (consumes) the parameter's next value; "<none>" when it has none.
inline std::string Param(DataManager& store, int paramId) {
    char buffer[9000] = {};
    int length = sizeof(buffer);
    if (store.GetData(paramId, buffer, &length) != RESULT_SUCCESS) return "<none>";
    return std::string(buffer, static_cast<std::size_t>(length));
}

// A manager over a real packet layer and store, with the fake link behind the packet layer.
class ManagerFixture : public LogFixture {
  protected:
    void SetUp() override {
        LogFixture::SetUp();
        g_callbacks = &m_callbacks;
        MakeManager(0);
    }
    void TearDown() override {
        m_manager.reset();
        g_callbacks = nullptr;
        LogFixture::TearDown();
    }

    void MakeManager(unsigned instanceId) {
        m_manager.reset();
        m_packets = std::make_unique<PacketManager>(&m_link, instanceId);
        m_store = std::make_unique<DataManager>(instanceId);
        // The shortest waits the settings allow keep the time-out cases quick.
        SetAttribute(ATTR_WAIT_ACK_TIMEOUT, "500");
        m_manager = std::make_unique<MessageManager>(instanceId, m_packets.get(), m_store.get());
        m_manager->SetTimeOuts({500, 1000, 3000});
    }

    void SetAttribute(int attributeId, const std::string& value) {
        ASSERT_EQ(m_store->SetAttribute(attributeId, value.data(), static_cast<int>(value.size())), 0);
    }
    void SetParam(int paramId, const std::string& value) {
        ASSERT_EQ(m_store->SetData(paramId, value.data(), static_cast<int>(value.size())), 0);
    }
    void AddParam(int paramId, const std::string& value) {
        ASSERT_EQ(m_store->AddData(paramId, value.data(), static_cast<int>(value.size())), 0);
    }
    bool HasValue(int paramId) { return m_store->GetDataLength(paramId) >= 0; }

    int SendCustom(const std::string& text, bool waitResponse = false) {
        return m_manager->SendCustomMessage(text.data(), static_cast<int>(text.size()), waitResponse);
    }

    // The terminal acknowledges every request and then sends `answers` as frames.
    void AnswerEveryRequestWith(std::vector<std::string> answers) {
        m_link.SetScript([answers](FakeLink& link, int, const std::string&) {
            link.QueueAck();
            for (const std::string& answer : answers) link.QueueFrame(answer);
        });
    }

    // Runs the Parse of the object registered for the answer's key on a copy of `text` of
    // exactly its length.
    int ParseAnswer(const std::string& text) {
        MessageManager::CMessage* message = m_manager->GetMessageClass(text.c_str());
        if (message == nullptr) return RESULT_ERROR_INVALID_RESPONSE;
        // No terminating zero: a read past the answer's end shows under the address sanitizer.
        auto copy = std::make_unique<char[]>(text.size());
        std::memcpy(copy.get(), text.data(), text.size());
        return message->Parse(m_manager.get(), copy.get(), static_cast<int>(text.size()));
    }

    CallbackLog m_callbacks;
    FakeLink m_link;
    std::unique_ptr<PacketManager> m_packets;
    std::unique_ptr<DataManager> m_store;
    std::unique_ptr<MessageManager> m_manager;
};

// ---- Through the C interface -------------------------------------------------------------------

// What the message callback with instance id saw, for tests through the C interface: each call's
// instance, message id, thread and the raw text (RAW_PINPAD_RESPONSE_DATA, read in the callback).
struct Delivery {
    unsigned instance;
    int msgId;
    std::thread::id thread;
    std::string raw;
};

class DeliveryLog {
  public:
    // Register with ZEM_SDK_SetMessageCallBackWithInstanceId(instance, &DeliveryLog::Callback, &log).
    static void Callback(unsigned instance, int msgId, void* self) {
        auto* log = static_cast<DeliveryLog*>(self);
        char raw[9000];
        int length = sizeof raw;
        const int read =
            ZEM_SDK_GetParamFor(static_cast<int>(instance), RAW_PINPAD_RESPONSE_DATA, raw, &length);
        std::lock_guard<std::mutex> lock(log->m_mutex);
        log->m_deliveries.push_back(
            {instance, msgId, std::this_thread::get_id(),
             read == RESULT_SUCCESS ? std::string(raw, static_cast<std::size_t>(length)) : "<none>"});
        log->m_changed.notify_all();
    }

    // Waits until `count` deliveries have been seen (10 s at most).
    bool WaitFor(std::size_t count, std::chrono::milliseconds limit = 10s) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_deliveries.size() >= count; });
    }
    // Waits until a delivery carried `raw` (10 s at most).
    bool WaitForRaw(const std::string& raw, std::chrono::milliseconds limit = 10s) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] {
            return std::any_of(m_deliveries.begin(), m_deliveries.end(),
                               [&](const Delivery& d) { return d.raw == raw; });
        });
    }
    std::vector<Delivery> Deliveries() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_deliveries;
    }
    std::vector<int> Ids() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<int> ids;
        for (const Delivery& d : m_deliveries) ids.push_back(d.msgId);
        return ids;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_deliveries.clear();
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Delivery> m_deliveries;
};

// A parameter's next value through the C interface, consumed; "<none>" when it has none.
inline std::string SdkParam(int instance, int paramId) {
    char buffer[9000];
    int length = sizeof buffer;
    if (ZEM_SDK_GetParamFor(instance, paramId, buffer, &length) != RESULT_SUCCESS) return "<none>";
    return std::string(buffer, static_cast<std::size_t>(length));
}

inline int SdkAddParam(int instance, int paramId, const std::string& value) {
    return ZEM_SDK_AddParamFor(instance, paramId, value.data(), static_cast<int>(value.size()));
}

inline int SdkSetAttribute(int instance, int attributeId, const std::string& value) {
    return ZEM_SDK_SetAttributeFor(instance, attributeId, value.data(), static_cast<int>(value.size()));
}

// Connection settings of the mock link (interface 7).
inline TAG_SETTINGS_COMMUNICATION MockSettings() {
    TAG_SETTINGS_COMMUNICATION settings;
    std::memset(&settings, 0, sizeof settings);
    settings.Interface_id = MOCK_INTERFACE;
    return settings;
}

// A unit data answer with the device name, the serial number and the application version.
inline std::string UnitDataAnswer(const std::string& device, const std::string& serial,
                                  const std::string& version) {
    return "07.MAKER" + kFs + device + kFs + serial + kFs + "RAM" + kFs + "FLASH" + kFs + "DIG" + kFs +
           "SEC" + kFs + "OS" + kFs + version + kFs + "EFTL" + kFs + "EFTP" + kFs + "75" + kFs + "DCHG";
}

}  // namespace message_test
