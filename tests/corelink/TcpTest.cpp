#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackPeer.h"
#include "SignalStorm.h"
#include "TraceCapture.h"
#include "platform/WaitForFd.h"
#include "tcp/TCP_IP.h"
#include "tcp/TcpHelpers.h"
#include "tcp/TcpSocket.h"
#include "trace.h"

namespace {

using zem_test_support::LoopbackPeer;
using zem_test_support::RefusingPort;
using zem_test_support::SignalStorm;
using zem_test_support::StalledListener;
using zem_test_support::TraceCapture;
using Clock = std::chrono::steady_clock;

const char kClosedText[] = "Cannot read from socket, it was probably closed by other side";
const char kCannotConnect[] = "Cannot connect to any of resolved addresses";

// The error values the device reports, as family, code, failed and message.
struct Expected {
    const char* id;
    int code;
    bool failed;
    std::string message;
};
const Expected kSuccess{"Error", 0, false, ""};
const Expected kBadParameter{"CorelinkError", 7, true, ""};
const Expected kNotConnected{"CorelinkError", 4, true, ""};
const Expected kTimeout{"CorelinkError", 5, true, ""};
const Expected kCorelinkFail{"CorelinkError", 1, true, ""};
Expected fail(std::string message) {
    return {"Error", 1, true, std::move(message)};
}

void expectError(const ErrorCode& e, const Expected& want) {
    EXPECT_STREQ(e.get_id(), want.id);
    EXPECT_EQ(e.code(), want.code);
    EXPECT_EQ(e.isSucceeded(), !want.failed);
    EXPECT_EQ(e.get_range(), std::string(want.id) == "Error" ? 0 : 100);
    EXPECT_EQ(e.message(), want.message);
}

long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class TcpTest : public ::testing::Test {
  protected:
    void clearTrace() { trace.clear(); }
    // Trace lines that start with the given text.
    std::vector<std::string> traced(const std::string& prefix) const { return trace.starting(prefix); }

    TraceCapture trace;

    // A device connected to the peer, with the peer's side accepted.
    std::unique_ptr<Device::TCP_IP> connected(LoopbackPeer& peer) {
        ErrorCode e;
        auto device =
            std::make_unique<Device::TCP_IP>(Device::TCP_IP_Config(peer.address().c_str(), peer.port()), e);
        device->connect(3000, e);
        expectError(e, kSuccess);
        EXPECT_TRUE(peer.accept());
        return device;
    }

    // Probes (no buffer, size 0, time-out 0) until the answer is no longer a time-out.
    static unsigned long probeUntilAnswer(Corelink& device, ErrorCode& e) {
        const auto start = Clock::now();
        unsigned long n = 0;
        do {
            n = device.read(nullptr, 0, 0, e);
            if (!(e == CorelinkErrorCode::Timeout)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (msSince(start) < 5000);
        return n;
    }

    static int noDelay(long fd) {
        int value = -1;
        socklen_t length = sizeof(value);
        getsockopt(static_cast<int>(fd), IPPROTO_TCP, TCP_NODELAY, &value, &length);
        return value;
    }
};

TEST_F(TcpTest, ConnectWriteAndReadThroughTheDevice) {
    LoopbackPeer peer;
    auto device = connected(peer);
    EXPECT_EQ(noDelay(device->_get_handle()), 1);
    // A child process the application starts does not inherit the link.
    EXPECT_TRUE(fcntl(static_cast<int>(device->_get_handle()), F_GETFD) & FD_CLOEXEC);

    ErrorCode e;
    EXPECT_EQ(device->write("hello", 5, 1000, e), 5u);
    expectError(e, kSuccess);
    EXPECT_EQ(peer.receive(5), "hello");

    // A read returns what one receive delivers, without waiting for the full size.
    ASSERT_TRUE(peer.send("0123456789"));
    char buffer[2048];
    EXPECT_EQ(device->read(buffer, sizeof(buffer), 3000, e), 10u);
    expectError(e, kSuccess);
    EXPECT_EQ(std::string(buffer, 10), "0123456789");

    EXPECT_EQ(device->get_ip_address(), "127.0.0.1");
    EXPECT_EQ(device->get_ip_address(), "127.0.0.1");
    EXPECT_TRUE(traced("Error").empty());
}

TEST_F(TcpTest, ReadWithoutDataTimesOut) {
    LoopbackPeer peer;
    auto device = connected(peer);
    char buffer[16];
    for (long timeout : {0L, 50L}) {
        SCOPED_TRACE(timeout);
        ErrorCode e;
        EXPECT_EQ(device->read(buffer, sizeof(buffer), timeout, e), 0u);
        expectError(e, kTimeout);
    }
}

// The link's readiness probe: a read with no buffer, size 0 and time-out 0.
TEST_F(TcpTest, BytesWaitingProbe) {
    LoopbackPeer peer;
    auto device = connected(peer);
    ErrorCode e;

    EXPECT_EQ(device->read(nullptr, 0, 0, e), 0u);
    expectError(e, kTimeout);

    ASSERT_TRUE(peer.send("1234567"));
    EXPECT_EQ(probeUntilAnswer(*device, e), 7u);
    expectError(e, kSuccess);
    // The probe consumed nothing.
    char buffer[16];
    EXPECT_EQ(device->read(buffer, sizeof(buffer), 1000, e), 7u);

    peer.close();
    EXPECT_EQ(probeUntilAnswer(*device, e), 0u);
    expectError(e, fail(kClosedText));
    EXPECT_TRUE(traced("Error").empty());
}

TEST_F(TcpTest, PeerClosingIsReportedByReads) {
    LoopbackPeer peer;
    auto device = connected(peer);
    // What the peer sent before closing is still delivered.
    ASSERT_TRUE(peer.send("last"));
    peer.close();
    char buffer[16];
    ErrorCode e;
    EXPECT_EQ(device->read(buffer, sizeof(buffer), 3000, e), 4u);
    for (int i = 0; i < 2; ++i) {  // the connection is kept, and keeps reporting the loss
        EXPECT_EQ(device->read(buffer, sizeof(buffer), 3000, e), 0u);
        expectError(e, fail(kClosedText));
    }
}

// A read receives what is waiting without a wait, even with time-out 0, and waits only when the
// socket is empty: for bytes that come later, or for the peer's close.
TEST_F(TcpTest, ReadsTakeWaitingBytesAtOnceAndWaitOnlyWhenEmpty) {
    LoopbackPeer peer;
    auto device = connected(peer);
    ErrorCode e;
    char buffer[16];

    ASSERT_TRUE(peer.send("abcdef"));
    ASSERT_EQ(probeUntilAnswer(*device, e), 6u);
    EXPECT_EQ(device->read(buffer, 2, 0, e), 2u);
    expectError(e, kSuccess);
    EXPECT_EQ(std::string(buffer, 2), "ab");
    EXPECT_EQ(device->read(buffer, sizeof(buffer), 0, e), 4u);
    expectError(e, kSuccess);
    EXPECT_EQ(std::string(buffer, 4), "cdef");
    EXPECT_EQ(device->read(buffer, sizeof(buffer), 0, e), 0u);
    expectError(e, kTimeout);

    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        peer.send("late");
    });
    EXPECT_EQ(device->read(buffer, sizeof(buffer), 10000, e), 4u);
    late.join();
    expectError(e, kSuccess);
    EXPECT_EQ(std::string(buffer, 4), "late");

    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        peer.close();
    });
    EXPECT_EQ(device->read(buffer, sizeof(buffer), 10000, e), 0u);
    closer.join();
    expectError(e, fail(kClosedText));
    EXPECT_TRUE(traced("Error").empty());
}

