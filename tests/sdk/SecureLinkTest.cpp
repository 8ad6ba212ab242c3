// The TLS link (interface 5) and the USB HID link (interface 2).
//
// TLS runs end to end through the C interface against the terminal simulator behind a TLS bridge
// built on the link library's own server and client devices, with a test certificate authority:
// as a client to a host and port or over a descriptor the application opened, and as the server
// side of a connection the application accepted. USB HID runs over a fake hidapi.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link/CommInterface.h"
#include "FakeHidApi.h"
#include "FrameCodec.h"
#include "LogCapture.h"
#include "LoopbackPeer.h"
#include "packet/PacketManager.h"
#include "TcpPair.h"
#include "TerminalSimulator.h"
#include "TestPki.h"
#include "TlsBridge.h"
#include "ZEM_SDK.h"
#include "instance/ZEM_SDK_Interface.h"
#include "trace.h"
#include "usb/USBHIDDevice.h"

namespace {

using namespace std::chrono_literals;
using zem_test_support::FakeHidApi;
using zem_test_support::LoopbackPeer;
using zem_test_support::TcpPair;
using zem_test_support::TerminalSimulator;
using zem_test_support::TestPki;
using zem_test_support::TlsBridge;

constexpr auto kSoon = 10s;

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = kSoon) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

int CountLogged(const std::string& text) {
    const std::vector<std::string> lines = LogCapture::Lines();
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(text) != std::string::npos;
    }));
}

bool Logged(const std::string& text) {
    return CountLogged(text) > 0;
}

int SetAttribute(int instance, int attr, const std::string& value) {
    return ZEM_SDK_SetAttributeFor(instance, attr, value.data(), static_cast<int>(value.size()));
}

std::string TakeParam(int instance, int paramId) {
    std::vector<char> buffer(8400);
    int len = static_cast<int>(buffer.size());
    if (ZEM_SDK_GetParamFor(instance, paramId, buffer.data(), &len) != RESULT_SUCCESS) return "<none>";
    return std::string(buffer.data(), static_cast<std::size_t>(len));
}

// A Unit Data answer with its ten mandatory fields, "F1" to "F10".
std::string UnitDataAnswer() {
    std::string answer = "07.";
    for (int i = 1; i <= 10; ++i) answer += "F" + std::to_string(i) + "\x1c";
    return answer;
}

TAG_SETTINGS_COMMUNICATION TlsSettings(const std::string& address, int port, int descriptor = 0) {
    TAG_SETTINGS_COMMUNICATION settings{};
    settings.Interface_id = SSL_TCP_IP_INTERFACE;
    std::snprintf(settings.IP_Address, sizeof settings.IP_Address, "%s", address.c_str());
    std::snprintf(settings.Port_Num, sizeof settings.Port_Num, "%d", port);
    settings.Socket_Descriptor = descriptor;
    return settings;
}

// Connected and disconnected notifications of one instance.
struct Notifications {
    std::atomic<int> connected{0};
    std::atomic<int> disconnected{0};

    static void OnConnected(unsigned, void* self) { ++static_cast<Notifications*>(self)->connected; }
    static void OnDisconnected(unsigned, void* self) { ++static_cast<Notifications*>(self)->disconnected; }
    void RegisterFor(int instance) {
        ASSERT_EQ(ZEM_SDK_SetNotifyZemConnectedFor(instance, &OnConnected, this), RESULT_SUCCESS);
        ASSERT_EQ(ZEM_SDK_SetNotifyZemDisconnectedFor(instance, &OnDisconnected, this), RESULT_SUCCESS);
    }
};

// ---- TLS through the C interface -----------------------------------------------------------------

// Instance 0 and a terminal simulator that answers Unit Data; the SDK is shut down around every test.
class TlsConnectionTest : public LogFixture {
  protected:
    void SetUp() override {
        LogFixture::SetUp();
        if (!pki().ok()) GTEST_SKIP() << pki().why();
        ZEM_SDK_Shutdown();
        m_sim = std::make_unique<TerminalSimulator>(TerminalSimulator::Tcp{"127.0.0.1", 0});
        m_sim->answer("07.", {UnitDataAnswer()});
        ASSERT_EQ(ZEM_SDK_Initialize(), RESULT_SUCCESS);
        // Link-library lines into the captured log as well.
        ZEM_SDK_SetLogCallBack(&LogCapture::Sink);
        LogCapture::Clear();
    }
    void TearDown() override {
        ZEM_SDK_Shutdown();
        m_sim.reset();
        Trace::Init(static_cast<Trace::Level>(0), TraceSink(&default_trace_callback), "\t");
        LogFixture::TearDown();
    }

