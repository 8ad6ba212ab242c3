#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FrameCodec.h"
#include "LogCapture.h"
#include "OpenDescriptors.h"
#include "packet/PacketManager.h"

using zem_test_support::encodeCorruptFrame;
using zem_test_support::encodeFrame;

namespace {

using namespace std::chrono_literals;

bool AnyLineHas(const std::string& text) {
    for (const std::string& line : LogCapture::Lines()) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

class UdpDiscoveryTest : public LogFixture {};

// A packet layer whose host interface list is given by the test.
class HostPacketManager : public PacketManager {
  public:
    struct Interface {
        std::string name;
        std::string address;  // dotted IPv4, or "" for an entry without IPv4 address
    };

    HostPacketManager() : PacketManager(nullptr, 0) {}
    void SetInterfaces(std::vector<Interface> interfaces) {
        m_interfaces = std::move(interfaces);
        m_fail = false;
    }
    void FailListing() { m_fail = true; }

  protected:
    InterfaceList ListHostInterfaces() override {
        if (m_fail) return InterfaceList(nullptr, [](ifaddrs*) {});
        const size_t n = m_interfaces.size();
        m_entries.assign(n, ifaddrs{});
        m_addresses.assign(n, sockaddr_in{});
        for (size_t i = 0; i < n; ++i) {
            ifaddrs& entry = m_entries[i];
            entry.ifa_name = m_interfaces[i].name.data();
            entry.ifa_next = i + 1 < n ? &m_entries[i + 1] : nullptr;
            if (!m_interfaces[i].address.empty()) {
                m_addresses[i].sin_family = AF_INET;
                inet_pton(AF_INET, m_interfaces[i].address.c_str(), &m_addresses[i].sin_addr);
                entry.ifa_addr = reinterpret_cast<sockaddr*>(&m_addresses[i]);
            }
        }
        return InterfaceList(n > 0 ? m_entries.data() : nullptr, [](ifaddrs*) {});
    }

  private:
    std::vector<Interface> m_interfaces;
    std::vector<ifaddrs> m_entries;
    std::vector<sockaddr_in> m_addresses;
    bool m_fail = false;
};

TEST_F(UdpDiscoveryTest, HostAddressesAndBindAddress) {
    HostPacketManager host;
    host.SetInterfaces({{"lo", "127.0.0.1"},
                        {"pdp_ip0", "10.9.9.9"},
                        {"en0", ""},
                        {"en0", "192.168.1.5"},
                        {"en1", "0.0.0.0"},
                        {"wlan0", "10.1.1.1"},
                        {"eth1", "10.2.2.2"},
                        {"eth0", "10.0.0.7"},
                        {"enp3s0", "10.3.3.3"}});
    EXPECT_EQ(host.GetHostIPAddresses(), (std::vector<std::string>{"192.168.1.5", "10.0.0.7", "10.3.3.3"}));

    const std::pair<const char*, const char*> binds[] = {
        {"ANY", "0.0.0.0"},       {"FIRST_AVAILABLE", "192.168.1.5"},
        {"10.0.0.7", "10.0.0.7"}, {"10.3.3.3", "10.3.3.3"},
        {"10.1.2.3", "0.0.0.0"},  {"10.9.9.9", "0.0.0.0"},
        {"127.0.0.1", "0.0.0.0"}, {"", "0.0.0.0"},
        {"any", "0.0.0.0"},       {" 10.0.0.7", "0.0.0.0"},
    };
    for (const auto& [setting, expected] : binds)
        EXPECT_EQ(host.IpConfigToIpInet(setting), expected) << setting;
}

TEST_F(UdpDiscoveryTest, NoUsableHostAddress) {
    HostPacketManager host;
    host.SetInterfaces({{"lo0", "127.0.0.1"}, {"pdp_ip0", "10.9.9.9"}});
    EXPECT_EQ(host.IpConfigToIpInet("FIRST_AVAILABLE"), "0.0.0.0");
    EXPECT_TRUE(AnyLineHas("Failed to get host address for UDP service"));

    LogCapture::Clear();
    host.FailListing();
    EXPECT_TRUE(host.GetHostIPAddresses().empty());
    EXPECT_TRUE(AnyLineHas("No host interfaces detected by getifaddrs()"));
    EXPECT_EQ(host.IpConfigToIpInet("ANY"), "0.0.0.0");
}

// Sends datagrams from a loopback address.
class UdpSender {
  public:
    explicit UdpSender(const char* address) : m_fd(socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, address, &local.sin_addr);
        EXPECT_EQ(bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    }
    ~UdpSender() { close(m_fd); }
    void SendTo(const char* address, int port, const std::string& data) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, address, &to.sin_addr);
        EXPECT_EQ(sendto(m_fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(data.size()));
    }

  private:
    int m_fd;
};

// A UDP port that is free on `address` right now.
int FreeUdpPort(const char* address) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, address, &local.sin_addr);
    bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    socklen_t length = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    close(fd);
    return ntohs(local.sin_port);
}