TEST_F(TcpTest, PeerResetIsReportedWithTheSystemText) {
    LoopbackPeer peer;
    auto device = connected(peer);
    peer.reset();
    char buffer[16];
    ErrorCode e;
    EXPECT_EQ(device->read(buffer, sizeof(buffer), 3000, e), 0u);
    expectError(e, fail("recv() failed: " + std::string(strerror(ECONNRESET))));
    EXPECT_EQ(traced("Error Function: recv, Error: " + std::to_string(ECONNRESET) + ", Message: ").size(),
              1u);
}

// The process has no SIGPIPE handler: a send that raised the signal would end the test binary.
// A peer that closed makes the connection fail with EPIPE once its reset comes back; a peer that
// reset at once makes it fail with ECONNRESET.
TEST_F(TcpTest, WriteToAGonePeerFailsAndClosesTheConnection) {
    for (bool abortive : {false, true}) {
        SCOPED_TRACE(abortive ? "peer reset" : "peer closed");
        clearTrace();
        LoopbackPeer peer;
        auto device = connected(peer);
        if (abortive)
            peer.reset();
        else
            peer.close();
        ErrorCode e;
        const std::string chunk(1024, 'x');
        const auto start = Clock::now();
        while (device->write(chunk.data(), chunk.size(), 1000, e) > 0 && msSince(start) < 5000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        expectError(e, kCorelinkFail);
        EXPECT_EQ(traced("Error Function: send, Error: ").size(), 1u);

        EXPECT_EQ(device->write("x", 1, 1000, e), 0u);
        expectError(e, kNotConnected);
        char buffer[4];
        EXPECT_EQ(device->read(buffer, sizeof(buffer), 0, e), 0u);
        expectError(e, kNotConnected);
    }
}

TEST_F(TcpTest, BadParametersAndUnconnectedDevice) {
    LoopbackPeer peer;
    ErrorCode e;
    Device::TCP_IP idle(Device::TCP_IP_Config("127.0.0.1", peer.port()), e);
    auto device = connected(peer);
    char buffer[8];

    struct Case {
        const char* name;
        Corelink* device;
        bool isRead;
        void* buffer;
        unsigned long size;
        Expected want;
    };
    const Case cases[] = {
        {"read, buffer with size 0", device.get(), true, buffer, 0, kBadParameter},
        {"read, no buffer with size 5", device.get(), true, nullptr, 5, kBadParameter},
        {"read, size above 2^31-1", device.get(), true, buffer, 0x80000000UL, kBadParameter},
        {"write, no buffer", device.get(), false, nullptr, 5, kBadParameter},
        {"write, size above 2^31-1", device.get(), false, buffer, 0x80000000UL, kBadParameter},
        {"read before connect", &idle, true, buffer, sizeof(buffer), kNotConnected},
        {"probe before connect", &idle, true, nullptr, 0, kNotConnected},
        {"write before connect", &idle, false, buffer, sizeof(buffer), kNotConnected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        e.assign(CorelinkErrorCode::Pending);
        const unsigned long n =
            c.isRead ? c.device->read(c.buffer, c.size, 100, e) : c.device->write(c.buffer, c.size, 100, e);
        EXPECT_EQ(n, 0u);
        expectError(e, c.want);
    }
    // A write of no bytes is allowed.
    EXPECT_EQ(device->write(buffer, 0, 100, e), 0u);
    expectError(e, kSuccess);
}

TEST_F(TcpTest, LargeWriteMayBePartialAndTheRestFollows) {
    LoopbackPeer peer;
    auto device = connected(peer);
    std::string data(4 * 1024 * 1024, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);

    std::string received;
    std::thread reader([&] { received = peer.receive(data.size(), 20000); });
    size_t written = 0;
    int calls = 0;
    ErrorCode e;
    while (written < data.size()) {
        const unsigned long n = device->write(data.data() + written, data.size() - written, 5000, e);
        ASSERT_TRUE(e.isSucceeded()) << e.toString();
        written += n;
        ++calls;
    }
    reader.join();
    EXPECT_EQ(received.size(), data.size());
    EXPECT_TRUE(received == data);
    EXPECT_GE(calls, 1);
}

// A signal handled without SA_RESTART interrupts the waits again and again: reads, writes and
// connects still end as they would without it (data read, time-out after the time-out).
TEST_F(TcpTest, SignalsDoNotFailOrShortenWaits) {
    LoopbackPeer peer;
    auto device = connected(peer);
    const long before = SignalStorm::handled();
    char buffer[16];
    ErrorCode e;

    auto start = Clock::now();
    {
        SignalStorm storm;
        EXPECT_EQ(device->read(buffer, sizeof(buffer), 200, e), 0u);
    }
    expectError(e, kTimeout);
    EXPECT_GE(msSince(start), 199);

    std::thread sender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        peer.send("late");
    });
    unsigned long n = 0;
    {
        SignalStorm storm;
        n = device->read(buffer, sizeof(buffer), 10000, e);
    }
    sender.join();
    EXPECT_EQ(n, 4u);
    expectError(e, kSuccess);

    // Writes that wait for room while the peer drains slowly.
    const std::string data(2 * 1024 * 1024, 'w');
    std::string received;
    std::thread reader([&] { received = peer.receive(data.size(), 20000); });
    size_t written = 0;
    {
        SignalStorm storm;
        while (written < data.size()) {
            written += device->write(data.data() + written, data.size() - written, 10000, e);
            if (!e.isSucceeded()) break;
        }
    }
    reader.join();
    expectError(e, kSuccess);
    EXPECT_EQ(received.size(), data.size());
    EXPECT_GT(SignalStorm::handled(), before);
    EXPECT_TRUE(traced("Error").empty());

    StalledListener stalled;
    if (!stalled.stalls()) return;
    Device::TCP_IP late(Device::TCP_IP_Config("127.0.0.1", stalled.port()), e);
    start = Clock::now();
    {
        SignalStorm storm;
        late.connect(200, e);
    }
    expectError(e, kTimeout);
    EXPECT_GE(msSince(start), 199);
}

