// The server: accepts over a descriptor the test accepted itself (the SDK's way), and listening
// inside a network namespace of the test's own (a listener binds every address), with and without
// TLS; its asynchronous accept and destruction.
#include "server/Server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "CorelinkFactory.h"
#include "OpenSslCommand.h"
#include "PrivateNetwork.h"
#include "TcpPair.h"
#include "TestPki.h"
#include "ssl/SslSocket.h"
#include "ssl/SslSocketDevice.h"
#include "tcp/TCP_IP.h"
#include "trace.h"

namespace {

using zem_test_support::OpenSslCommand;
using zem_test_support::RunInPrivateNetwork;
using zem_test_support::TcpPair;
using zem_test_support::TestPki;
using Clock = std::chrono::steady_clock;

// Inside a private network any port is free.
constexpr int kPort = 12000;

// Tests that need certificates check ok() first and skip with the text of why(), so a machine that
// cannot make them shows a skipped test, not a failed one.
const TestPki& pki() {
    return TestPki::Get();
}

// rfind with start position 0 can match only at index 0, so the text is not searched any further.
// An empty prefix matches every text.
bool startsWith(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}

// socketFd stays 0 for a server that listens itself, as in ListenAndAcceptTls; otherwise it is an
// accepted descriptor. caFile is not set here, so a test that wants client certificates checked
// adds it.
ServerConfig tlsConfig(int socketFd = 0) {
    ServerConfig config;
    config.certificateFile = pki().server.certificate;
    config.privateKeyFile = pki().server.key;
    config.socketFd = socketFd;
    return config;
}

// The callers give one of two ways to the server: a port to connect to, with socketFd left at 0,
// or an already connected descriptor, with port 0.
Device::SSL_Config clientConfig(int port, int socketFd = 0) {
    Device::SSL_Config config;
    config.caFile = pki().caCertificate;
    config.hostName = "localhost";
    config.port = port;
    config.socketFd = socketFd;
    return config;
}

// Sends over a plain descriptor and reads back what arrives within five seconds.
bool sendAll(int fd, const std::string& text) {
    // MSG_NOSIGNAL turns a send to a closed peer into an error return; without it SIGPIPE could
    // end the test binary. A short send counts as failure and is not continued, which is enough
    // for the few bytes sent here.
    return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// A stream may deliver the text in pieces, so reads of up to 100 ms each are joined until count
// bytes are there or the deadline passes. The result can be longer than count, because each read
// asks for up to 64 bytes. Errors are not passed on: the caller sees them only as a text that is
// too short.
std::string readFrom(Corelink& device, size_t count) {
    std::string got;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (got.size() < count && Clock::now() < deadline) {
        char buffer[64];
        ErrorCode e;
        const unsigned long n = device.read(buffer, sizeof(buffer), 100, e);
        got.append(buffer, n);
    }
    return got;
}

// One accept of the server while the client device runs its handshake on a thread of its own;
// the accepted device, with the client's error value in *clientError.
std::unique_ptr<Corelink> acceptWhileConnecting(iServer& server, Corelink& client, ErrorCode& error,
                                                ErrorCode& clientError) {
    // Both ends of a TLS handshake wait for each other's messages, so connect and Accept cannot
    // follow one another on a single thread.
    std::thread handshake([&] { client.connect(5000, clientError); });
    std::unique_ptr<Corelink> device(server.Accept(5000, error));
    // The join must come before the return: the thread writes clientError and uses client by
    // reference, and the caller reads both as soon as this function is done.
    handshake.join();
    return device;
}

// The kernel completes a connection to a listening port by itself, so this returns before the
// server calls Accept. A test can therefore connect first and accept afterwards on the same
// thread. The caller closes the descriptor; -1 means there is none.
int connectTo(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        // A failed socket() ends up here too: connect on descriptor -1 fails, and close(-1) has no
        // effect beyond errno.
        close(fd);
        return -1;
    }
    return fd;
}

// A handed-in descriptor is wrapped once; the server then forgets it, so a later accept does not
// touch whatever file has the number by then.
TEST(ServerTest, HandedInDescriptorIsWrappedOnce) {
    TcpPair pair;
    ServerConfig config;
    config.socketFd = pair.releaseAccepted();
    // Kept apart from the device, because the number is used again after the device has closed it.
    const int number = static_cast<int>(config.socketFd);
    ErrorCode e;
    Device::Server server(config, e);
    ASSERT_TRUE(e.isSucceeded());

    std::unique_ptr<Corelink> device(server.Accept(1000, e));  // no Listen
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(e.isSucceeded());
    // Without a certificate the server hands out a plain TCP_IP device. It holds the very
    // descriptor that was passed in, not a duplicate, as the comparison of the numbers shows.
    auto* tcp = dynamic_cast<Device::TCP_IP*>(device.get());
    ASSERT_NE(tcp, nullptr);
    EXPECT_EQ(tcp->_get_handle(), number);
    EXPECT_EQ(tcp->get_ip_address(), "127.0.0.1");
    ASSERT_TRUE(sendAll(pair.client(), "hello"));
    EXPECT_EQ(readFrom(*device, 5), "hello");
    device.reset();  // closes the descriptor

    // The number now names another file.
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::fputs("unrelated", file);
    // The check below reads through the descriptor, past the stdio buffer, so the text has to
    // reach the file first.
    std::fflush(file);
    ASSERT_EQ(dup2(fileno(file), number), number);
    e.setMessage("stale");
    // The descriptor was given out by the first Accept. A further call returns null with success,
    // not Timeout.
    EXPECT_EQ(server.Accept(1000, e), nullptr);
    EXPECT_TRUE(e.isSucceeded());
    ASSERT_NE(fcntl(number, F_GETFD), -1);  // still open
    char text[16] = {};
    // pread takes its own offset. A plain read would start where the write ended, at position 9,
    // and find nothing. The nine bytes fill the zeroed array only in part, so the text stays
    // terminated.
    EXPECT_EQ(pread(number, text, 9, 0), 9);
    EXPECT_STREQ(text, "unrelated");
    close(number);
    std::fclose(file);
}

TEST(ServerTest, AcceptWithoutClients) {
    ServerConfig none;
    // A descriptor of -1 gives null with success, while the default configuration below, never
    // told to listen, gives Timeout.
    none.socketFd = -1;
    ErrorCode e;
    Device::Server handedNothing(none, e);
    e.setMessage("stale");
    EXPECT_EQ(handedNothing.Accept(1000, e), nullptr);
    EXPECT_TRUE(e.isSucceeded());

    Device::Server notListening(ServerConfig(), e);
    // Both a poll and a real wait end in Timeout when the server does not listen.
    for (long timeout : {0L, 100L}) {
        SCOPED_TRACE(timeout);
        EXPECT_EQ(notListening.Accept(timeout, e), nullptr);
        EXPECT_TRUE(e == CorelinkErrorCode::Timeout);
    }
}

// A TLS server hands out the server side of a TLS connection whose handshake has run.
TEST(ServerTest, TlsOverAHandedInDescriptor) {
    if (!pki().ok()) GTEST_SKIP() << pki().why();
    TcpPair pair;
    ErrorCode e;
    Device::Server server(tlsConfig(pair.releaseAccepted()), e);
    ASSERT_TRUE(e.isSucceeded()) << e.message();

    Device::SslSocket client(clientConfig(0, pair.client()), e);
    ErrorCode clientError;
    auto device = acceptWhileConnecting(server, client, e, clientError);
    ASSERT_NE(device, nullptr) << e.message();
    ASSERT_TRUE(clientError.isSucceeded()) << clientError.message();
    // The accepted side is a TcpSockets::SslSocket, the client above a Device::SslSocket. The cast
    // gives null for a device of an unrelated class, such as one without TLS.
    EXPECT_NE(dynamic_cast<TcpSockets::SslSocket*>(device.get()), nullptr);

    EXPECT_EQ(client.write("up", 2, 1000, e), 2u);
    EXPECT_EQ(readFrom(*device, 2), "up");
    EXPECT_EQ(device->write("down", 4, 1000, e), 4u);
    EXPECT_EQ(readFrom(client, 4), "down");
}

TEST(ServerTest, ClientCertificateRequired) {
    if (!pki().ok()) GTEST_SKIP() << pki().why();
    for (bool withCertificate : {false, true}) {
        SCOPED_TRACE(withCertificate ? "client with a certificate" : "client without one");
        TcpPair pair;
        ServerConfig config = tlsConfig(pair.releaseAccepted());
        // Setting caFile next to a server certificate is what makes the server insist on a client
        // certificate.
        config.caFile = pki().caCertificate;
        ErrorCode e;
        Device::Server server(config, e);
        ASSERT_TRUE(e.isSucceeded()) << e.message();

        Device::SSL_Config clientRecord = clientConfig(0, pair.client());
        if (withCertificate) {
            clientRecord.certificateFile = pki().client.certificate;
            clientRecord.privateKeyFile = pki().client.key;
        }
        Device::SslSocket client(clientRecord, e);
        ErrorCode clientError;
        auto device = acceptWhileConnecting(server, client, e, clientError);
        // Only the server's result is compared. With TLS 1.3 a client can finish its handshake
        // before the server has refused the missing certificate, so clientError need not show the
        // refusal.
        EXPECT_EQ(device != nullptr, withCertificate) << e.message();
        EXPECT_EQ(e.isSucceeded(), withCertificate);
        if (!withCertificate) {
            EXPECT_TRUE(startsWith(e.message(), "Function: SSL_accept")) << e.message();
        }
    }
}

TEST(ServerTest, UnusableCertificateSettings) {
    if (!pki().ok()) GTEST_SKIP() << pki().why();
    struct Row {
        const char* what;
        std::string certificate;
        std::string key;
        std::string caFile;
        std::string message;
    };
    // The first two rows expect the same message, so the text alone does not tell a wrong key from
    // a missing file. The last row has a CA file but leaves certificate and key empty.
    const Row rows[] = {
        {"key of another certificate", pki().server.certificate, pki().strayKey, "", "Server certificate is invalid"},
        {"no certificate file", pki().folder + "/missing.pem", pki().server.key, "", "Server certificate is invalid"},
        {"no CA file", pki().server.certificate, pki().server.key, pki().folder + "/missing-ca.pem",
         "Cannot load client CA file."},
        {"CA file without a certificate", "", "", pki().caCertificate, "Client CA file requires a server certificate"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ServerConfig config;
        config.certificateFile = row.certificate;
        config.privateKeyFile = row.key;
        config.caFile = row.caFile;
        ErrorCode e;
        // The constructor itself reports unusable settings; neither Listen nor Accept is needed to
        // see them.
        Device::Server server(config, e);
        EXPECT_EQ(e.code(), ErrorCode::Fail);
        EXPECT_EQ(e.message(), row.message);
    }

    // Fail closed: a server that must check client certificates but has no TLS hands out nothing,
    // and the connection is closed.
    TcpPair pair;
    ServerConfig config;
    config.caFile = pki().caCertificate;
    config.socketFd = pair.releaseAccepted();
    ErrorCode e;
    Device::Server server(config, e);
    EXPECT_EQ(server.Accept(1000, e), nullptr);
    // Accept reports the same text as the constructor did, so a caller that ignored the first
    // error meets it again here.
    EXPECT_EQ(e.message(), "Client CA file requires a server certificate");
    char byte;
    // A result of 0 is the end of the stream; an error would give -1.
    EXPECT_EQ(recv(pair.client(), &byte, 1, 0), 0);  // the server side is closed
}

// Destroying a server while an asynchronous accept waits calls its delegate once, with no device
// and CorelinkError Fail, before the destructor returns.
struct AcceptRecord {
    // The members are static because the delegate is made from a plain function and carries no
    // object. Two tests share them, so each sets calls to 0 before it starts an accept.
    static inline std::atomic<int> calls{0};
    static inline std::atomic<bool> gotDevice{false};
    static inline ErrorCode last;
    static void done(Corelink* device, ErrorCode const& error) {
        gotDevice = device != nullptr;
        // The delegate owns the device it is given. Deleting null is allowed, so the failure case
        // needs no branch.
        delete device;
        last = error;
        // Raised last: a thread that sees the new count also sees gotDevice and last, which is not
        // atomic itself.
        ++calls;
    }
};

TEST(ServerTest, DestroyDuringAnAsynchronousAccept) {
    AcceptRecord::calls = 0;
    ErrorCode e;
    auto server = std::make_unique<Device::Server>(ServerConfig(), e);
    server->Accept(AcceptDelegate(&AcceptRecord::done), e);
    // Success here means only that the accept has started; its outcome goes to the delegate.
    EXPECT_TRUE(e.isSucceeded());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The server does not listen, yet the asynchronous accept keeps waiting, where the synchronous
    // one would end in Timeout.
    EXPECT_EQ(AcceptRecord::calls, 0);
    server.reset();
    // Checked directly after reset() with no wait, so a delegate called only later would fail the
    // test.
    EXPECT_EQ(AcceptRecord::calls, 1);
    EXPECT_FALSE(AcceptRecord::gotDevice);
    EXPECT_TRUE(AcceptRecord::last == CorelinkErrorCode::Fail);

    server = std::make_unique<Device::Server>(ServerConfig(), e);
    // An empty delegate leaves nobody to receive a device, so the call is refused at once through
    // e.
    server->Accept(AcceptDelegate(), e);
    EXPECT_TRUE(e == CorelinkErrorCode::BadParameter);
}

// Listening binds every local address, so it runs in a network of the test's own.
TEST(ServerTest, ListenAndAccept) {
    std::string why;
    // An ASSERT that fails inside the lambda leaves only the lambda, not the test. The false
    // return, with its reason in why, leads to the skip at the end.
    const bool ran = RunInPrivateNetwork(
        [] {
            ServerConfig config;
            config.port = kPort;
            ErrorCode e;
            Device::Server server(config, e);
            server.Listen(e);
            ASSERT_TRUE(e.isSucceeded()) << e.message();
            server.Listen(e);  // once listening, a second call changes nothing
            EXPECT_TRUE(e.isSucceeded());

            Device::Server second(config, e);
            // The first server still holds the port, so bind fails. The second server then behaves
            // like one that never listened: its Accept gives Timeout.
            second.Listen(e);
            EXPECT_TRUE(startsWith(e.message(), "bind() failed: ")) << e.message();
            EXPECT_EQ(second.Accept(0, e), nullptr);
            EXPECT_TRUE(e == CorelinkErrorCode::Timeout);

            // Time-out 0 polls: with no client waiting, even a listening server returns null at
            // once.
            EXPECT_EQ(server.Accept(0, e), nullptr);
            EXPECT_TRUE(e == CorelinkErrorCode::Timeout);
            const int client = connectTo(kPort);
            ASSERT_GE(client, 0);
            std::unique_ptr<Corelink> device(server.Accept(1000, e));
            ASSERT_NE(device, nullptr) << e.message();
            auto* tcp = dynamic_cast<Device::TCP_IP*>(device.get());
            ASSERT_NE(tcp, nullptr);
            EXPECT_EQ(tcp->get_ip_address(), "127.0.0.1");
            // The accepted descriptor is closed on exec, so a program started by the application
            // does not keep the connection open.
            EXPECT_TRUE(fcntl(static_cast<int>(tcp->_get_handle()), F_GETFD) & FD_CLOEXEC);
            ASSERT_TRUE(sendAll(client, "abc"));
            EXPECT_EQ(readFrom(*device, 3), "abc");
            close(client);

            // The asynchronous accept hands the next client to its delegate.
            AcceptRecord::calls = 0;
            server.Accept(AcceptDelegate(&AcceptRecord::done), e);
            const int late = connectTo(kPort);
            const auto deadline = Clock::now() + std::chrono::seconds(5);
            // The delegate runs at a time this thread does not control, so the count is polled,
            // for five seconds at most.
            while (AcceptRecord::calls == 0 && Clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_EQ(AcceptRecord::calls, 1);
            EXPECT_TRUE(AcceptRecord::gotDevice);
            close(late);
        },
        why);
    if (!ran) GTEST_SKIP() << why;
}

TEST(ServerTest, ListenAndAcceptTls) {
    if (!pki().ok()) GTEST_SKIP() << pki().why();
    std::string why;
    const bool ran = RunInPrivateNetwork(
        [] {
            ServerConfig config = tlsConfig();
            config.port = kPort;
            ErrorCode e;
            Device::Server server(config, e);
            server.Listen(e);
            ASSERT_TRUE(e.isSucceeded()) << e.message();

            Device::SslSocket client(clientConfig(kPort), e);
            ErrorCode clientError;
            auto device = acceptWhileConnecting(server, client, e, clientError);
            ASSERT_NE(device, nullptr) << e.message();
            ASSERT_TRUE(clientError.isSucceeded()) << clientError.message();
            EXPECT_EQ(client.write("tls", 3, 1000, e), 3u);
            EXPECT_EQ(readFrom(*device, 3), "tls");

            // `openssl s_client` as the client: an implementation that is not ours.
            OpenSslCommand other({"s_client", "-connect", "127.0.0.1:" + std::to_string(kPort), "-CAfile",
                                  pki().caCertificate, "-verify_return_error", "-quiet"});
            // With -verify_return_error the client breaks off the handshake when the server's
            // certificate does not verify against the CA file. With -quiet it prints no session
            // details and does not take input lines as commands.
            ASSERT_TRUE(other.started());
            // No helper thread is needed here: s_client is a process of its own and runs its side
            // of the handshake while Accept waits.
            std::unique_ptr<Corelink> second(server.Accept(5000, e));
            ASSERT_NE(second, nullptr) << e.message() << other.output();
            ASSERT_TRUE(other.send("from s_client\n"));
            // The 14 bytes include the newline: 13 characters of text and one line end.
            EXPECT_EQ(readFrom(*second, 14), "from s_client\n");
            EXPECT_EQ(second->write("to s_client\n", 12, 1000, e), 12u);
            // The text reaches the output only after the other process has decrypted and printed
            // it, so the check waits up to five seconds.
            EXPECT_TRUE(other.waitForOutput("to s_client", 5000)) << other.output();
        },
        why);
    if (!ran) GTEST_SKIP() << why;
}

}  // namespace