// The listener binds 127.0.0.2, which the fake interface list names as this host's address;
// datagrams from 127.0.0.1 count as another host's.
class UdpListenerTest : public LogFixture {
  protected:
    void SetUp() override {
        LogFixture::SetUp();
        host.SetInterfaces({{"eth0", "127.0.0.2"}});
        port = FreeUdpPort("127.0.0.2");
        ASSERT_EQ(host.CreateUdpListenerSocket("127.0.0.2", port), 0);
        EXPECT_TRUE(AnyLineHas("UDP listener socket created for 127.0.0.2:" + std::to_string(port)));
    }
    void TearDown() override {
        host.CloseUdpListenerSocket();
        LogFixture::TearDown();
    }

    HostPacketManager host;
    int port = 0;
};

TEST_F(UdpListenerTest, ReceivesTheFramedPayload) {
    UdpSender terminal("127.0.0.1");
    terminal.SendTo("127.0.0.2", port,
                    encodeFrame("58.SN1\x1c"
                                "AA:BB\x1c"
                                "10.0.0.9"));
    char buf[127] = {};
    std::memset(buf, 'z', sizeof buf);
    const int n = host.ReceiveUdpMsg(buf, 126);
    ASSERT_EQ(n, 21);
    EXPECT_EQ(std::string(buf, n),
              "58.SN1\x1c"
              "AA:BB\x1c"
              "10.0.0.9");
    EXPECT_EQ(buf[n], '\0');
}

TEST_F(UdpListenerTest, DropsOwnAndMalformedDatagrams) {
    CLogTrace::SetDefaultLogLevel(LOG_LEVEL_DEBUG);
    UdpSender self("127.0.0.2");
    UdpSender terminal("127.0.0.1");
    self.SendTo("127.0.0.2", port, encodeFrame("58.0"));
    const std::string malformed[] = {
        "\x02\x03",                                 // 2 bytes
        "",                                         // empty datagram
        encodeFrame(""),                            // no payload
        "58.1\x03" + std::string(1, '\x03' ^ 'X'),  // no STX
        encodeCorruptFrame("58.2"),                 // LRC mismatch
        "\x02"
        "58\x03"
        "3\x03" +
            std::string(1, '\x00'),          // ETX inside
        encodeFrame(std::string(200, 'L')),  // longer than the buffer
    };
    for (const std::string& datagram : malformed) terminal.SendTo("127.0.0.2", port, datagram);
    terminal.SendTo("127.0.0.2", port, encodeFrame("58.OK"));

    char buf[127] = {};
    const int n = host.ReceiveUdpMsg(buf, 126);
    ASSERT_EQ(n, 5);
    EXPECT_STREQ(buf, "58.OK");
    EXPECT_TRUE(AnyLineHas("Self Broadcast package received"));
}

TEST_F(UdpListenerTest, CloseWakesABlockedReceive) {
    auto receive = std::async(std::launch::async, [&] {
        char buf[127];
        return host.ReceiveUdpMsg(buf, 126);
    });
    std::this_thread::sleep_for(50ms);  // most likely blocked in the receive by now; either way it ends
    auto close = std::async(std::launch::async, [&] { host.CloseUdpListenerSocket(); });
    if (receive.wait_for(10s) != std::future_status::ready) {
        ADD_FAILURE() << "the receive did not end on close";
        UdpSender("127.0.0.1").SendTo("127.0.0.2", port, encodeFrame("58.X"));
    }
    close.get();
    EXPECT_EQ(receive.get(), -1);
    char buf[16];
    EXPECT_EQ(host.ReceiveUdpMsg(buf, sizeof buf), -1);  // closed stays closed
}