// Time-outs at either end of the range: a huge one is "effectively forever", one far below zero
// polls; neither overflows a deadline.
TEST_F(TcpTest, ExtremeTimeOuts) {
    LoopbackPeer peer;
    ErrorCode e;
    Device::TCP_IP device(Device::TCP_IP_Config(peer.address().c_str(), peer.port()), e);
    device.connect(LONG_MAX, e);
    expectError(e, kSuccess);
    ASSERT_TRUE(peer.accept());

    char buffer[8];
    for (long timeout : {LONG_MIN, -1L}) {
        SCOPED_TRACE(timeout);
        EXPECT_EQ(device.read(buffer, sizeof(buffer), timeout, e), 0u);
        expectError(e, kTimeout);
    }
    EXPECT_EQ(device.write("huge", 4, LONG_MAX, e), 4u);
    EXPECT_EQ(device.write("tiny", 4, LONG_MIN, e), 4u);
    EXPECT_EQ(peer.receive(8), "hugetiny");
    std::thread sender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        peer.send("x");
    });
    EXPECT_EQ(device.read(buffer, sizeof(buffer), LONG_MAX, e), 1u);
    sender.join();
    expectError(e, kSuccess);
}

// A refused connect is a refusal whatever the time-out: it ends at once, the trace names the
// refusal (not a connect still in progress), and nothing reads as a time-out.
TEST_F(TcpTest, RefusedConnectIsReportedAsARefusal) {
    RefusingPort refusing;
    const std::string refusedLine = "Error Function: connect, Error: " + std::to_string(ECONNREFUSED) +
                                    ", Message: " + std::strerror(ECONNREFUSED);
    for (long timeout : {0L, -5L, 1000L, 20000L}) {
        SCOPED_TRACE(timeout);
        clearTrace();
        TcpSockets::TcpSocket socket("127.0.0.1", refusing.port());
        const auto start = Clock::now();
        const ErrorCode e = socket.Connect(timeout);
        EXPECT_LT(msSince(start), 10000) << "waited for the time-out";
        expectError(e, fail(kCannotConnect));
        EXPECT_EQ(socket.State(), TcpSockets::TcpSocket::Unconnected);
        EXPECT_FALSE(socket.IsValid());
        EXPECT_EQ(traced("Error Function: connect, Error: "), std::vector<std::string>{refusedLine});
        for (const std::string& line : traced(""))
            EXPECT_EQ(line.find("Operation now in progress"), std::string::npos) << line;
    }

    // The device reports the same, and stays without a descriptor.
    ErrorCode e;
    Device::TCP_IP device(Device::TCP_IP_Config(refusing.address().c_str(), refusing.port()), e);
    device.connect(20000, e);
    expectError(e, fail(kCannotConnect));
    EXPECT_EQ(device._get_handle(), -1);
}

