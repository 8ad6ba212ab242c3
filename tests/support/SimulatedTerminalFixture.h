// The fixture of tests through the C interface against a terminal simulator: instance 0 of the SDK
// over TCP to a simulator on a loopback address of the test file's own, with short waits. The SDK
// is shut down around every test.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "LogCapture.h"
#include "TerminalSimulator.h"
#include "ZEM_SDK.h"
#include "ZEM_SDK_Attributes.h"
#include "ZEM_SDK_Results.h"

namespace zem_test_support {

class SimulatedTerminalFixture : public LogFixture {
  protected:
    struct Setup {
        const char* address;            // 127.0.0.N of the test file: the simulator listens there
        const char* waitAckMs = "500";  // ATTR_WAIT_ACK_TIMEOUT
        // The message callback with instance id, registered before the link connects (null: none).
        ZEM_SDK_MessageCallBackWithInstanceId callback = nullptr;
        void* callbackData = nullptr;
        bool connect = true;  // false: each test connects with ConnectToTerminal
    };

    explicit SimulatedTerminalFixture(Setup setup) : m_setup(setup) {}

    // Starts the simulator and hands it to PrepareTerminal, initialises the SDK with the ACK wait
    // and the time-outs {1000, 1000, 3000} ms, registers the callback and connects.
    void SetUp() override {
        LogFixture::SetUp();
        ZEM_SDK_Shutdown();
        m_sim = std::make_unique<TerminalSimulator>(TerminalSimulator::Tcp{m_setup.address, 0});
        PrepareTerminal(*m_sim);
        ASSERT_EQ(ZEM_SDK_Initialize(), RESULT_SUCCESS);
        const std::string waitAck = m_setup.waitAckMs;
        ASSERT_EQ(ZEM_SDK_SetAttributeFor(0, ATTR_WAIT_ACK_TIMEOUT, waitAck.data(), static_cast<int>(waitAck.size())),
                  0);
        ASSERT_EQ(ZEM_SDK_SetCommTimeouts({1000, 1000, 3000}), 0);
        if (m_setup.callback != nullptr) {
            ASSERT_EQ(ZEM_SDK_SetMessageCallBackWithInstanceId(0, m_setup.callback, m_setup.callbackData),
                      RESULT_SUCCESS);
        }
        if (m_setup.connect) ConnectToTerminal();
    }
    void TearDown() override {
        ZEM_SDK_Shutdown();
        m_sim.reset();
        LogFixture::TearDown();
    }

    // What the simulator must do from its first connection on (a terminal side it plays, rules).
    virtual void PrepareTerminal(TerminalSimulator&) {}

    // Connects instance 0 to the simulator: the link is ready at once (no connected handler) and
    // the simulator has taken it.
    void ConnectToTerminal() {
        ASSERT_EQ(ZEM_SDK_Connect(TerminalSettings()), RESULT_SUCCESS);
        ASSERT_EQ(ZEM_SDK_GetConnectionStatus(), STATUS_READY);
        ASSERT_TRUE(m_sim->waitForConnections(1));
    }
    // Connection settings of the simulator's TCP listener.
    TAG_SETTINGS_COMMUNICATION TerminalSettings() const {
        TAG_SETTINGS_COMMUNICATION settings{};
        settings.Interface_id = TCP_IP_INTERFACE;
        std::snprintf(settings.IP_Address, sizeof settings.IP_Address, "%s", m_sim->address().c_str());
        std::snprintf(settings.Port_Num, sizeof settings.Port_Num, "%u", static_cast<unsigned>(m_sim->port()));
        return settings;
    }

    std::unique_ptr<TerminalSimulator> m_sim;

  private:
    const Setup m_setup;
};

}  // namespace zem_test_support
