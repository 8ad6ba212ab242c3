// The TLS client device against TLS servers on loopback: the test's own OpenSSL peer (TlsPeer),
// `openssl s_server`, and plain TCP peers that never speak TLS. Certificates come from the test
// PKI made at run time.
#include "ssl/SslSocketDevice.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackPeer.h"
#include "OpenSslCommand.h"
#include "TestPki.h"
#include "TlsPeer.h"
#include "TraceCapture.h"
#include "server/Server.h"
#include "ssl/SslSocket.h"
#include "ssl_initializer.h"
#include "trace.h"

namespace {

using zem_test_support::LoopbackPeer;
using zem_test_support::OpenSslCommand;
using zem_test_support::RefusingPort;
using zem_test_support::TestPki;
using zem_test_support::TlsPeer;
using zem_test_support::TraceCapture;
using Clock = std::chrono::steady_clock;

const char kClosedText[] = "Cannot read from socket, it was probably closed by other side";

long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}

class TlsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!pki().ok()) GTEST_SKIP() << pki().why();
    }

    static const TestPki& pki() { return TestPki::Get(); }
    std::vector<std::string> traced(const std::string& prefix) const { return trace.starting(prefix); }

    static TlsPeer::Settings serverSettings(const TestPki::Pair& pair = pki().server, std::string clientCa = {}) {
        return {pair.certificate, pair.key, std::move(clientCa)};
    }
    static Device::SSL_Config clientConfig(const std::string& host, int port) {
        Device::SSL_Config config;
        config.caFile = pki().caCertificate;
        config.hostName = host;
        config.port = port;
        return config;
    }

    // Connects the device while the peer side runs on this thread; the connect's error value.
    static ErrorCode connectWith(Corelink& device, long timeoutMs, const std::function<void()>& peerSide) {
        ErrorCode e;
        std::thread client([&] { device.connect(timeoutMs, e); });
        peerSide();
        client.join();
        return e;
    }

    // A device connected to a TlsPeer that accepted it.
    static std::unique_ptr<Device::SslSocket> connected(TlsPeer& peer, const std::string& host = "localhost") {
        ErrorCode e;
        auto device = std::make_unique<Device::SslSocket>(clientConfig(host, peer.port()), e);
        bool accepted = false;
        e = connectWith(*device, 5000, [&] { accepted = peer.accept(); });
        EXPECT_TRUE(e.isSucceeded()) << e.message();
        EXPECT_TRUE(accepted);
        return device;
    }

    TraceCapture trace;

    // Probes until the answer is something other than "nothing waiting" (five seconds at most).
    static unsigned long probeUntilAnswer(Corelink& device, ErrorCode& e) {
        const auto start = Clock::now();
        unsigned long n = 0;
        do {
            errno = EPIPE;  // stale, from some other call: never this probe's
            n = device.read(nullptr, 0, 0, e);
            if (!e.isSucceeded() || n > 0) break;
        } while (msSince(start) < 5000);
        return n;
    }
};

TEST_F(TlsTest, VerifiedChainCarriesDataBothWays) {
    for (const char* host : {"localhost", "127.0.0.1"}) {
        SCOPED_TRACE(host);
        TlsPeer peer(serverSettings());
        auto device = connected(peer, host);
        // A child process the application starts does not inherit the link.
        EXPECT_TRUE(fcntl(static_cast<int>(device->_get_handle()), F_GETFD) & FD_CLOEXEC);
        // A lone ACK byte leaves at once, not after the peer's delayed acknowledgement.
        int noDelay = 0;
        socklen_t length = sizeof noDelay;
        const int fd = static_cast<int>(device->_get_handle());
        ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
        EXPECT_EQ(noDelay, 1);

        ErrorCode e;
        EXPECT_EQ(device->write("hello", 5, 1000, e), 5u);
        EXPECT_TRUE(e.isSucceeded()) << e.message();
        EXPECT_EQ(peer.receive(5), "hello");

        ASSERT_TRUE(peer.send("0123456789"));
        char buffer[2048];
        EXPECT_EQ(device->read(buffer, sizeof(buffer), 3000, e), 10u);  // what came, not the full size
        EXPECT_TRUE(e.isSucceeded());
        EXPECT_EQ(std::string(buffer, 10), "0123456789");
        device->disconnect(0, e);
        device->disconnect(0, e);  // the second does nothing
    }
    EXPECT_TRUE(traced("Error").empty());
}