TEST_F(TcpTest, ConnectTimesOutOnAPeerThatNeverCompletesTheHandshake) {
    StalledListener stalled;
    if (!stalled.stalls()) GTEST_SKIP() << "this kernel completes handshakes beyond the accept queue";
    ErrorCode e;
    Device::TCP_IP device(Device::TCP_IP_Config("127.0.0.1", stalled.port()), e);
    const auto start = Clock::now();
    device.connect(300, e);
    const long long took = msSince(start);
    expectError(e, kTimeout);
    EXPECT_GE(took, 290);
    EXPECT_LT(took, 10000);
    EXPECT_EQ(device._get_handle(), -1);
}

TEST_F(TcpTest, HostNamesAreResolved) {
    LoopbackPeer peer;
    ErrorCode e;
    Device::TCP_IP device(Device::TCP_IP_Config("localhost", peer.port()), e);
    device.connect(3000, e);
    expectError(e, kSuccess);
    ASSERT_TRUE(peer.accept());
    EXPECT_EQ(device.get_ip_address(), "127.0.0.1");
    EXPECT_TRUE(traced("Error").empty());
}

TEST_F(TcpTest, UnresolvableHostIsTracedAndEveryConnectFails) {
    ErrorCode e;
    Device::TCP_IP device(Device::TCP_IP_Config("no-such-host.invalid", 12000), e);
    expectError(e, kSuccess);  // construction reports nothing
    EXPECT_EQ(traced("Error Function: getaddrinfo, Error: ").size(), 1u);

    device.connect(1000, e);
    expectError(e, kTimeout);
    device.connect(0, e);
    expectError(e, fail(kCannotConnect));

    Device::TCP_IP noHost(Device::TCP_IP_Config(nullptr, 12000), e);
    noHost.connect(0, e);
    expectError(e, fail(kCannotConnect));
}