TEST_F(UdpListenerTest, RecreatingReplacesTheListener) {
    const int second = FreeUdpPort("127.0.0.2");
    ASSERT_EQ(host.CreateUdpListenerSocket("127.0.0.2", second), 0);
    UdpSender terminal("127.0.0.1");
    terminal.SendTo("127.0.0.2", second, encodeFrame("58.2"));
    char buf[32];
    EXPECT_EQ(host.ReceiveUdpMsg(buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "58.2");
}

TEST_F(UdpDiscoveryTest, TheDiscoveryListenerIsClosedOnExec) {
    // Both discovery sockets come from one helper; the listener stays open to be looked at.
    HostPacketManager host;
    host.SetInterfaces({{"eth0", "127.0.0.2"}});
    const std::set<int> before = zem_test_support::OpenDescriptors();
    ASSERT_EQ(host.CreateUdpListenerSocket("127.0.0.2", FreeUdpPort("127.0.0.2")), 0);
    const std::set<int> added =
        zem_test_support::DescriptorsAdded(before, zem_test_support::OpenDescriptors());
    ASSERT_EQ(added.size(), 1u);
    const int listener = *added.begin();
    EXPECT_EQ(zem_test_support::DescriptorTarget(listener).rfind("socket:", 0), 0u);
    EXPECT_TRUE(zem_test_support::ClosedOnExec(listener));
    host.CloseUdpListenerSocket();
}

TEST_F(UdpDiscoveryTest, ListenerBindFailure) {
    HostPacketManager host;
    host.SetInterfaces({{"eth0", "192.0.2.77"}});  // listed, but not an address of this machine
    EXPECT_EQ(host.CreateUdpListenerSocket("192.0.2.77", FreeUdpPort("127.0.0.1")), -1);
    EXPECT_TRUE(AnyLineHas("CreateUDPListeningSocket:Failed to bind socket with 192.0.2.77:"));
    char buf[16];
    EXPECT_EQ(host.ReceiveUdpMsg(buf, sizeof buf), -1);
}

// Runs `body` on a thread of its own inside a new network namespace with a veth pair (this side
// named as given) and a default route through it, so that a limited broadcast stays inside.
// Skips when the namespace cannot be made (no privilege, no `ip`).
bool RunInPrivateNetwork(const char* interfaceName, const std::function<void()>& body, std::string& why) {
    bool ran = false;
    std::thread worker([&] {
        if (unshare(CLONE_NEWNET) != 0) {
            why = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
            return;
        }
        const std::string setup = std::string("ip link set lo up && ip link add ") + interfaceName +
                                  " type veth peer name zpeer0 && ip addr add 10.77.0.1/24 dev " +
                                  interfaceName + " && ip link set " + interfaceName +
                                  " up && ip link set zpeer0 up && " + "ip route add default dev " +
                                  interfaceName + " >/dev/null 2>&1";
        if (std::system(setup.c_str()) != 0) {
            why = "could not set up the namespace's interfaces with ip";
            return;
        }
        ran = true;
        body();
    });
    worker.join();
    return ran;
}

TEST_F(UdpDiscoveryTest, BroadcastStaysInsideAPrivateNetwork) {
    std::string why;
    const bool ran = RunInPrivateNetwork(
        "zbc0",
        [&] {
            const int port = FreeUdpPort("0.0.0.0");
            // The terminal side: any address, the broadcast port.
            int terminal = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_port = htons(static_cast<uint16_t>(port));
            ASSERT_EQ(bind(terminal, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);

            PacketManager sdk(nullptr, 0);
            EXPECT_EQ(sdk.SendBroadcastToPort(port, "58.0", 4), 0);
            char buf[64];
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t n = recvfrom(terminal, buf, sizeof buf, MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&from), &fromLength);
            EXPECT_EQ(std::string(buf, n > 0 ? n : 0), encodeFrame("58.0"));
            EXPECT_EQ(ntohs(from.sin_port), port + 1);  // sent from the listener's port
            close(terminal);

            std::string tooLong(9000, 'A');
            EXPECT_EQ(sdk.SendBroadcastToPort(port, tooLong.data(), static_cast<int>(tooLong.size())), -1);
            EXPECT_TRUE(AnyLineHas("Failed to sent broadcast message"));
        },
        why);
    if (!ran) GTEST_SKIP() << why;
}

TEST_F(UdpDiscoveryTest, OwnBroadcastIsNotReportedByTheListener) {
    std::string why;
    const bool ran = RunInPrivateNetwork(
        "eth0",
        [&] {
            CLogTrace::SetDefaultLogLevel(LOG_LEVEL_DEBUG);
            const int port = FreeUdpPort("0.0.0.0");
            PacketManager sdk(nullptr, 0);
            ASSERT_EQ(sdk.CreateUdpListenerSocket("ANY", port), 0);
            // The broadcast reaches the host's own listener from 10.77.0.1 (eth0): dropped. An answer
            // from another address is taken.
            EXPECT_EQ(sdk.SendBroadcastToPort(port, "58.0", 4), 0);
            UdpSender("127.0.0.1").SendTo("127.0.0.1", port, encodeFrame("58.ANSWER"));
            char buf[127] = {};
            EXPECT_EQ(sdk.ReceiveUdpMsg(buf, 126), 9);
            EXPECT_STREQ(buf, "58.ANSWER");
            EXPECT_TRUE(AnyLineHas("Self Broadcast package received"));
            sdk.CloseUdpListenerSocket();
        },
        why);
    if (!ran) GTEST_SKIP() << why;
}

}  // namespace