// A chain the configured CA does not vouch for, or a certificate for another name, fails the
// handshake; the device stays unconnected.
TEST_F(TlsTest, UnverifiedPeersAreRefused) {
    struct Row {
        const char* what;
        const TestPki::Pair* serverPair;
        const char* host;
    };
    const Row rows[] = {
        {"certificate for another name", &pki().otherName, "localhost"},
        {"self-signed certificate", &pki().selfSigned, "localhost"},
        {"address not in the certificate", &pki().otherName, "127.0.0.1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TlsPeer peer(serverSettings(*row.serverPair));
        ErrorCode e;
        Device::SslSocket device(clientConfig(row.host, peer.port()), e);
        e = connectWith(device, 5000, [&] { peer.accept(); });
        EXPECT_FALSE(e.isSucceeded());
        EXPECT_STREQ(e.get_id(), "Error");
        EXPECT_EQ(e.code(), ErrorCode::Fail);
        EXPECT_TRUE(startsWith(e.message(),
                               "Function: SSL_get_verify_result, Description: Certificate hasn't been verified"))
            << e.message();
        EXPECT_FALSE(traced("Error Function: SSL_get_verify_result").empty());
        char buffer[4];
        device.read(buffer, sizeof(buffer), 0, e);
        EXPECT_TRUE(e == CorelinkErrorCode::NotConnected);
    }
}

// Only the configured CA material is trusted: a file, a hashed directory, or both; neither fails
// before any connection, also when the working directory holds the CA under its hashed name.
TEST_F(TlsTest, TrustComesOnlyFromTheConfiguredCaMaterial) {
    struct Row {
        const char* what;
        std::string caFile;
        std::string caDirectory;
        bool connects;
    };
    const Row rows[] = {
        {"CA file", pki().caCertificate, "", true},
        {"CA directory", "", pki().caDirectory, true},
        {"both", pki().caCertificate, pki().caDirectory, true},
        {"neither", "", "", false},
    };
    const auto workingDirectory = std::filesystem::current_path();
    std::filesystem::current_path(pki().caDirectory);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TlsPeer peer(serverSettings());
        Device::SSL_Config config = clientConfig("localhost", peer.port());
        config.caFile = row.caFile;
        config.caDirectory = row.caDirectory;
        ErrorCode e;
        Device::SslSocket device(config, e);
        if (row.connects) {
            e = connectWith(device, 5000, [&] { EXPECT_TRUE(peer.accept()); });
            EXPECT_TRUE(e.isSucceeded()) << e.message();
        } else {
            device.connect(5000, e);
            EXPECT_TRUE(startsWith(e.message(), "Function: SSL_CTX_load_verify_locations")) << e.message();
        }
    }
    EXPECT_EQ(Device::SSL_Config().caDirectory, "");
    std::filesystem::current_path(workingDirectory);
}