TEST_F(TcpTest, DisconnectThenConnectAgain) {
    LoopbackPeer peer;
    ErrorCode e;
    TcpSockets::TcpSocket socket("127.0.0.1", peer.port());
    e = socket.Connect(3000);
    expectError(e, kSuccess);
    ASSERT_TRUE(peer.accept());
    char buffer[8];
    ASSERT_TRUE(peer.send("first"));
    EXPECT_EQ(socket.Read(buffer, sizeof(buffer), 300, e), 5u);
    ASSERT_TRUE(peer.send("unread"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    EXPECT_EQ(socket.get_ip_address(), "127.0.0.1");

    socket.DisconnectFromHost();
    EXPECT_EQ(socket.State(), TcpSockets::TcpSocket::Unconnected);
    EXPECT_EQ(socket.get_ip_address(), "127.0.0.1");  // kept from the first call
    EXPECT_TRUE(peer.waitForClientClose());
    socket.Read(buffer, sizeof(buffer), 0, e);
    expectError(e, kNotConnected);
    socket.Write("x", 1, 0, e);
    expectError(e, kNotConnected);

    e = socket.Connect(3000);
    expectError(e, kSuccess);
    EXPECT_EQ(socket.State(), TcpSockets::TcpSocket::Connected);
    ASSERT_TRUE(peer.accept());
    EXPECT_EQ(socket.Write("again", 5, 1000, e), 5u);
    EXPECT_EQ(peer.receive(5), "again");
    // The first connection's read set a receive time-out there; a read on the new one still
    // times out, where one without a limit would end only with the peer's close.
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        peer.close();
    });
    EXPECT_EQ(socket.Read(buffer, sizeof(buffer), 300, e), 0u);
    expectError(e, kTimeout);
    closer.join();
}

