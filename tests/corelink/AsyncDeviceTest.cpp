// The delegate forms of the TCP/IP, serial and TLS devices: connect, read, write and disconnect
// completing through their delegates against loopback peers and a pseudo-terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "CompletionLog.h"
#include "LoopbackPeer.h"
#include "PtyPair.h"
#include "TestPki.h"
#include "TlsPeer.h"
#include "proactor/Proactor.h"
#include "serial/Serial.h"
#include "ssl/SslSocketDevice.h"
#include "tcp/TCP_IP.h"

namespace {

using zem_test_support::CompletionLog;
using zem_test_support::LoopbackPeer;
using zem_test_support::PtyPair;
using zem_test_support::RefusingPort;
using zem_test_support::TestPki;
using zem_test_support::TlsPeer;

// The value the Proactor reports when a task is withdrawn or its device fails.
void expectGenericFailure(const CompletionLog::Entry& entry) {
    EXPECT_FALSE(entry.succeeded);
    EXPECT_EQ(entry.id, "Error");
    EXPECT_EQ(entry.code, 1);
    EXPECT_EQ(entry.message, "");
    EXPECT_EQ(entry.count, 0u);
}

void expectCorelink(const ErrorCode& e, CorelinkErrorCode::Type type) {
    EXPECT_TRUE(e == type) << e.get_id() << " " << e.toString() << " " << e.message();
}

// The log is a fixture member while the devices are locals of the test bodies, so it outlives
// them: a delegate that fires while a device is being destroyed still has a log to write to.
class AsyncDeviceTest : public ::testing::Test {
  protected:
    // Runs once the test body's devices are gone and before the log is destroyed. Keep that order,
    // so that nothing the Proactor still holds can complete into a log that no longer exists.
    void TearDown() override { Proactor::Proactor::CleanUp(); }
    CompletionLog log;
};

// Checks every device answers the same way before anything is queued.
void expectRefusedRequests(Corelink& connected, Corelink& unconnected, CompletionLog& log) {
    char buffer[8];
    ErrorCode e;
    connected.read(buffer, sizeof buffer, ReadDelegate(), e);
    expectCorelink(e, CorelinkErrorCode::BadParameter);
    // A real buffer with size 0 is refused, unlike a null buffer with size 0, which asks for the
    // number of bytes waiting.
    connected.read(buffer, 0, log.read("size 0"), e);
    expectCorelink(e, CorelinkErrorCode::BadParameter);
    connected.write(nullptr, 4, log.completion("no data"), e);
    expectCorelink(e, CorelinkErrorCode::BadParameter);
    connected.write("x", 1, CompletionDelegate(), e);
    expectCorelink(e, CorelinkErrorCode::BadParameter);
    unconnected.read(buffer, sizeof buffer, log.read("unconnected"), e);
    expectCorelink(e, CorelinkErrorCode::NotConnected);
    unconnected.write("x", 1, log.completion("unconnected"), e);
    expectCorelink(e, CorelinkErrorCode::NotConnected);
    // A refusal is reported through the error argument alone and the delegate is not called. The
    // check counts every entry, so callers must pass a log that is still empty.
    EXPECT_EQ(log.size(), 0u);
}

// Each step waits for the log's total to grow by one and then reads the entry at that index, so
// the order of the steps fixes the indexes: connect 0, write 1, read 2, waiting bytes 3,
// disconnect 4.
TEST_F(AsyncDeviceTest, TcpIpConnectReadWriteAndDisconnectThroughDelegates) {
    LoopbackPeer peer;
    ErrorCode e;
    Device::TCP_IP device(Device::TCP_IP_Config(peer.address().c_str(), peer.port()), e);
    device.connect(log.completion("connect"), e);
    ASSERT_TRUE(log.waitFor(1));
    EXPECT_TRUE(log.entries()[0].succeeded) << log.entries()[0].message;
    // A TCP listener completes the connection in its backlog, so the connect delegate can report
    // success before the peer accepts. Accepting is still needed before the peer can receive or
    // send.
    ASSERT_TRUE(peer.accept());

    device.write("request", 7, log.completion("write"), e);
    EXPECT_TRUE(e.isSucceeded());
    ASSERT_TRUE(log.waitFor(2));
    EXPECT_TRUE(log.entries()[1].succeeded);
    EXPECT_EQ(peer.receive(7), "request");

    char answer[64];
    // Queued before the peer sends, so the completion has to come from data arriving later. It
    // comes with the six bytes of the answer and does not wait for all 64 to fill.
    device.read(answer, sizeof answer, log.read("read"), e);
    ASSERT_TRUE(peer.send("answer"));
    ASSERT_TRUE(log.waitFor(3));
    EXPECT_EQ(log.entries()[2].data, "answer");
    EXPECT_EQ(log.entries()[2].buffer, answer);

    // A null buffer asks for the bytes waiting, answered at once.
    ASSERT_TRUE(peer.send("12"));
    ASSERT_EQ(device.read(nullptr, 0, 5000, e), 2u);  // the synchronous probe waits for them
    device.read(nullptr, 0, log.read("waiting"), e);
    // No wait here: the query calls its delegate before read returns. The count is still 2 because
    // the synchronous probe took nothing off the connection.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log.entries()[3].count, 2u);
    EXPECT_EQ(log.entries()[3].buffer, nullptr);

    device.disconnect(log.completion("disconnect"), e);
    ASSERT_EQ(log.size(), 5u);  // at once
    EXPECT_TRUE(log.entries()[4].succeeded);
    EXPECT_TRUE(peer.waitForClientClose());
}

TEST_F(AsyncDeviceTest, TcpIpRefusesBadRequests) {
    LoopbackPeer peer;
    ErrorCode e;
    Device::TCP_IP connected(Device::TCP_IP_Config(peer.address().c_str(), peer.port()), e);
    connected.connect(5000, e);
    ASSERT_TRUE(e.isSucceeded());
    Device::TCP_IP unconnected(Device::TCP_IP_Config(peer.address().c_str(), peer.port()), e);
    expectRefusedRequests(connected, unconnected, log);
}

TEST_F(AsyncDeviceTest, TcpIpConnectToARefusingPortFailsThroughItsDelegate) {
    RefusingPort refusing;
    ErrorCode e;
    Device::TCP_IP device(Device::TCP_IP_Config(refusing.address().c_str(), refusing.port()), e);
    device.connect(log.completion("connect"), e);
    ASSERT_TRUE(log.waitFor(1));
    expectGenericFailure(log.entries()[0]);
    char buffer[4];
    device.read(buffer, sizeof buffer, 0, e);
    expectCorelink(e, CorelinkErrorCode::NotConnected);
}

// Queued reads end when the device disconnects (withdrawn: generic failure before disconnect
// returns) or when the peer closes the connection (the device's failure).
TEST_F(AsyncDeviceTest, TcpIpPendingReadsEndWithTheConnection) {
    LoopbackPeer peer;
    ErrorCode e;
    Device::TCP_IP device(Device::TCP_IP_Config(peer.address().c_str(), peer.port()), e);
    device.connect(5000, e);
    ASSERT_TRUE(peer.accept());
    char buffer[8];
    device.read(buffer, sizeof buffer, log.read("closed by peer"), e);
    // Closing only after the read is queued makes the close the event that completes it, with
    // nothing received by then.
    peer.close();
    ASSERT_TRUE(log.waitFor(1));
    expectGenericFailure(log.entries()[0]);

    // No disconnect comes first: after a failure reported by the device, the same object can
    // simply connect again.
    device.connect(5000, e);
    ASSERT_TRUE(e.isSucceeded());
    ASSERT_TRUE(peer.accept());
    device.read(buffer, sizeof buffer, log.read("withdrawn"), e);
    device.disconnect(0, e);
    ASSERT_EQ(log.size(), 2u);
    expectGenericFailure(log.entries()[1]);
}

class AsyncSerialTest : public AsyncDeviceTest {
  protected:
    Device::SerialConfig config() const { return Device::SerialConfig(pty.slavePath().c_str()); }
    PtyPair pty;
};

TEST_F(AsyncSerialTest, SerialConnectReadWriteAndDisconnectThroughDelegates) {
    ASSERT_TRUE(pty.ok());
    ErrorCode e;
    Device::Serial device(config(), e);
    device.connect(log.completion("connect"), e);
    ASSERT_EQ(log.size(), 1u);  // before connect returned, with the same value
    EXPECT_TRUE(log.entries()[0].succeeded);
    EXPECT_TRUE(e.isSucceeded());

    device.write("to line", 7, log.completion("write"), e);
    ASSERT_TRUE(log.waitFor(2));
    EXPECT_TRUE(log.entries()[1].succeeded);
    EXPECT_EQ(pty.readMaster(7, 5000), "to line");

    char buffer[32];
    device.read(buffer, sizeof buffer, log.read("read"), e);
    ASSERT_TRUE(pty.writeMaster("from line"));
    ASSERT_TRUE(log.waitFor(3));
    EXPECT_EQ(log.entries()[2].data, "from line");

    device.disconnect(log.completion("disconnect"), e);
    ASSERT_EQ(log.size(), 4u);
    EXPECT_TRUE(log.entries()[3].succeeded);
    // The id "Error" does not by itself mean failure: the delegate has just received success,
    // while the generic failure carries this id as well.
    EXPECT_STREQ(e.get_id(), "Error");
}

TEST_F(AsyncSerialTest, SerialRefusesBadRequestsAndReportsWaitingBytes) {
    ASSERT_TRUE(pty.ok());
    ErrorCode e;
    Device::Serial connected(config(), e);
    connected.connect(0, e);
    ASSERT_TRUE(e.isSucceeded());
    Device::Serial unconnected(config(), e);
    expectRefusedRequests(connected, unconnected, log);

    // The line passes bytes on a moment after the far end wrote them: ask until all four are there.
    ASSERT_TRUE(pty.writeMaster("four"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Each turn adds one entry, so the newest is at the back. Counts may go 0, 3, 4 for instance,
    // since the query takes no bytes. The deadline keeps the loop from running for good if bytes
    // go missing, and the check after it then fails.
    do {
        // With a null buffer the size is not a limit: 99 is merely handed back in the entry, and
        // the count tells how many bytes wait.
        connected.read(nullptr, 99, log.read("waiting"), e);
        ASSERT_EQ(log.size() >= 1, true);
        EXPECT_EQ(log.entries().back().size, 99u);
    } while (log.entries().back().count < 4 && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(log.entries().back().count, 4u);
}

// Withdrawal is tested before the unplugging, because closing the master end is final for this
// pseudo-terminal and the device could not connect to it again.
TEST_F(AsyncSerialTest, SerialPendingReadsEndWithTheLine) {
    ASSERT_TRUE(pty.ok());
    ErrorCode e;
    Device::Serial device(config(), e);
    device.connect(0, e);
    char buffer[8];
    device.read(buffer, sizeof buffer, log.read("withdrawn"), e);
    device.disconnect(0, e);
    ASSERT_EQ(log.size(), 1u);
    expectGenericFailure(log.entries()[0]);

    device.connect(0, e);
    ASSERT_TRUE(e.isSucceeded());
    device.read(buffer, sizeof buffer, log.read("unplugged"), e);
    pty.closeMaster();
    ASSERT_TRUE(log.waitFor(2));
    expectGenericFailure(log.entries()[1]);
    device.read(buffer, sizeof buffer, 0, e);
    expectCorelink(e, CorelinkErrorCode::NotConnected);  // the failure closed the port
}

class AsyncTlsTest : public AsyncDeviceTest {
  protected:
    void SetUp() override {
        if (!TestPki::Get().ok()) GTEST_SKIP() << TestPki::Get().why();
    }
    static Device::SSL_Config clientConfig(int port) {
        Device::SSL_Config config;
        config.caFile = TestPki::Get().caCertificate;
        config.hostName = "localhost";
        config.port = port;
        return config;
    }
    // Connects the device while the peer accepts on this thread.
    static void connect(Corelink& device, TlsPeer& peer) {
        ErrorCode e;
        // The handshake needs both sides at work at once, so connect blocks in its own thread
        // while accept runs here. Joining before e is read makes the client thread's write to it
        // visible and keeps the two from racing.
        std::thread client([&] { device.connect(5000, e); });
        EXPECT_TRUE(peer.accept());
        client.join();
        // A fatal assertion only leaves this helper, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop their own test as well.
        ASSERT_TRUE(e.isSucceeded()) << e.message();
    }
};

TEST_F(AsyncTlsTest, TlsReadAndWriteThroughDelegates) {
    TlsPeer peer({TestPki::Get().server.certificate, TestPki::Get().server.key, {}});
    ErrorCode e;
    Device::SslSocket device(clientConfig(peer.port()), e);
    ASSERT_NO_FATAL_FAILURE(connect(device, peer));

    device.write("over tls", 8, log.completion("write"), e);
    ASSERT_TRUE(log.waitFor(1));
    EXPECT_TRUE(log.entries()[0].succeeded);
    EXPECT_EQ(peer.receive(8), "over tls");

    // Two reads of two bytes queued before one record of six arrives: the second finds its bytes
    // held inside the connection, with nothing left on the descriptor.
    char first[2], second[2];
    device.read(first, sizeof first, log.read("first"), e);
    device.read(second, sizeof second, log.read("second"), e);
    ASSERT_TRUE(peer.send("abcdef"));
    // Three entries in all: the write and the two reads. Reads are served in the order queued, so
    // "abcdef" splits into "ab" and "cd" and leaves "ef" held.
    ASSERT_TRUE(log.waitFor(3));
    EXPECT_EQ(log.entries()[1].data, "ab");
    EXPECT_EQ(log.entries()[2].data, "cd");

    // What is still held is reported at once for a null buffer, with CorelinkError Success.
    device.read(nullptr, 0, log.read("held"), e);
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log.entries()[3].count, 2u);
    EXPECT_EQ(log.entries()[3].id, "CorelinkError");
    EXPECT_TRUE(log.entries()[3].succeeded);

    char rest[8];
    // Nothing new is sent for this read: it must complete from the held "ef", because waiting for
    // the descriptor to become readable would never end.
    device.read(rest, sizeof rest, log.read("rest"), e);
    ASSERT_TRUE(log.waitFor(5));
    EXPECT_EQ(log.entries()[4].data, "ef");

    device.read(rest, sizeof rest, log.read("withdrawn"), e);
    device.disconnect(0, e);
    ASSERT_EQ(log.size(), 6u);
    expectGenericFailure(log.entries()[5]);
}

// The TLS device's delegate forms of connect and disconnect run the synchronous ones on the
// caller's thread and then call the delegate.
TEST_F(AsyncTlsTest, TlsConnectAndDisconnectThroughDelegates) {
    TlsPeer peer({TestPki::Get().server.certificate, TestPki::Get().server.key, {}});
    ErrorCode e;
    Device::SslSocket device(clientConfig(peer.port()), e);
    // Connect blocks on the handshake even in its delegate form, so it needs a thread of its own
    // while the peer accepts here. After the join the entry must already be there, without a wait.
    std::thread client([&] { device.connect(log.completion("connect"), e); });
    EXPECT_TRUE(peer.accept());
    client.join();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log.entries()[0].succeeded) << log.entries()[0].message;
    device.disconnect(log.completion("disconnect"), e);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log.entries()[1].thread, std::this_thread::get_id());
    char buffer[4];
    device.read(buffer, sizeof buffer, log.read("after"), e);
    expectCorelink(e, CorelinkErrorCode::NotConnected);
}

TEST_F(AsyncTlsTest, TlsRefusesBadRequestsAndFailsWhenThePeerCloses) {
    TlsPeer peer({TestPki::Get().server.certificate, TestPki::Get().server.key, {}});
    ErrorCode e;
    Device::SslSocket device(clientConfig(peer.port()), e);
    ASSERT_NO_FATAL_FAILURE(connect(device, peer));
    Device::SslSocket unconnected(clientConfig(peer.port()), e);
    // The log is still empty here, as this check needs: the helper connected through the form
    // without a delegate.
    expectRefusedRequests(device, unconnected, log);

    char buffer[8];
    device.read(buffer, sizeof buffer, log.read("closed"), e);
    peer.closeNotify();
    ASSERT_TRUE(log.waitFor(1));
    expectGenericFailure(log.entries()[0]);
    device.write("x", 1, 1000, e);
    expectCorelink(e, CorelinkErrorCode::NotConnected);  // the failure disconnected the device
}

}  // namespace