TEST_F(TlsTest, ClientCertificateProblemsFailBeforeConnecting) {
    struct Row {
        const char* what;
        std::string certificate;
        std::string key;
        std::string prefix;
    };
    // OpenSSL 3 checks the key against the certificate as it loads it, so a key of another
    // certificate already fails to load.
    const Row rows[] = {
        {"key of another certificate", pki().client.certificate, pki().strayKey,
         "Function: SSL_use_PrivateKey_file, Description: Cannot use provided client private key file"},
        {"no certificate file", pki().folder + "/missing.pem", pki().client.key,
         "Function: SSL_use_certificate_file, Description: Cannot use provided client certificate"},
        {"no key file", pki().client.certificate, pki().folder + "/missing.key",
         "Function: SSL_use_PrivateKey_file, Description: Cannot use provided client private key file"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Device::SSL_Config config = clientConfig("localhost", 1);
        config.certificateFile = row.certificate;
        config.privateKeyFile = row.key;
        ErrorCode e;
        Device::SslSocket device(config, e);
        device.connect(1000, e);
        EXPECT_TRUE(startsWith(e.message(), row.prefix)) << e.message();
    }
}

TEST_F(TlsTest, ServerThatRequiresAClientCertificate) {
    TlsPeer peer(serverSettings(pki().server, pki().caCertificate));
    ErrorCode e;
    Device::SslSocket anonymous(clientConfig("localhost", peer.port()), e);
    bool accepted = true;
    e = connectWith(anonymous, 5000, [&] { accepted = peer.accept(); });
    EXPECT_FALSE(accepted);
    // TLS 1.3 finishes the client's side before the server has checked; the refusal then comes
    // as the first thing the client reads.
    if (e.isSucceeded()) {
        char buffer[8];
        EXPECT_EQ(anonymous.read(buffer, sizeof(buffer), 3000, e), 0u);
        EXPECT_FALSE(e.isSucceeded());
    }

    Device::SSL_Config config = clientConfig("localhost", peer.port());
    config.certificateFile = pki().client.certificate;
    config.privateKeyFile = pki().client.key;
    Device::SslSocket known(config, e);
    e = connectWith(known, 5000, [&] { accepted = peer.accept(); });
    EXPECT_TRUE(e.isSucceeded()) << e.message();
    EXPECT_TRUE(accepted);
    EXPECT_EQ(known.write("x", 1, 1000, e), 1u);
    EXPECT_EQ(peer.receive(1), "x");
}

TEST_F(TlsTest, RefusedPortFailsToConnectToTheHost) {
    RefusingPort refusing;
    ErrorCode e;
    Device::SslSocket device(clientConfig("127.0.0.1", refusing.port()), e);
    device.connect(3000, e);
    EXPECT_EQ(e.code(), ErrorCode::Fail);
    EXPECT_TRUE(startsWith(e.message(), "Function: BIO_do_connect/BIO_should_retry, Description: Cannot connect to host"))
        << e.message();
}

// Time-outs of 0: a handshake against a peer that does not answer gets one attempt; a write is
// refused at once; a read and the probe look once and return.
TEST_F(TlsTest, ZeroTimeOuts) {
    LoopbackPeer silent;
    ErrorCode e;
    Device::SslSocket device(clientConfig("127.0.0.1", silent.port()), e);
    device.connect(0, e);
    EXPECT_TRUE(e == CorelinkErrorCode::Timeout) << e.toString() << " " << e.message();

    TlsPeer peer(serverSettings());
    auto tls = connected(peer);
    EXPECT_EQ(tls->write("never", 5, 0, e), 0u);
    EXPECT_TRUE(e == CorelinkErrorCode::Timeout);
    char buffer[16];
    EXPECT_EQ(tls->read(buffer, sizeof(buffer), 0, e), 0u);
    EXPECT_TRUE(e == CorelinkErrorCode::Timeout);
    EXPECT_EQ(tls->read(nullptr, 0, 0, e), 0u);
    EXPECT_TRUE(e.isSucceeded());
    EXPECT_EQ(peer.receive(5, 200), "");  // nothing was sent
}

// The link's probe runs every 100 ms for as long as the link is up: after the handshake, the
// server's session tickets arrive as records without data. Neither they nor the first data record
// may look like a broken connection, whatever the system error number held before.
TEST_F(TlsTest, IdleProbesNeverReportAHealthyLinkBroken) {
    TlsPeer peer(serverSettings());
    auto device = connected(peer);
    for (int i = 0; i < 1000; ++i) {
        ErrorCode e;
        errno = EPIPE;  // stale, from some other call
        const unsigned long n = device->read(nullptr, 0, 0, e);
        ASSERT_TRUE(e.isSucceeded()) << "probe " << i << ": " << e.message();
        ASSERT_EQ(n, 0u) << "probe " << i;
    }
    ASSERT_TRUE(peer.send("1234567"));
    ErrorCode e;
    EXPECT_EQ(probeUntilAnswer(*device, e), 7u);
    EXPECT_TRUE(e.isSucceeded());
    char buffer[16];
    EXPECT_EQ(device->read(buffer, sizeof(buffer), 1000, e), 7u);  // the probe took nothing
}

TEST_F(TlsTest, ProbeReportsAGonePeer) {
    struct Row {
        const char* what;
        void (TlsPeer::*end)();
    };
    const Row rows[] = {
        {"TLS closure", &TlsPeer::closeNotify},
        {"TCP close without closure", &TlsPeer::dropWithoutNotify},
        {"reset", &TlsPeer::reset},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TlsPeer peer(serverSettings());
        auto device = connected(peer);
        (peer.*row.end)();
        ErrorCode e;
        EXPECT_EQ(probeUntilAnswer(*device, e), 0u);
        EXPECT_EQ(e.code(), ErrorCode::Fail);
        EXPECT_EQ(e.message(), kClosedText);
    }
}

// The process has no SIGPIPE handler: a write or a shutdown that raised the signal would end the
// test binary.
TEST_F(TlsTest, WritesToAResetPeerFailWithoutSigpipe) {
    TlsPeer peer(serverSettings());
    auto device = connected(peer);
    peer.reset();
    ErrorCode e;
    const std::string chunk(4096, 'x');
    const auto start = Clock::now();
    while (device->write(chunk.data(), chunk.size(), 1000, e) > 0 && msSince(start) < 5000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(e.code(), ErrorCode::Fail);
    EXPECT_TRUE(startsWith(e.message(), "Function: SSL_write, Description: SSL_ERROR_")) << e.message();
    device->disconnect(0, e);  // the closure goes to the reset peer too
}

// A peer that accepts the TCP connection, reads the client's hello and closes: the handshake ends
// as a failure at once, also without a time-out.
TEST_F(TlsTest, PeerClosingMidHandshakeEndsTheHandshake) {
    for (long timeout : {-1L, 10000L}) {
        SCOPED_TRACE(timeout);
        LoopbackPeer peer;
        ErrorCode e;
        Device::SslSocket device(clientConfig("127.0.0.1", peer.port()), e);
        const auto start = Clock::now();
        e = connectWith(device, timeout, [&] {
            ASSERT_TRUE(peer.accept());
            EXPECT_FALSE(peer.receive(5).empty());  // the start of the client's hello
            peer.close();
        });
        EXPECT_EQ(e.code(), ErrorCode::Fail) << e.toString();
        EXPECT_LT(msSince(start), 5000);
    }
}

// Over a descriptor the application connected itself: a name in the record must be proven by the
// peer; without one only the chain is checked, and a warning says so. The descriptor stays open.
TEST_F(TlsTest, OverAHandedInDescriptor) {
    struct Row {
        const char* host;
        bool connects;
        bool warns;
    };
    const Row rows[] = {{"localhost", true, false}, {"other.example", false, false}, {"", true, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.host);
        trace.clear();
        TlsPeer peer(serverSettings());
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(peer.port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

        Device::SSL_Config config = clientConfig(row.host, 0);
        config.socketFd = fd;
        ErrorCode e;
        Device::SslSocket device(config, e);
        e = connectWith(device, 5000, [&] { peer.accept(); });
        EXPECT_EQ(e.isSucceeded(), row.connects) << e.message();
        EXPECT_EQ(!traced("Warning No peer name configured").empty(), row.warns);
        device.disconnect(0, e);
        EXPECT_NE(fcntl(fd, F_GETFD), -1);  // still the application's
        close(fd);
    }
}

TEST_F(TlsTest, BadParametersAndUnconnectedDevice) {
    ErrorCode e;
    Device::SslSocket device(clientConfig("localhost", 1), e);
    char buffer[8];
    device.read(nullptr, 5, 0, e);
    EXPECT_TRUE(e == CorelinkErrorCode::BadParameter);
    device.read(buffer, 0, 0, e);
    EXPECT_TRUE(e == CorelinkErrorCode::BadParameter);
    device.read(buffer, sizeof(buffer), 0, e);
    EXPECT_TRUE(e == CorelinkErrorCode::NotConnected);
    device.write(buffer, sizeof(buffer), 100, e);
    EXPECT_TRUE(e == CorelinkErrorCode::NotConnected);
    device.disconnect(0, e);

    static int calls = 0;
    CompletionDelegate done([](ErrorCode&) { ++calls; });
    device.connect(done, e);  // runs the connect (refused) and then the delegate
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(e.isSucceeded());
    ReadDelegate readDone([](void const*, unsigned long, unsigned long, ErrorCode&) { ++calls; });
    device.read(buffer, sizeof(buffer), readDone, e);
    EXPECT_TRUE(e == CorelinkErrorCode::NotConnected);
    EXPECT_EQ(calls, 1);
}

// `openssl s_server` as the peer: the same handshake and data with an implementation that is not
// ours; also a TLS 1.2 server that renegotiates in the middle of the session, after which data
// still flows both ways.
TEST_F(TlsTest, TalksToOpenSslServer) {
    for (const bool renegotiates : {false, true}) {
        SCOPED_TRACE(renegotiates ? "TLS 1.2, renegotiated" : "default protocol");
        std::vector<std::string> arguments{"s_server", "-accept", "127.0.0.1:0", "-cert", pki().server.certificate,
                                           "-key", pki().server.key, "-naccept", "1"};
        if (renegotiates) arguments.push_back("-tls1_2");
        OpenSslCommand server(arguments);
        ASSERT_TRUE(server.started());
        const int port = server.acceptedPort();
        ASSERT_GT(port, 0) << server.output();
        ErrorCode e;
        Device::SslSocket device(clientConfig("localhost", port), e);
        device.connect(5000, e);
        ASSERT_TRUE(e.isSucceeded()) << e.message();
        EXPECT_EQ(device.write("ping from corelink\n", 19, 1000, e), 19u);
        EXPECT_TRUE(server.waitForOutput("ping from corelink", 5000)) << server.output();
        if (renegotiates) {
            ASSERT_TRUE(server.send("R\n"));
            for (int i = 0; i < 20; ++i) {  // the probe takes in the server's request and answers it
                errno = EPIPE;
                device.read(nullptr, 0, 50, e);
                ASSERT_TRUE(e.isSucceeded()) << e.message();
            }
        }
        ASSERT_TRUE(server.send("pong\n"));
        char buffer[64];
        EXPECT_EQ(std::string(buffer, device.read(buffer, sizeof(buffer), 5000, e)), "pong\n") << e.message();
        EXPECT_EQ(device.write("again\n", 6, 1000, e), 6u);
        EXPECT_TRUE(server.waitForOutput("again", 5000)) << server.output();
        if (renegotiates) {
            EXPECT_NE(server.output().find("SSL_do_handshake -> 1"), std::string::npos) << server.output();
        }
        device.disconnect(0, e);
    }
}

TEST_F(TlsTest, EveryConnectionGivesItsLibraryUseBack) {
    const int before = SslInitializer::UseCount();
    {
        TlsPeer peer(serverSettings());
        auto device = connected(peer);
        EXPECT_EQ(SslInitializer::UseCount(), before + 1);
        ErrorCode e;
        Device::SslSocket refused(clientConfig("localhost", 1), e);
        refused.connect(100, e);
    }
    EXPECT_EQ(SslInitializer::UseCount(), before);
}

// An encrypted private key, for the client and for the server: the link has no passphrase to give,
// so the key fails to load. It must never ask for one on the terminal or read the process's
// standard input, where a service would hang or lose its input. Run in a child without a
// controlling terminal whose standard input holds the passphrase (twice): a prompt would read it
// and load the key.
TEST_F(TlsTest, EncryptedKeyFailsWithoutAPrompt) {
    const std::string locked = pki().folder + "/client-locked.key";
    const std::string make = "openssl pkey -in '" + pki().client.key + "' -aes256 -passout pass:secret -out '" +
                             locked + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0);

    int result[2];
    ASSERT_EQ(pipe(result), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(20);  // never outlives the test
        setsid();   // no controlling terminal: a prompt falls back to standard input
        int input[2];
        if (pipe(input) != 0) _exit(2);
        const char passphrase[] = "secret\nsecret\n";
        if (write(input[1], passphrase, sizeof passphrase - 1) < 0) _exit(2);
        close(input[1]);
        dup2(input[0], 0);
        Device::SSL_Config config;
        config.caFile = pki().caCertificate;
        config.hostName = "127.0.0.1";
        config.port = 1;
        config.certificateFile = pki().client.certificate;
        config.privateKeyFile = locked;
        ErrorCode e;
        Device::SslSocket device(config, e);
        device.connect(1000, e);
        std::string message = e.message() + "\n";
        ServerConfig server;
        server.certificateFile = pki().client.certificate;
        server.privateKeyFile = locked;
        Device::Server refusing(server, e);
        message += e.message();
        if (write(result[1], message.data(), message.size()) < 0) _exit(2);
        _exit(0);
    }
    close(result[1]);
    std::string message;
    char buffer[512];
    ssize_t n;
    while ((n = read(result[0], buffer, sizeof buffer)) > 0) message.append(buffer, static_cast<size_t>(n));
    close(result[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(startsWith(message,
                           "Function: SSL_use_PrivateKey_file, Description: Cannot use provided client private key file"))
        << message;
    EXPECT_NE(message.find("\nServer certificate is invalid"), std::string::npos) << message;
}

}  // namespace