TEST_F(TcpTest, DeviceOverAnAcceptedDescriptor) {
    LoopbackPeer peer;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(peer.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_TRUE(peer.accept());
    // The application's own settings on the descriptor do not cut the device's reads short.
    ASSERT_EQ(fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK), 0);
    const timeval oneMs{0, 1000};
    ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &oneMs, sizeof(oneMs)), 0);

    ErrorCode e;
    Device::TCP_IP device(Device::TCP_IP_HandleConfig(fd), e);
    EXPECT_EQ(device._get_handle(), fd);

    // Already connected: connect leaves the error value as passed and TCP_NODELAY as it was.
    e.assign(CorelinkErrorCode::Pending);
    device.connect(1000, e);
    EXPECT_EQ(e.code(), CorelinkErrorCode::Pending);
    EXPECT_EQ(noDelay(fd), 0);

    std::thread sender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        peer.send("ping");
    });
    char buffer[8];
    EXPECT_EQ(device.read(buffer, sizeof(buffer), 3000, e), 4u);
    sender.join();
    expectError(e, kSuccess);
    EXPECT_EQ(device.write("pong", 4, 1000, e), 4u);
    EXPECT_EQ(peer.receive(4), "pong");

    // Once disconnected it has no address to connect to again.
    device.disconnect(0, e);
    EXPECT_TRUE(peer.waitForClientClose());
    device.connect(1000, e);
    expectError(e, kTimeout);
}

TEST_F(TcpTest, PeerAddressText) {
    // Not a connected internet socket.
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_EQ(TcpHelpers::get_ip_address(pair[0]), "");
    close(pair[0]);
    close(pair[1]);
    EXPECT_EQ(TcpHelpers::get_ip_address(-1), "");

    // An IPv4 peer reached through an IPv6 socket reads as dotted decimal.
    LoopbackPeer peer;
    const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) GTEST_SKIP() << "no IPv6 sockets";
    sockaddr_in6 mapped{};
    mapped.sin6_family = AF_INET6;
    mapped.sin6_port = htons(static_cast<uint16_t>(peer.port()));
    ASSERT_EQ(inet_pton(AF_INET6, "::ffff:127.0.0.1", &mapped.sin6_addr), 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&mapped), sizeof(mapped)) != 0) {
        close(fd);
        GTEST_SKIP() << "no IPv4-mapped connects";
    }
    EXPECT_EQ(TcpHelpers::get_ip_address(fd), "127.0.0.1");
    close(fd);
}

// The one-step connect walks the address list and reports when none is left.
TEST_F(TcpTest, OneStepConnect) {
    LoopbackPeer peer;
    ErrorCode e;
    TcpSockets::TcpSocket socket("127.0.0.1", peer.port());
    EXPECT_EQ(socket.ProcessConnect(e), 2);
    expectError(e, kSuccess);
    EXPECT_EQ(socket.State(), TcpSockets::TcpSocket::Connecting);
    long remaining = 3000;
    bool writable = false;
    ASSERT_TRUE(WaitForFd(socket.GetWriteHandle(), nullptr, &writable, nullptr, &remaining));
    EXPECT_TRUE(writable);
    EXPECT_FALSE(socket.IsFailed());
    socket.SetConnected();
    EXPECT_TRUE(socket.IsOpen());
    ASSERT_TRUE(peer.accept());
    EXPECT_EQ(socket.ProcessWrite("abc", 3, e), 3);
    EXPECT_EQ(peer.receive(3), "abc");
    ASSERT_TRUE(peer.send("z"));
    remaining = 3000;
    ASSERT_TRUE(WaitForFd(socket.GetReadHandle(), Consts::WaitReadable, &remaining));
    EXPECT_TRUE(socket.IsBytesAvailableForRead());
    EXPECT_EQ(socket.BytesAvailable(), 1u);

    // A refused address shows as a pending error; the next step has no address left.
    RefusingPort refusing;
    TcpSockets::TcpSocket refused("127.0.0.1", refusing.port());
    EXPECT_EQ(refused.ProcessConnect(e), 2);
    remaining = 3000;
    ASSERT_TRUE(WaitForFd(refused.GetWriteHandle(), Consts::WaitWritable, &remaining));
    EXPECT_TRUE(refused.IsFailed());
    EXPECT_EQ(refused.ProcessConnect(e), 1);
    expectError(e, fail(kCannotConnect));
    EXPECT_EQ(refused.State(), TcpSockets::TcpSocket::Unconnected);
    char buffer[4];
    EXPECT_EQ(refused.ProcessRead(buffer, sizeof(buffer), e), -1);
    expectError(e, fail("Socket is not connected"));
    EXPECT_EQ(refused.ProcessWrite("x", 1, e), -1);
    expectError(e, fail("Socket is not connected"));
}

}  // namespace