    static const TestPki& pki() { return TestPki::Get(); }
    // A TLS server in front of the simulator with the given pair (and client CA).
    std::unique_ptr<TlsBridge> Bridge(const TestPki::Pair& pair, const std::string& clientCa = {}) {
        return std::make_unique<TlsBridge>(TlsBridge::Tls{pair.certificate, pair.key, clientCa, {}},
                                           m_sim->address(), m_sim->port());
    }
    // The exchange that shows a working link: Unit Data answered and parsed.
    void ExpectUnitData(int instance = 0) {
        EXPECT_EQ(ZEM_SDK_ProcessMessageFor(instance, M07_UNIT_DATA), RESULT_SUCCESS);
        EXPECT_EQ(TakeParam(instance, P07_RES_MANUFACTURE), "F1");
    }

    std::unique_ptr<TerminalSimulator> m_sim;
    // Outlives the instances, whose shut-down joins the notification threads.
    Notifications m_events;
};

TEST_F(TlsConnectionTest, UnitDataAndThePingOverTlsAndALostLinkNotifiedOnce) {
    auto bridge = Bridge(pki().server);
    ASSERT_EQ(SetAttribute(0, ATTR_SSL_ROOT_CERTIFICATE_FILE, pki().caCertificate), RESULT_SUCCESS);
    m_events.RegisterFor(0);

    ASSERT_EQ(ZEM_SDK_Connect(TlsSettings("127.0.0.1", bridge->port())), RESULT_SUCCESS);
    EXPECT_TRUE(Logged("SslTcpIpInterface: Root certificate file '" + pki().caCertificate + "'"));
    EXPECT_TRUE(Logged("SslTcpIpInterface: Connecting (SSL) to host=127.0.0.1:" +
                       std::to_string(bridge->port()) + " with timeout 5000 msec"));
    EXPECT_TRUE(Logged("SslTcpIpInterface: Wait response (receive) timeout is 5000 msec."));
    EXPECT_TRUE(Logged("SslTcpIpInterface: Connecting as client ..."));
    EXPECT_TRUE(Logged("SslTcpIpInterface: Connected"));
    // The TLS connect writes neither of the base's own lines.
    EXPECT_FALSE(Logged("CommInterfaceBase: Connecting ..."));
    EXPECT_FALSE(Logged("CommInterfaceBase: Connect"));

    // The ping goes through TLS and the terminal's ACK comes back the same way.
    ASSERT_TRUE(WaitFor([&] { return m_events.connected.load() == 1; }));
    EXPECT_EQ(ZEM_SDK_GetConnectionStatus(), STATUS_READY);
    EXPECT_EQ(m_sim->record().frames.at(0), "DELTERIX");
    ExpectUnitData();
    EXPECT_EQ(bridge->record().handshakes, 1);

    // The terminal goes away: the bridge ends its TLS side, three failing probes give the link up.
    m_sim->dropLink();
    ASSERT_TRUE(WaitFor([&] { return m_events.disconnected.load() == 1; }));
    EXPECT_EQ(ZEM_SDK_GetConnectionStatus(), STATUS_DISCONNECTED);
    EXPECT_TRUE(Logged("CommInterfaceBase: Event OnDisconnect with error: Fail"));
    // The notification starts inside the internal disconnect, and until that has ended another
    // disconnect rightly answers busy; once it has, the caller's disconnect succeeds.
    EXPECT_TRUE(WaitFor([] { return ZEM_SDK_Disconnect() == RESULT_SUCCESS; }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(m_events.disconnected.load(), 1);
}

TEST_F(TlsConnectionTest, OnlyAChainToTheConfiguredRootForTheConfiguredNameIsAccepted) {
    struct Case {
        const char* what;
        const TestPki::Pair* serverPair;
        bool rootSet;
        const char* hostName;         // ATTR_HOST_NAME, or null
        bool clientCertificateAsked;  // by the terminal
        bool clientPairSet;
        int expected;
    };
    const TestPki& p = pki();
    const Case cases[] = {
        {"verified by address", &p.server, true, nullptr, false, false, RESULT_SUCCESS},
        {"verified by host name", &p.server, true, "localhost", false, false, RESULT_SUCCESS},
        {"certificate for another host", &p.otherName, true, nullptr, false, false, RESULT_ERROR},
        {"self-signed", &p.selfSigned, true, nullptr, false, false, RESULT_ERROR},
        {"no root configured: nothing is trusted", &p.server, false, nullptr, false, false, RESULT_ERROR},
        {"client certificate asked and shown", &p.server, true, nullptr, true, true, RESULT_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZEM_SDK_Shutdown();
        ASSERT_EQ(ZEM_SDK_Initialize(), RESULT_SUCCESS);
        auto bridge = Bridge(*c.serverPair, c.clientCertificateAsked ? p.caCertificate : std::string());
        if (c.rootSet) {
            ASSERT_EQ(SetAttribute(0, ATTR_SSL_ROOT_CERTIFICATE_FILE, p.caCertificate), RESULT_SUCCESS);
        }
        if (c.hostName) {
            ASSERT_EQ(SetAttribute(0, ATTR_HOST_NAME, c.hostName), RESULT_SUCCESS);
        }
        if (c.clientPairSet) {
            ASSERT_EQ(SetAttribute(0, ATTR_SSL_LOCAL_CERTIFICATE_FILE, p.client.certificate), RESULT_SUCCESS);
            ASSERT_EQ(SetAttribute(0, ATTR_SSL_PRIVATE_KEY_FILE, p.client.key), RESULT_SUCCESS);
        }
        LogCapture::Clear();
        // The host name attribute, where set, replaces the address as target and as expected name.
        EXPECT_EQ(ZEM_SDK_Connect(TlsSettings("127.0.0.1", bridge->port())), c.expected);
        if (c.expected == RESULT_SUCCESS) {
            ExpectUnitData();
        } else {
            EXPECT_EQ(ZEM_SDK_GetConnectionStatus(), STATUS_DISCONNECTED);
            EXPECT_TRUE(Logged("Connection failed: Corelink error:Fail ZEM_SDK error:RESULT_ERROR"));
        }
        EXPECT_EQ(Logged("No root certificate file set"), !c.rootSet);
        EXPECT_EQ(ZEM_SDK_Disconnect(), RESULT_SUCCESS);
    }
}

TEST_F(TlsConnectionTest, ATerminalThatAsksForAClientCertificateRefusesALinkWithoutOne) {
    // Over TLS 1.3 the client's handshake is complete before the terminal has checked the client's
    // certificate: the connect succeeds, and the terminal's refusal comes as a lost link.
    auto bridge = Bridge(pki().server, pki().caCertificate);
    ASSERT_EQ(SetAttribute(0, ATTR_SSL_ROOT_CERTIFICATE_FILE, pki().caCertificate), RESULT_SUCCESS);
    m_events.RegisterFor(0);
    EXPECT_EQ(ZEM_SDK_Connect(TlsSettings("127.0.0.1", bridge->port())), RESULT_SUCCESS);
    ASSERT_TRUE(bridge->waitUntil([](const TlsBridge::Record& r) { return r.refused == 1; }));
    EXPECT_EQ(bridge->record().handshakes, 0);
    EXPECT_TRUE(WaitFor([&] { return m_events.disconnected.load() == 1; }));
    EXPECT_EQ(ZEM_SDK_GetConnectionStatus(), STATUS_DISCONNECTED);
    EXPECT_EQ(m_events.connected.load(), 0) << "the ping never got through";
    EXPECT_TRUE(m_sim->record().frames.empty());
    ZEM_SDK_Disconnect();
}

TEST_F(TlsConnectionTest, OverAnOpenDescriptorThePeerMustProveTheNameTheSettingsGive) {
    struct Case {
        const char* what;
        const char* address;   // IP_Address
        const char* hostName;  // ATTR_HOST_NAME, or null
        int expected;
        bool chainOnly;  // no name to verify: warned
    };
    const Case cases[] = {
        {"the address the certificate carries", "127.0.0.1", nullptr, RESULT_SUCCESS, false},
        {"the host name the certificate carries", "", "localhost", RESULT_SUCCESS, false},
        {"a name the certificate does not carry", "127.0.0.1", "other.example", RESULT_ERROR, false},
        {"no name at all: the chain alone", "", nullptr, RESULT_SUCCESS, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZEM_SDK_Shutdown();
        ASSERT_EQ(ZEM_SDK_Initialize(), RESULT_SUCCESS);
        ASSERT_EQ(SetAttribute(0, ATTR_SSL_ROOT_CERTIFICATE_FILE, pki().caCertificate), RESULT_SUCCESS);
        if (c.hostName) {
            ASSERT_EQ(SetAttribute(0, ATTR_HOST_NAME, c.hostName), RESULT_SUCCESS);
        }
        TcpPair pair;
        TlsBridge bridge(TlsBridge::Side::Server, {pki().server.certificate, pki().server.key, {}, {}},
                         pair.releaseAccepted(), m_sim->address(), m_sim->port());
        LogCapture::Clear();

        // The port is not read: nothing listens there.
        EXPECT_EQ(ZEM_SDK_Connect(TlsSettings(c.address, 1, pair.client())), c.expected);
        EXPECT_TRUE(Logged("SslTcpIpInterface: Connecting to SSL Socket Descriptor " +
                           std::to_string(pair.client())));
        EXPECT_EQ(Logged("No peer name configured"), c.chainOnly);
        // Set on the descriptor before the device is made.
        int noDelay = 0;
        socklen_t length = sizeof noDelay;
        ASSERT_EQ(getsockopt(pair.client(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
        EXPECT_EQ(noDelay, 1);
        EXPECT_NE(fcntl(pair.client(), F_GETFL) & O_NONBLOCK, 0);
        if (c.expected == RESULT_SUCCESS) ExpectUnitData();
        EXPECT_EQ(ZEM_SDK_Disconnect(), RESULT_SUCCESS);
        // The descriptor stays the application's: still open after the disconnect.
        EXPECT_NE(fcntl(pair.client(), F_GETFD), -1);
    }
}

TEST_F(TlsConnectionTest, ServerModeServesTheConnectionTheApplicationAcceptedOnce) {
    ASSERT_EQ(SetAttribute(0, ATTR_SSL_SERVER_MODE, "Y"), RESULT_SUCCESS);
    ASSERT_EQ(SetAttribute(0, ATTR_SSL_LOCAL_CERTIFICATE_FILE, pki().server.certificate), RESULT_SUCCESS);
    ASSERT_EQ(SetAttribute(0, ATTR_SSL_PRIVATE_KEY_FILE, pki().server.key), RESULT_SUCCESS);
    m_events.RegisterFor(0);
    // The terminal is the TLS client on the other end of the accepted connection.
    TcpPair pair;
    TlsBridge terminal(TlsBridge::Side::Client, {{}, {}, pki().caCertificate, "localhost"},
                       pair.releaseClient(), m_sim->address(), m_sim->port());
    const int accepted = pair.releaseAccepted();  // the link takes it over

    // The port is not read, and nothing listens.
    ASSERT_EQ(ZEM_SDK_Connect(TlsSettings("127.0.0.1", 1, accepted)), RESULT_SUCCESS);
    EXPECT_TRUE(Logged("SslTcpIpInterface: Local certificate '" + pki().server.certificate + "'."));
    EXPECT_TRUE(Logged("SslTcpIpInterface: Private key '" + pki().server.key + "'."));
    EXPECT_TRUE(Logged("SslTcpIpInterface: Connecting to SSL Socket Descriptor " + std::to_string(accepted)));
    EXPECT_TRUE(Logged("SslTcpIpInterface: Connection as server ..."));
    ASSERT_TRUE(WaitFor([&] { return m_events.connected.load() == 1; }));
    ExpectUnitData();
    EXPECT_EQ(terminal.record().handshakes, 1);
    ASSERT_EQ(ZEM_SDK_Disconnect(), RESULT_SUCCESS);
    ASSERT_TRUE(terminal.waitUntil([](const TlsBridge::Record& r) { return r.ended == 1; }));

    // The link closed the descriptor; its number may now name another file, which a reconnect of
    // the same link must leave alone.
    int reused[2];
    ASSERT_EQ(pipe(reused), 0);
    EXPECT_EQ(ZEM_SDK_Reconnect(), RESULT_ERROR);
    EXPECT_TRUE(Logged("No accepted connection to take over"));
    EXPECT_EQ(ZEM_SDK_GetConnectionStatus(), STATUS_DISCONNECTED);
    EXPECT_EQ(write(reused[1], "x", 1), 1);
    char byte = 0;
    EXPECT_EQ(read(reused[0], &byte, 1), 1);
    close(reused[0]);
    close(reused[1]);
    EXPECT_EQ(ZEM_SDK_Disconnect(), RESULT_SUCCESS);
}

TEST_F(TlsConnectionTest, ServerModeWithARootAsksTheTerminalForItsCertificate) {
    struct Case {
        const char* what;
        bool terminalShowsCertificate;
        int expected;
    };
    const Case cases[] = {
        {"terminal without a certificate", false, RESULT_ERROR},
        {"terminal with a certificate of the root", true, RESULT_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZEM_SDK_Shutdown();
        ASSERT_EQ(ZEM_SDK_Initialize(), RESULT_SUCCESS);
        ASSERT_EQ(SetAttribute(0, ATTR_SSL_SERVER_MODE, "y"), RESULT_SUCCESS);
        ASSERT_EQ(SetAttribute(0, ATTR_SSL_ROOT_CERTIFICATE_FILE, pki().caCertificate), RESULT_SUCCESS);
        ASSERT_EQ(SetAttribute(0, ATTR_SSL_LOCAL_CERTIFICATE_FILE, pki().server.certificate), RESULT_SUCCESS);
        ASSERT_EQ(SetAttribute(0, ATTR_SSL_PRIVATE_KEY_FILE, pki().server.key), RESULT_SUCCESS);
        TcpPair pair;
        TlsBridge::Tls terminalTls{{}, {}, pki().caCertificate, "localhost"};
        if (c.terminalShowsCertificate) {
            terminalTls.certificate = pki().client.certificate;
            terminalTls.key = pki().client.key;
        }
        TlsBridge terminal(TlsBridge::Side::Client, terminalTls, pair.releaseClient(), m_sim->address(),
                           m_sim->port());
        LogCapture::Clear();
        EXPECT_EQ(ZEM_SDK_Connect(TlsSettings("", 0, pair.releaseAccepted())), c.expected);
        if (c.expected == RESULT_SUCCESS) {
            ExpectUnitData();
        } else {
            EXPECT_TRUE(Logged("Accept failed: Corelink error:Fail ZEM_SDK error:RESULT_ERROR"));
            EXPECT_EQ(ZEM_SDK_GetConnectionStatus(), STATUS_DISCONNECTED);
        }
        EXPECT_EQ(ZEM_SDK_Disconnect(), RESULT_SUCCESS);
    }
}

TEST_F(TlsConnectionTest, ServerModeIsExactlyYOrSmallYAndNeverHandsOverPlainTcp) {
    // Without a certificate and key a server would serve the connection in the clear: refused
    // when the link is made, before anything touches the descriptor.
    struct Case {
        const char* what;
        std::string value;  // ATTR_SSL_SERVER_MODE; empty: unset
        bool serverMode;
    };
    const Case cases[] = {
        {"Y", "Y", true},      {"y", "y", true},      {"N", "N", false},
        {"YES", "YES", false}, {"blank", " ", false}, {"Y and a zero byte", std::string("Y\0", 2), false},
        {"unset", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZEM_SDK_Shutdown();
        ASSERT_EQ(ZEM_SDK_Initialize(), RESULT_SUCCESS);
        if (!c.value.empty()) {
            ASSERT_EQ(SetAttribute(0, ATTR_SSL_SERVER_MODE, c.value), RESULT_SUCCESS);
        }
        LogCapture::Clear();
        zem_test_support::RefusingPort refusing;
        EXPECT_EQ(ZEM_SDK_Connect(TlsSettings(refusing.address(), refusing.port())), RESULT_ERROR);
        EXPECT_EQ(Logged("TLS server mode needs a local certificate and a private key"), c.serverMode);
        EXPECT_EQ(Logged("SslTcpIpInterface: Failed to create SSL layer:Fail"), c.serverMode);
        EXPECT_EQ(Logged("SslTcpIpInterface: Initialization failed with error :Fail"), c.serverMode);
        EXPECT_EQ(Logged("SslTcpIpInterface: Connecting as client ..."), !c.serverMode);
        EXPECT_EQ(ZEM_SDK_Disconnect(), RESULT_SUCCESS);
    }
}

TEST_F(TlsConnectionTest, ALinkHeldByAnotherInstanceAnswersAlreadyConnected) {
    auto bridge = Bridge(pki().server);
    const TAG_SETTINGS_COMMUNICATION settings = TlsSettings("127.0.0.1", bridge->port());
    ASSERT_EQ(SetAttribute(0, ATTR_SSL_ROOT_CERTIFICATE_FILE, pki().caCertificate), RESULT_SUCCESS);
    ASSERT_EQ(ZEM_SDK_Connect(settings), RESULT_SUCCESS);
    const int second = ZEM_SDK_InitializeInstance("second");
    ASSERT_GT(second, 0);
    LogCapture::Clear();
    EXPECT_EQ(ZEM_SDK_ConnectFor(second, settings), RESULT_ERROR_ALREADY_CONNECTED);
    EXPECT_TRUE(Logged("SslTcpIpInterface: Device in use by other ZEMSDK instance"));
    EXPECT_EQ(ZEM_SDK_ShutdownInstance(second), RESULT_SUCCESS);
    EXPECT_EQ(ZEM_SDK_Disconnect(), RESULT_SUCCESS);
}

// ---- TLS adapter on its own ----------------------------------------------------------------------

// An id that names no registered instance: nothing is in use, nobody is told of a loss.
constexpr unsigned kLoneInstance = 4002;

class TlsLinkTest : public LogFixture {};

TEST_F(TlsLinkTest, AConnectWhileAnotherRunsAnswersAlreadyConnected) {
    if (!TestPki::Get().ok()) GTEST_SKIP() << TestPki::Get().why();
    // A peer that takes the TCP connection and never answers the handshake, until it resets.
    LoopbackPeer silent;
    LinkSettings settings(TlsSettings(silent.address(), silent.port()));
    settings.rootCertificateFile = TestPki::Get().caCertificate;
    std::unique_ptr<CommInterface> link(CommInterface::GetCommInterface(kLoneInstance, settings));
    ASSERT_TRUE(link);
    std::atomic<int> first{1};
    std::thread connecting([&] { first = link->Connect(5000); });
    ASSERT_TRUE(WaitFor([] { return Logged("SslTcpIpInterface: Connecting as client ..."); }));
    EXPECT_EQ(link->Connect(5000), RESULT_ERROR_ALREADY_CONNECTED);
    EXPECT_TRUE(Logged("SslTcpIpInterface: In connecting phase ...."));
    ASSERT_TRUE(silent.accept());
    silent.reset();
    connecting.join();
    EXPECT_EQ(first.load(), RESULT_ERROR);
    EXPECT_EQ(link->Status(), STATUS_DISCONNECTED);
}

// ---- USB HID -------------------------------------------------------------------------------------

TAG_SETTINGS_COMMUNICATION UsbSettings(uint16_t vendor, uint16_t product, int autoDetect = 0) {
    TAG_SETTINGS_COMMUNICATION settings{};
    settings.Interface_id = USB_HID_INTERFACE;
    settings.UsbAutoDetect = autoDetect;
    settings.USBVendorID = vendor;
    settings.USBDeviceID = product;
    return settings;
}

// Puts the process's auto-detection table back to empty, its initial state.
struct AutoDetectTable {
    explicit AutoDetectTable(std::vector<CorelinkCommInterface::USBHIDDevice::UsbId> ids) {
        CorelinkCommInterface::USBHIDDevice::SetAutoDetectTable(std::move(ids));
    }
    ~AutoDetectTable() { CorelinkCommInterface::USBHIDDevice::SetAutoDetectTable({}); }
};

// The payload bytes of a run of output reports, each checked for its id and length byte.
std::string PayloadOf(const std::vector<FakeHidApi::Report>& reports) {
    std::string bytes;
    for (const FakeHidApi::Report& report : reports) {
        EXPECT_EQ(report.size(), 32u);
        if (report.size() != 32) continue;
        EXPECT_EQ(report[0], 0x02);
        EXPECT_GE(report[1], 1);
        EXPECT_LE(report[1], 30);
        bytes.append(reinterpret_cast<const char*>(report.data()) + 2, std::min<std::size_t>(report[1], 30));
    }
    return bytes;
}

class UsbHidLinkTest : public LogFixture {
  protected:
    static constexpr const char* kPath = "/dev/hidraw3";
    static constexpr uint16_t kVendor = 0x0b00;
    static constexpr uint16_t kProduct = 0x0075;

    // An adapter over the fake, reporting to `events` (null: to nobody).
    std::unique_ptr<CommInterface> MakeLink(const TAG_SETTINGS_COMMUNICATION& record,
                                            unsigned instance = kLoneInstance, LinkEvents* events = nullptr) {
        LinkSettings settings(record);
        settings.hidApi = &m_hid;
        return std::unique_ptr<CommInterface>(CommInterface::GetCommInterface(instance, settings, events));
    }
    // Collects `count` bytes through the adapter.
    static std::string Receive(CommInterface& link, std::size_t count) {
        std::string bytes;
        char byte = 0;
        while (bytes.size() < count && link.ReceiveOneByte(byte, 2000) == 1) bytes.push_back(byte);
        return bytes;
    }

    FakeHidApi m_hid;
};

TEST_F(UsbHidLinkTest, ConnectsByIdsAndCarriesBytesInReports) {
    m_hid.attach("/dev/hidraw1", kVendor, 0x0001);
    m_hid.attach(kPath, kVendor, kProduct);
    auto link = MakeLink(UsbSettings(kVendor, kProduct));
    ASSERT_EQ(link->Connect(1000), RESULT_SUCCESS);
    EXPECT_TRUE(Logged("UsbHidInterface: Connecting to Device: Vendor_id=b00 Product_id=75 ..."));
    EXPECT_TRUE(Logged("UsbHidInterface: Wait response (receive) timeout is 0 msec."));
    EXPECT_EQ(m_hid.opened(), std::vector<std::string>{kPath});

    // A frame of 40 bytes leaves in two reports, 30 and 10 bytes.
    std::string frame = zem_test_support::encodeFrame("07." + std::string(34, 'u'));
    ASSERT_EQ(frame.size(), 40u);
    EXPECT_EQ(link->Send(frame.data(), static_cast<int>(frame.size()), 1000), 40);
    const std::vector<FakeHidApi::Report> sent = m_hid.written(kPath);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1][1], 10);
    EXPECT_EQ(PayloadOf(sent), frame);

    // Bytes come back in the order the reports came, whatever their split; a length byte beyond the
    // report gives its 30 payload bytes, and control bytes such as ETX and NUL pass unchanged.
    const std::string first(30, 'a');
    const std::string second = std::string("\x03\0\x02", 3) + std::string(27, 'b');
    m_hid.queueReport(kPath, FakeHidApi::InputReport(30, first));
    m_hid.queueReport(kPath, FakeHidApi::InputReport(200, second));
    m_hid.queueReport(kPath, FakeHidApi::InputReport(4, "tail"));
    EXPECT_EQ(Receive(*link, 64), first + second + "tail");
    char byte = 0;
    EXPECT_EQ(link->ReceiveOneByte(byte, 0), RESULT_ERROR_TIMEOUT);
    EXPECT_EQ(link->Disconnect(), RESULT_SUCCESS);
    EXPECT_EQ(m_hid.openHandles(), 0);
}

TEST_F(UsbHidLinkTest, AutoDetectFindsOnlyWhatItsTableNamesAndTheTableStartsEmpty) {
    m_hid.attach(kPath, kVendor, kProduct);
    ASSERT_TRUE(CorelinkCommInterface::USBHIDDevice::AutoDetectTable().empty());
    {
        // The ids of the settings are not used.
        auto link = MakeLink(UsbSettings(kVendor, kProduct, 1));
        EXPECT_EQ(link->Connect(1000), RESULT_ERROR);
        EXPECT_TRUE(Logged("UsbHidInterface: Auto detect ON. Search any Delterix device"));
        EXPECT_TRUE(Logged("Connection failed: Corelink error:Fail ZEM_SDK error:RESULT_ERROR"));
        EXPECT_TRUE(m_hid.opened().empty());
    }
    AutoDetectTable table({{kVendor, kProduct}});
    auto link = MakeLink(UsbSettings(0, 0, 1));
    EXPECT_EQ(link->Connect(1000), RESULT_SUCCESS);
    EXPECT_EQ(m_hid.opened(), std::vector<std::string>{kPath});
    EXPECT_EQ(link->Disconnect(), RESULT_SUCCESS);
}

// The adapter belongs to a registered instance (not its current link), whose packet layer and
// message layer it serves and whose disconnected notification it starts.
class OwnedUsbHidLinkTest : public UsbHidLinkTest {
  protected:
    void SetUp() override {
        UsbHidLinkTest::SetUp();
        m_id = ZEM_SDK_InitializeInstance("usb link");
        ASSERT_GE(m_id, 1);
        ZEMSDK::ZEM_SDK* owner = ZEMSDK::ZEM_SDK::ZemsdkCollection()->GetZemsdk(static_cast<unsigned>(m_id));
        ASSERT_NE(owner, nullptr);
        m_events.RegisterFor(m_id);
        m_hid.attach(kPath, kVendor, kProduct);
        m_packets = owner->GetPacketManager();
        m_link =
            MakeLink(UsbSettings(kVendor, kProduct), static_cast<unsigned>(m_id), owner->GetLinkEvents());
        m_packets->UpdateCommInterface(m_link.get());
    }
    void TearDown() override {
        if (m_packets) m_packets->UpdateCommInterface(nullptr);
        m_link.reset();
        if (m_id >= 1) ZEM_SDK_ShutdownInstance(m_id);
        UsbHidLinkTest::TearDown();
    }

    int m_id = -1;
    Notifications m_events;
    PacketManager* m_packets = nullptr;
    std::unique_ptr<CommInterface> m_link;
};

TEST_F(OwnedUsbHidLinkTest, UnsolicitedFramesReachTheMessageLayerAndAnUnplugIsALostLink) {
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        LogCapture::Clear();
        ASSERT_EQ(m_link->Connect(1000), RESULT_SUCCESS);
        m_link->SetConnectionReady();
        // The probe finds the frame's bytes; the message layer reads the frame and acknowledges it.
        const std::size_t before = m_hid.written(kPath).size();
        const std::string frame = zem_test_support::encodeFrame("99.unsolicited");
        m_hid.queueReport(kPath, FakeHidApi::InputReport(static_cast<unsigned char>(frame.size()), frame));
        ASSERT_TRUE(WaitFor([&] { return m_hid.written(kPath).size() > before; }));
        const std::vector<FakeHidApi::Report> sent = m_hid.written(kPath);
        EXPECT_EQ(PayloadOf({sent.begin() + static_cast<long>(before), sent.end()}),
                  std::string(1, zem_test_support::kAck));

        m_hid.unplug(kPath);
        ASSERT_TRUE(WaitFor([&] { return m_events.disconnected.load() == round; }));
        EXPECT_EQ(m_link->Status(), STATUS_DISCONNECTED);
        EXPECT_TRUE(Logged("Event OnDisconnect with error: NotConnected"));
        ASSERT_TRUE(WaitFor([] { return Logged("<-- PoolingThreadMethod"); }));
        // Plugged in again, the same link connects again.
        m_hid.attach(kPath, kVendor, kProduct);
    }
    EXPECT_EQ(m_link->Disconnect(), RESULT_SUCCESS);
    EXPECT_EQ(m_hid.openHandles(), 0);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(m_events.disconnected.load(), 2) << "one notification per loss";
}

TEST_F(UsbHidLinkTest, MakesALinkThroughTheCInterface) {
    // The process's hidapi and its empty auto-detection table: a search finds nothing on any
    // machine, so the connect fails where an interface without a link would answer -50.
    ZEM_SDK_Shutdown();
    ASSERT_EQ(ZEM_SDK_Initialize(), RESULT_SUCCESS);
    LogCapture::Clear();
    EXPECT_EQ(ZEM_SDK_Connect(UsbSettings(0x1234, 0x5678, 1)), RESULT_ERROR);
    EXPECT_TRUE(Logged("UsbHidInterface: Auto detect ON. Search any Delterix device"));
    EXPECT_EQ(ZEM_SDK_GetConnectionStatus(), STATUS_DISCONNECTED);
    ZEM_SDK_Shutdown();
}

}  // namespace
