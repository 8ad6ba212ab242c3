#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "HostileFiles.h"
#include "LoopbackPeer.h"
#include "ReceiverTestSupport.h"
#include "TestCertificates.h"
#include "WebSocketTestClient.h"
#include "receiver/service/Listener.h"
#include "receiver/service/WebSocketService.h"
#include "receiver/settings/ConfigPaths.h"

namespace {

using namespace receiver_test;
using zem_test_support::WebSocketTestClient;
using Kind = WebSocketTestClient::Received::Kind;

// The service's lines without the connection-closed lines (written on the loop, so their place
// among the main thread's lines varies) and the origins warning.
std::vector<std::string> withoutClosedLines(std::vector<std::string> lines) {
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const std::string& line) {
                                   return line.rfind("WebSocket connection closed", 0) == 0 ||
                                          line.rfind("AllowedOrigins", 0) == 0;
                               }),
                lines.end());
    return lines;
}

class WebSocketServiceTest : public testing::Test {
  protected:
    WebSocketTestClient::Options clientOptions() const {
        WebSocketTestClient::Options options;
        options.port = stack->service.boundPort();
        return options;
    }
    std::unique_ptr<WebSocketTestClient> connect() {
        return std::make_unique<WebSocketTestClient>(clientOptions());
    }

    void startService() { ASSERT_FALSE(stack->service.start(0)); }

    // Waits until the service has logged the arrival of its first connection (the line comes after
    // the list has changed) and holds `count`: the lines of the others that arrive within
    // SparseLine::kInterval of the first are counted, not written.
    bool connectionsLogged(size_t count) {
        const std::string line = "New WebSocket connection established. Number of connections: 1";
        return eventually([&] {
            return log->contains(LogLevel::Info, line) && stack->service.connectionCount() == count;
        });
    }
    // The same for the first connection that closed, leaving `count`.
    bool closeLogged(int count) {
        const std::string line = "WebSocket connection closed. Number of connections: " + std::to_string(count);
        return eventually([&] { return log->contains(LogLevel::Info, line); });
    }

    // What the engine answers for a request text, settings added.
    std::string expectedReply(const std::string& payload) {
        return approvalFor(stack->request.injectSettings(payload));
    }

    LogCapture log;
    std::unique_ptr<ReceiverStack> stack = std::make_unique<ReceiverStack>();
};

TEST_F(WebSocketServiceTest, UpgradeRequestAndReply) {
    startService();
    EXPECT_FALSE(stack->service.isSecure());
    auto client = connect();
    ASSERT_TRUE(eventually([&] { return stack->service.connectionCount() == 1; }));
    client->sendText(requestText("<AMOUNT>2.00</AMOUNT>"));
    const auto received = client->receive();
    ASSERT_EQ(received.kind, Kind::text) << received.data;
    EXPECT_EQ(received.data, expectedReply("<AMOUNT>2.00</AMOUNT>"));
    client->close();
    // The line comes after the list has changed.
    ASSERT_TRUE(closeLogged(0));
    EXPECT_EQ(stack->service.connectionCount(), 0u);
    EXPECT_EQ(
        log->messages("WebSocketService"),
        (std::vector<std::string>{
            "Started WebSocket server on port: 0",
            "Serving ws:// (no TLS): no TLS pair in " + (stack->folder / "tls").string() +
                "; make the pair with varnel-receiver-make-certificate (scripts/make-certificate in a source "
                "tree)",
            "AllowedOrigins is not set in " + (stack->folder / "VarnelReceiver.plist").string() +
                ": every page may open a WebSocket and send payment requests",
            "New WebSocket connection established. Number of connections: 1",
            "WebSocket connection closed. Number of connections: 0"}));
    EXPECT_TRUE(log->contains(LogLevel::Debug, "Received message: processOnDemand|<AMOUNT>2.00</AMOUNT>"));
    EXPECT_TRUE(log->contains(LogLevel::Debug, "Sent response: <PAYMENTRESPONSE>"));
}

TEST_F(WebSocketServiceTest, EachTextMessageWritesOneMaskedLineWithTheTimeInUtc) {
    startService();
    auto client = connect();
    client->sendText(requestText("<VNPASS>hunter2</VNPASS>"));
    ASSERT_EQ(client->receive().kind, Kind::text);
    const std::vector<std::string> lines = stack->echo.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \+0000  )"
                                                      R"(processOnDemand\|<VNPASS>\*+</VNPASS>)")))
        << lines[0];
    EXPECT_FALSE(log->contains("hunter2"));
}

TEST_F(WebSocketServiceTest, ControlBytesOfAPageStayInsideTheirLine) {
    startService();
    auto client = connect();
    // A forged second line, a NUL that would cut the line, ETX and a terminal escape.
    const std::string payload = std::string("<A>1</A>\n2026-01-01 00:00:00 +0000  fake\r<B>\0\x03\x1b[2J</B>", 54);
    client->sendText(requestText(payload));
    ASSERT_EQ(client->receive().kind, Kind::text);
    const std::string shown = "processOnDemand|<A>1</A>\\x0A2026-01-01 00:00:00 +0000  fake\\x0D<B>\\x00\\x03\\x1B[2J</B>";
    const std::vector<std::string> lines = stack->echo.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(lines[0].find("  ") + 2), shown);
    EXPECT_TRUE(log->contains(LogLevel::Debug, "Received message: " + shown));
    // The engine still gets the text as the page sent it.
    ASSERT_EQ(stack->engines.payloads().size(), 1u);
    EXPECT_EQ(stack->engines.payloads()[0].rfind(payload, 0), 0u);
}

TEST_F(WebSocketServiceTest, AClientThatReadsNoRepliesIsNoLongerReadFrom) {
    startService();
    // Sends stall after two seconds without progress: the service has stopped reading.
    const int fd = zem_test_support::openRawWebSocket("127.0.0.1", stack->service.boundPort(), 2000ms);
    ASSERT_GE(fd, 0);
    const int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    // Each reply holds its request (16 KB); 4000 of them are far more than the socket buffers hold.
    const std::string frame =
        zem_test_support::maskedTextFrame(requestText("<D>" + std::string(16000, 'x') + "</D>"));
    constexpr size_t kFrames = 4000;
    size_t sent = 0;
    bool stalled = false;
    while (sent < kFrames && !stalled) {
        for (size_t at = 0; at < frame.size();) {
            const ssize_t n = send(fd, frame.data() + at, frame.size() - at, MSG_NOSIGNAL);
            if (n <= 0) {
                stalled = true;
                break;
            }
            at += static_cast<size_t>(n);
        }
        if (!stalled) ++sent;
    }
    EXPECT_TRUE(stalled) << "all " << sent << " requests were read";
    // What the service took in is what fits in the socket buffers plus the bound of replies held.
    EXPECT_LT(stack->engines.payloads().size(), 1000u);
    ::close(fd);
    // The connection ends once its blocked write fails.
    EXPECT_TRUE(eventually([&] { return stack->service.connectionCount() == 0; }));
}

TEST_F(WebSocketServiceTest, MessagesUpToTheLimitPassAndALargerOneClosesWith1009) {
    startService();
    auto client = connect();
    const std::string prefix = requestText("<D>");
    const std::string atLimit = prefix + std::string(16384 - prefix.size() - 4, 'x') + "</D>";
    ASSERT_EQ(atLimit.size(), 16384u);
    client->sendText(atLimit);
    const auto reply = client->receive();
    ASSERT_EQ(reply.kind, Kind::text);
    EXPECT_NE(reply.data.find(std::string(100, 'x')), std::string::npos);
    // 16385 bytes in one frame: the service closes with 1009 once it has read the frame's header.
    EXPECT_EQ(
        zem_test_support::closeCodeAfterOneFrame("127.0.0.1", stack->service.boundPort(), atLimit + "y"),
        1009);
    // That connection is gone; the first one is served on.
    ASSERT_TRUE(eventually([&] { return stack->service.connectionCount() == 1; }));
    client->sendText(requestText("<A/>"));
    EXPECT_EQ(client->receive().kind, Kind::text);
}

TEST_F(WebSocketServiceTest, AMessageInSeveralFramesIsOneRequest) {
    startService();
    auto client = connect();
    client->sendTextInFrames({"processOn", "Demand|<A>", "1</A>"});
    const auto reply = client->receive();
    ASSERT_EQ(reply.kind, Kind::text);
    EXPECT_EQ(reply.data, expectedReply("<A>1</A>"));
    EXPECT_EQ(stack->engines.payloads().size(), 1u);
}

TEST_F(WebSocketServiceTest, BinaryMessagesAreDroppedWithoutALine) {
    startService();
    auto client = connect();
    client->sendBinary(requestText("<BINARY/>"));
    client->sendText(requestText("<TEXT/>"));
    const auto reply = client->receive();
    ASSERT_EQ(reply.kind, Kind::text);
    EXPECT_EQ(reply.data, expectedReply("<TEXT/>"));
    EXPECT_EQ(stack->echo.lines().size(), 1u);
    EXPECT_EQ(stack->engines.payloads().size(), 1u);
    EXPECT_FALSE(log->contains("BINARY"));
}

TEST_F(WebSocketServiceTest, TwoMessagesInQuickSuccessionAreBothAnsweredInOrder) {
    startService();
    auto client = connect();
    client->sendText(requestText("<N>1</N>"));
    client->sendText("not a request");
    client->sendText(requestText("<N>2</N>"));
    // The malformed one is answered at once, so it may come before the first engine reply.
    std::vector<std::string> replies;
    for (int i = 0; i < 3; ++i) replies.push_back(client->receive().data);
    const std::string bad = VarnelRequest::errorReply("Bad Request");
    const auto badAt = std::find(replies.begin(), replies.end(), bad);
    ASSERT_NE(badAt, replies.end());
    replies.erase(badAt);
    EXPECT_EQ(replies, (std::vector<std::string>{expectedReply("<N>1</N>"), expectedReply("<N>2</N>")}));
}

TEST_F(WebSocketServiceTest, ARequestThatIsNotAnUpgradeGetsAnHttpErrorAndAClose) {
    startService();
    const std::string response = zem_test_support::rawHttpExchange(
        "127.0.0.1", stack->service.boundPort(), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(response.rfind("HTTP/1.1 426 Upgrade Required\r\n", 0), 0u) << response;
    EXPECT_NE(response.find("Connection: close"), std::string::npos);
    const std::string garbage = zem_test_support::rawHttpExchange("127.0.0.1", stack->service.boundPort(),
                                                                  std::string("\x03\0GARBAGE\r\n\r\n", 13));
    EXPECT_EQ(garbage.find("101"), std::string::npos);
    EXPECT_EQ(stack->service.connectionCount(), 0u);
}

std::string upgradeRequest(const std::string& originLine) {
    return "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
           originLine + "\r\n";
}

struct OriginCase {
    const char* name;
    OriginsSetting allowed;
    std::optional<std::string> origin;
    bool accepted;
};

class Origins : public WebSocketServiceTest, public testing::WithParamInterface<OriginCase> {};

TEST_P(Origins, DecideTheUpgrade) {
    stack->service.setAllowedOrigins(GetParam().allowed);
    startService();
    WebSocketTestClient::Options options = clientOptions();
    options.origin = GetParam().origin;
    const std::optional<std::string> failure = WebSocketTestClient::tryConnect(options);
    EXPECT_EQ(!failure, GetParam().accepted) << failure.value_or("");
    if (!GetParam().accepted) {
        const std::string response = zem_test_support::rawHttpExchange(
            "127.0.0.1", stack->service.boundPort(),
            upgradeRequest(GetParam().origin ? "Origin: " + *GetParam().origin + "\r\n" : ""));
        EXPECT_EQ(response.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << response;
        EXPECT_TRUE(log->contains(LogLevel::Info, "Refused a WebSocket upgrade from origin:"));
    }
}

using OriginList = std::vector<std::string>;

OriginsSetting listed(OriginList origins) {
    return OriginsSetting::listed(std::move(origins));
}

const OriginsSetting kUnreadableSettings =
    OriginsSetting::unreadable("/home/merchant/.config/VarnelReceiver/VarnelReceiver.plist");

INSTANTIATE_TEST_SUITE_P(
    Cases, Origins,
    testing::Values(
        OriginCase{"NoSettingAcceptsAny", OriginsSetting::absent(), "https://anything.example", true},
        OriginCase{"NoSettingAcceptsNone", OriginsSetting::absent(), std::nullopt, true},
        // A list that is there refuses every page it does not name, none when it names none.
        OriginCase{"EmptyListRefusesAny", listed({}), "https://anything.example", false},
        OriginCase{"EmptyListRefusesNone", listed({}), std::nullopt, false},
        OriginCase{"Listed", listed({"https://shop.example", "http://127.0.0.1:8080"}),
                   "http://127.0.0.1:8080", true},
        OriginCase{"ListedInOtherCase", listed({"https://shop.example"}), "HTTPS://Shop.Example", true},
        OriginCase{"NotListed", listed({"https://shop.example"}), "https://evil.example", false},
        OriginCase{"OtherPort", listed({"https://shop.example"}), "https://shop.example:444", false},
        OriginCase{"Missing", listed({"https://shop.example"}), std::nullopt, false},
        OriginCase{"Null", listed({"https://shop.example"}), "null", false},
        OriginCase{"NotAListRefusesAny", OriginsSetting::notAList(), "https://anything.example", false},
        OriginCase{"NotAListRefusesNone", OriginsSetting::notAList(), std::nullopt, false},
        // Settings that could not be read refuse every page, even one they may have listed.
        OriginCase{"UnreadableSettingsRefuseAny", kUnreadableSettings, "https://shop.example", false},
        OriginCase{"UnreadableSettingsRefuseNone", kUnreadableSettings, std::nullopt, false},
        OriginCase{"MisspelledKeyRefusesAny", OriginsSetting::misspelled("allowedOrigins"), "https://shop.example",
                   false},
        OriginCase{"BlankEntriesOnlyRefuseAny", listed({"", " "}), "https://anything.example", false},
        OriginCase{"AnEntryThatIsNoOriginMatchesNothing", listed({"null", "https://shop.example"}), "null",
                   false},
        OriginCase{"TheValidEntriesStillApply", listed({"https://shop.example/", "https://ok.example"}),
                   "https://ok.example", true},
        // Browsers leave the scheme's default port out: an entry with it, or a page with it, matches
        // the same origin without it; another scheme's default port is a port like any other.
        OriginCase{"HttpsEntryWithItsDefaultPort", listed({"https://shop.example:443"}),
                   "https://shop.example", true},
        OriginCase{"HttpsPageWithItsDefaultPort", listed({"https://shop.example"}),
                   "https://shop.example:443", true},
        OriginCase{"HttpEntryWithItsDefaultPort", listed({"http://shop.example:80"}), "http://shop.example",
                   true},
        OriginCase{"HttpPageWithItsDefaultPort", listed({"http://shop.example"}), "http://shop.example:80",
                   true},
        OriginCase{"WsEntryWithItsDefaultPort", listed({"ws://shop.example:80"}), "ws://shop.example", true},
        OriginCase{"WsPageWithItsDefaultPort", listed({"ws://shop.example"}), "ws://shop.example:80", true},
        OriginCase{"WssEntryWithItsDefaultPort", listed({"wss://shop.example:443"}), "wss://shop.example",
                   true},
        OriginCase{"WssPageWithItsDefaultPort", listed({"wss://shop.example"}), "wss://shop.example:443",
                   true},
        OriginCase{"DefaultPortWithLeadingZeros", listed({"https://shop.example:0443"}),
                   "https://shop.example", true},
        OriginCase{"HttpWithThePortOfHttps", listed({"http://shop.example:443"}), "http://shop.example",
                   false},
        OriginCase{"HttpsWithThePortOfHttp", listed({"https://shop.example"}), "https://shop.example:80",
                   false},
        OriginCase{"WsWithThePortOfWss", listed({"ws://shop.example"}), "ws://shop.example:443", false},
        OriginCase{"WssWithThePortOfWs", listed({"wss://shop.example:80"}), "wss://shop.example", false},
        OriginCase{"DefaultPortOfAnotherHost", listed({"https://shop.example:443"}),
                   "https://shop.example.evil", false}),
    [](const testing::TestParamInfo<OriginCase>& info) { return info.param.name; });

TEST_F(WebSocketServiceTest, OnlyAnAbsentOriginSettingIsWarnedAboutAtStart) {
    // The warning said "AllowedOrigins is empty" where an empty list refuses every page, and it
    // named no file, so the merchant did not know where the setting lives.
    const struct {
        const char* what;
        OriginsSetting allowed;
        bool warned;
    } cases[] = {
        {"absent", OriginsSetting::absent(), true},
        {"an empty list", listed({}), false},
        {"a list", listed({"https://shop.example"}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log->clear();
        stack->service.setAllowedOrigins(c.allowed);
        startService();
        EXPECT_EQ(log->contains(LogLevel::Warning,
                                "AllowedOrigins is not set in " +
                                    (stack->folder / "VarnelReceiver.plist").string() +
                                    ": every page may open a WebSocket and send payment requests"),
                  c.warned);
        stack->service.stop();
    }
}

TEST_F(WebSocketServiceTest, AnOriginSettingThatRefusesMoreThanItListsSaysWhy) {
    const struct {
        OriginsSetting allowed;
        std::vector<std::string> errors;
    } cases[] = {
        {OriginsSetting::notAList(), {"AllowedOrigins is not a list of texts: every page is refused"}},
        {listed({"shop.example", "https://ok.example"}),
         {"AllowedOrigins entry \"shop.example\" is not scheme://host[:port]: no page matches it"}},
        {listed({"\n"}),
         {"AllowedOrigins entry \"?\" is not scheme://host[:port]: no page matches it",
          "AllowedOrigins lists no origin: every page is refused"}},
        {listed({"https://ok.example"}), {}},
        {listed({}), {"AllowedOrigins lists no origin: every page is refused"}},
        {kUnreadableSettings,
         {"Settings file /home/merchant/.config/VarnelReceiver/VarnelReceiver.plist could not be read: "
          "every page is refused; to let pages in, stop the receiver and list them under AllowedOrigins "
          "in that file"}},
        {OriginsSetting::misspelled("allowedOrigins\t"),
         {"Settings key \"allowedOrigins?\" is not spelled AllowedOrigins: every page is refused"}},
        {OriginsSetting::absent(), {}},
    };
    for (const auto& c : cases) {
        log->clear();
        stack->service.setAllowedOrigins(c.allowed);
        std::vector<std::string> errors;
        for (const LogRecord& record : log->records())
            if (record.level == LogLevel::Error) errors.push_back(record.message);
        EXPECT_EQ(errors, c.errors);
    }
    // A setting that refuses every page is no absent one: no warning at start.
    stack->service.setAllowedOrigins(std::nullopt);
    startService();
    EXPECT_FALSE(log->contains(LogLevel::Warning, "AllowedOrigins is not set"));
}

TEST(AllowedOriginsTest, OriginForms) {
    for (const char* text :
         {"https://shop.example", "http://127.0.0.1:8080", "HTTPS://Shop.Example", "http://[::1]:8443",
          "chrome-extension://abc", "http://my_host.local:1", "https://a.example:65535"})
        EXPECT_TRUE(AllowedOrigins::isOrigin(text)) << text;
    for (const char* text :
         {"", "null", "shop.example", "https://", "https://shop.example/",
          "https://a.example:", "https://a.example:0", "https://a.example:65536", "https://a.example:123456",
          "https://a b.example", "https://user@a.example", "https://a.example?x", "1http://a.example",
          "http://[::1", "http://[]", "https:/a.example"})
        EXPECT_FALSE(AllowedOrigins::isOrigin(text)) << '"' << text << '"';
}

TEST(AllowedOriginsTest, WhichSettingsLetNoPageIn) {
    // What the merchant is told hangs on it: it must say "no page" exactly when no page gets in.
    const struct {
        OriginsSetting setting;
        bool refusesEvery;
    } cases[] = {
        {OriginsSetting::absent(), false},
        {listed({"https://shop.example"}), false},
        {listed({" https://shop.example\t"}), false},
        {listed({"shop.example", "http://127.0.0.1:8080"}), false},
        {listed({}), true},
        {listed({"shop.example", "", "https://shop.example/"}), true},
        {OriginsSetting::notAList(), true},
        {kUnreadableSettings, true},
        {OriginsSetting::misspelled("allowedOrigins"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.setting));
        EXPECT_EQ(AllowedOrigins::refusesEveryOrigin(c.setting), c.refusesEvery);
        // The same answer as the upgrades get: an entry of the list, or any page, gets in or not.
        AllowedOrigins origins;
        origins.set(c.setting);
        bool anyIn = origins.allows("https://anything.example");
        if (c.setting.kind() == OriginsSetting::Kind::listed)
            for (const std::string& entry : c.setting.origins()) anyIn = anyIn || origins.allows(entry);
        EXPECT_EQ(anyIn, !c.refusesEvery);
    }
}

// ---- TLS -----------------------------------------------------------------------------------------

class TlsTest : public WebSocketServiceTest {
  public:
    std::filesystem::path tlsFolder() const { return stack->folder / "tls"; }
    void writePair(const std::string& certificate, const std::string& key) {
        zem_test_support::writeTextFile(tlsFolder() / kCertificateFileName, certificate, 0644);
        zem_test_support::writeTextFile(tlsFolder() / kPrivateKeyFileName, key, 0600);
    }
    zem_test_support::TestCertificateAuthority authority;
    zem_test_support::TestCertificateAuthority::Pair pair = authority.issueServerPair();
};

TEST_F(TlsTest, AValidPairOnTheSecurePortMakesEveryConnectionTls) {
    writePair(pair.certificatePem, pair.keyPem);
    authority.writeCertificate(stack->folder / "ca.pem");
    startService();
    EXPECT_TRUE(stack->service.isSecure());
    EXPECT_FALSE(stack->service.plainOnSecurePort());
    WebSocketTestClient::Options options = clientOptions();
    options.tls = true;
    options.caFile = stack->folder / "ca.pem";
    WebSocketTestClient client(options);
    client.sendText(requestText("<A>1</A>"));
    const auto reply = client.receive();
    ASSERT_EQ(reply.kind, Kind::text);
    EXPECT_EQ(reply.data, expectedReply("<A>1</A>"));
    // A plain client gets no WebSocket.
    EXPECT_TRUE(WebSocketTestClient::tryConnect(clientOptions()));
}

// Completes a TLS handshake with the service on loopback (bounded by 5 s time-outs) with a client
// made from `context`, and runs `connected` on the connection; false when no handshake completes.
bool afterTlsHandshake(unsigned short port, SSL_CTX* context, const std::function<void(SSL*)>& connected) {
    using Connection = std::unique_ptr<SSL, decltype(&SSL_free)>;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval limit{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool done = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        const Connection connection(SSL_new(context), &SSL_free);
        SSL_set_fd(connection.get(), fd);
        done = SSL_connect(connection.get()) == 1;
        if (done) connected(connection.get());
    }
    ::close(fd);
    ERR_clear_error();
    return done;
}

// The suites of `version` with which a client gets through the service's TLS handshake: each suite
// that OpenSSL knows for that version is offered alone, in turn.
std::set<std::string> suitesTheServiceAccepts(unsigned short port, int version) {
    using Context = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;
    using Connection = std::unique_ptr<SSL, decltype(&SSL_free)>;
    const auto client = [version](const std::string& suite) {
        Context context(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
        SSL_CTX_set_security_level(context.get(), 0);  // the weak suites are offered too
        SSL_CTX_set_min_proto_version(context.get(), version);
        SSL_CTX_set_max_proto_version(context.get(), version);
        if (version == TLS1_3_VERSION)
            SSL_CTX_set_ciphersuites(context.get(), suite.c_str());
        else
            SSL_CTX_set_cipher_list(context.get(), suite.c_str());
        return context;
    };
    std::vector<std::string> known;
    {
        Context every = client(version == TLS1_3_VERSION ? "" : "ALL:COMPLEMENTOFALL");
        if (version == TLS1_3_VERSION)
            SSL_CTX_set_ciphersuites(every.get(),
                                     "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:"
                                     "TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_CCM_SHA256:"
                                     "TLS_AES_128_CCM_8_SHA256");
        const Connection probe(SSL_new(every.get()), &SSL_free);
        STACK_OF(SSL_CIPHER)* ciphers = SSL_get_ciphers(probe.get());
        for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i) {
            const SSL_CIPHER* cipher = sk_SSL_CIPHER_value(ciphers, i);
            const bool tls13Only = std::string_view(SSL_CIPHER_get_version(cipher)) == "TLSv1.3";
            if (tls13Only == (version == TLS1_3_VERSION)) known.push_back(SSL_CIPHER_get_name(cipher));
        }
    }
    EXPECT_GT(known.size(), version == TLS1_3_VERSION ? 2u : 20u);
    std::set<std::string> accepted;
    for (const std::string& suite : known) {
        const Context context = client(suite);
        afterTlsHandshake(port, context.get(), [&accepted](SSL* connection) {
            if (const SSL_CIPHER* cipher = SSL_get_current_cipher(connection))
                accepted.insert(SSL_CIPHER_get_name(cipher));
        });
    }
    return accepted;
}

TEST_F(TlsTest, OnlyForwardSecretAeadSuitesAreOffered) {
    // TLS 1.2 offered the CBC suites (ECDHE-ECDSA-AES128-SHA256 and others), which padding-oracle
    // timing attacks reach.
    writePair(pair.certificatePem, pair.keyPem);
    startService();
    ASSERT_TRUE(stack->service.isSecure());
    EXPECT_EQ(suitesTheServiceAccepts(stack->service.boundPort(), TLS1_2_VERSION),
              (std::set<std::string>{"ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-ECDSA-AES256-GCM-SHA384",
                                     "ECDHE-ECDSA-CHACHA20-POLY1305"}));
    // TLS 1.3 keeps OpenSSL's suites of a server.
    EXPECT_EQ(suitesTheServiceAccepts(stack->service.boundPort(), TLS1_3_VERSION),
              (std::set<std::string>{"TLS_AES_128_GCM_SHA256", "TLS_AES_256_GCM_SHA384",
                                     "TLS_CHACHA20_POLY1305_SHA256"}));
}

struct BrokenCase {
    const char* name;
    std::function<void(TlsTest&)> make;
    const char* fileAtFault;  // kCertificateFileName or kPrivateKeyFileName
    const char* reason;
    friend void PrintTo(const BrokenCase& c, std::ostream* out) { *out << c.name; }
};

class BrokenPairs : public TlsTest, public testing::WithParamInterface<BrokenCase> {};

TEST_P(BrokenPairs, GivePlainWebSocketAndAnErrorNamingTheFile) {
    // A certificate with a key that did not load gave plain ws:// without a word; a FIFO in place of
    // either file blocked the launch.
    GetParam().make(*this);
    ASSERT_TRUE(zem_test_support::endsWithin([&] { startService(); }, tlsFolder()));
    EXPECT_FALSE(stack->service.isSecure());
    EXPECT_FALSE(WebSocketTestClient::tryConnect(clientOptions()));
    const std::string line = std::string("Cannot use the TLS pair: ") + (tlsFolder() / GetParam().fileAtFault).string() +
                             ": " + GetParam().reason;
    std::vector<std::string> errors;
    for (const LogRecord& record : log->records())
        if (record.level != LogLevel::Info && record.message.rfind("AllowedOrigins", 0) != 0)
            errors.push_back(record.message);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind(line, 0), 0u) << errors[0];
    EXPECT_TRUE(log->contains(LogLevel::Error, "; the service runs without TLS"));
    // What the merchant is told of it: the folder and the same problem.
    const auto plain = stack->service.plainOnSecurePort();
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->folder, tlsFolder());
    EXPECT_EQ(plain->problem.rfind((tlsFolder() / GetParam().fileAtFault).string() + ": " + GetParam().reason, 0), 0u)
        << plain->problem;
}

void hostile(TlsTest& test, const char* name, zem_test_support::HostileKind kind) {
    test.writePair(test.pair.certificatePem, test.pair.keyPem);
    zem_test_support::makeHostileFile(test.tlsFolder() / name, kind,
                                      test.pair.certificatePem + std::string(1 << 20, '\n'));
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, BrokenPairs,
    testing::Values(
        BrokenCase{"EncryptedKey", [](TlsTest& t) { t.writePair(t.pair.certificatePem, t.pair.encryptedKeyPem("secret")); },
                   kPrivateKeyFileName, "the key does not load ("},
        BrokenCase{"GarbageKey",
                   [](TlsTest& t) {
                       t.writePair(t.pair.certificatePem, "-----BEGIN PRIVATE KEY-----\ngarbage\n-----END PRIVATE KEY-----\n");
                   },
                   kPrivateKeyFileName, "the key does not load ("},
        BrokenCase{"KeyOfAnotherPair",
                   [](TlsTest& t) { t.writePair(t.pair.certificatePem, t.authority.issueServerPair().keyPem); },
                   kPrivateKeyFileName, "the key does not load ("},
        BrokenCase{"NoKey",
                   [](TlsTest& t) {
                       zem_test_support::writeTextFile(t.tlsFolder() / kCertificateFileName, t.pair.certificatePem);
                   },
                   kPrivateKeyFileName, "No such file or directory"},
        BrokenCase{"NoCertificate",
                   [](TlsTest& t) { zem_test_support::writeTextFile(t.tlsFolder() / kPrivateKeyFileName, t.pair.keyPem); },
                   kCertificateFileName, "No such file or directory"},
        BrokenCase{"GarbageCertificate", [](TlsTest& t) { t.writePair("not a certificate", t.pair.keyPem); },
                   kCertificateFileName, "no certificate chain loads ("},
        BrokenCase{"CertificateFifo",
                   [](TlsTest& t) { hostile(t, kCertificateFileName, zem_test_support::HostileKind::fifo); },
                   kCertificateFileName, "not a regular file"},
        BrokenCase{"KeyFifo", [](TlsTest& t) { hostile(t, kPrivateKeyFileName, zem_test_support::HostileKind::fifo); },
                   kPrivateKeyFileName, "not a regular file"},
        BrokenCase{"KeyLinkedToAFifo",
                   [](TlsTest& t) { hostile(t, kPrivateKeyFileName, zem_test_support::HostileKind::linkToFifo); },
                   kPrivateKeyFileName, "not a regular file"},
        BrokenCase{"CertificateLinkedToDevZero",
                   [](TlsTest& t) { hostile(t, kCertificateFileName, zem_test_support::HostileKind::linkToDevZero); },
                   kCertificateFileName, "not a regular file"},
        BrokenCase{"OversizeCertificate",
                   [](TlsTest& t) { hostile(t, kCertificateFileName, zem_test_support::HostileKind::oversize); },
                   kCertificateFileName, "larger than 1048576 bytes"}),
    [](const testing::TestParamInfo<BrokenCase>& info) { return info.param.name; });

TEST_F(TlsTest, NoPairAtAllIsPlainWithoutALine) {
    EXPECT_FALSE(stack->service.plainOnSecurePort());
    startService();
    EXPECT_FALSE(stack->service.isSecure());
    EXPECT_FALSE(log->contains(LogLevel::Error, "TLS"));
    const auto plain = stack->service.plainOnSecurePort();
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->folder, tlsFolder());
    EXPECT_EQ(plain->problem, "");
    // A stopped service serves nothing, plain or not.
    stack->service.stop();
    EXPECT_FALSE(stack->service.plainOnSecurePort());
}

TEST_F(TlsTest, AnotherPortStaysPlainWhateverTheFolderHolds) {
    stack = std::make_unique<ReceiverStack>(EngineExecutor::kDefaultQueueLimit,
                                            [](WebSocketService::Options& o) { o.securePort = 7778; });
    writePair(pair.certificatePem, pair.keyPem);
    startService();
    EXPECT_FALSE(stack->service.isSecure());
    EXPECT_FALSE(stack->service.plainOnSecurePort());
    EXPECT_FALSE(WebSocketTestClient::tryConnect(clientOptions()));
}

// The line after the start line names the scheme served and, when the pair is missing or broken,
// the command that makes one: the start line alone read the same with and without TLS.
TEST_F(TlsTest, TheLineAfterTheStartLineNamesTheSchemeAndHowToGetTls) {
    const TempFolder pairs;
    const std::string folder = pairs.path().string();
    const std::string certificate = pair.certificatePem, key = pair.keyPem;
    const auto write = [&](const std::string& certificateText, const std::string& keyText) {
        if (!certificateText.empty())
            zem_test_support::writeTextFile(pairs / kCertificateFileName, certificateText);
        if (!keyText.empty()) zem_test_support::writeTextFile(pairs / kPrivateKeyFileName, keyText, 0600);
    };
    const std::string broken =
        "Serving ws:// (no TLS): the TLS pair in " + folder +
        " does not load; make a new pair with varnel-receiver-make-certificate --force "
        "(scripts/make-certificate --force in a source tree)";
    // A certificate outside its dates was served with "Serving wss:// (TLS)" alone, while every
    // browser refused it: the line names the dates and what makes and trusts a new pair.
    const auto dated = [&](const zem_test_support::CertificateValidity& validity) {
        return authority.issueServerPair({"127.0.0.1", "localhost"}, validity);
    };
    const auto expired = dated(kExpiredCertificate), future = dated(kFutureCertificate);
    const zem_test_support::CertificateValidity soon = twentyDaysLeft();
    const auto endsSoon = dated(soon);
    const std::string remedy =
        "make the pair again with varnel-receiver-make-certificate --force (scripts/make-certificate --force "
        "in a "
        "source tree), have the browser trust the new certificate, and restart VarnelReceiver";
    const std::string lapsed = "Serving wss:// (TLS), but the certificate in " + folder + " ";
    const struct {
        const char* name;
        std::string certificate, key;
        int securePort;
        std::string line;
        LogLevel level = LogLevel::Info;
    } cases[] = {
        {"ValidPair", certificate, key, 0, "Serving wss:// (TLS)"},
        {"NoPair", "", "", 0,
         "Serving ws:// (no TLS): no TLS pair in " + folder +
             "; make the pair with varnel-receiver-make-certificate (scripts/make-certificate in a source "
             "tree)"},
        {"KeyOnly", "", key, 0, broken},
        {"GarbageKey", certificate, "garbage", 0, broken},
        {"AnotherPort", certificate, key, 7778, "Serving ws:// (no TLS): TLS is served on port 7778 only"},
        {"Expired", expired.certificatePem, expired.keyPem, 0,
         lapsed +
             "expired on 2022-04-05 12:00:00 UTC (it was valid from 2020-01-01 00:00:00 UTC): browsers "
             "refuse it, "
             "so no page connects with wss://; " +
             remedy,
         LogLevel::Error},
        {"NotYetValid", future.certificatePem, future.keyPem, 0,
         lapsed +
             "is not valid before 2090-01-01 00:00:00 UTC (it is valid until 2092-04-05 12:00:00 UTC): "
             "browsers "
             "refuse it, so no page connects with wss://; " +
             remedy,
         LogLevel::Error},
        {"TwentyDaysLeft", endsSoon.certificatePem, endsSoon.keyPem, 0,
         lapsed + "expires on " + utcText(soon.notAfter) +
             ", in 20 days: from then on browsers refuse it and no page connects with wss://; before then, " +
             remedy,
         LogLevel::Warning},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(pairs / kCertificateFileName);
        std::filesystem::remove(pairs / kPrivateKeyFileName);
        write(c.certificate, c.key);
        stack = std::make_unique<ReceiverStack>(EngineExecutor::kDefaultQueueLimit,
                                                [&](WebSocketService::Options& o) {
                                                    o.securePort = c.securePort;
                                                    o.certificateFolder = pairs.path();
                                                });
        log->clear();
        startService();
        std::vector<std::pair<LogLevel, std::string>> lines;
        for (const LogRecord& record : log->records())
            if (record.message.rfind("Started", 0) == 0 || record.message.rfind("Serving", 0) == 0)
                lines.emplace_back(record.level, record.message);
        EXPECT_EQ(lines, (std::vector<std::pair<LogLevel, std::string>>{
                             {LogLevel::Info, "Started WebSocket server on port: 0"}, {c.level, c.line}}));
        stack->service.stop();
    }
}

// What a client that checks the service's certificate against `caFile` finds (X509_V_OK, or the
// error), from a handshake that goes on whatever it finds; -1 when no handshake completes.
long verifyResultOfTheServedCertificate(unsigned short port, const std::filesystem::path& caFile) {
    const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()),
                                                                    &SSL_CTX_free);
    SSL_CTX_load_verify_locations(context.get(), caFile.c_str(), nullptr);
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
    long result = -1;
    afterTlsHandshake(port, context.get(),
                      [&result](SSL* connection) { result = SSL_get_verify_result(connection); });
    return result;
}

TEST_F(TlsTest, APairOutsideItsDatesIsServedAllTheSame) {
    // The pair is the merchant's: the service serves it, and says what browsers make of it.
    authority.writeCertificate(stack->folder / "ca.pem");
    const zem_test_support::CertificateValidity soon = twentyDaysLeft();
    const struct {
        const char* name;
        zem_test_support::CertificateValidity validity;
        long verifyResult;  // what a client that checks the certificate finds, as a browser does
    } cases[] = {
        {"Expired", kExpiredCertificate, X509_V_ERR_CERT_HAS_EXPIRED},
        {"NotYetValid", kFutureCertificate, X509_V_ERR_CERT_NOT_YET_VALID},
        {"TwentyDaysLeft", soon, X509_V_OK},
        {"Valid", zem_test_support::CertificateValidity::fromNow(-3600, 400L * 24 * 3600), X509_V_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeTlsPair(tlsFolder(), c.validity, authority);
        startService();
        EXPECT_TRUE(stack->service.isSecure());
        const auto served = stack->service.servedCertificate();
        ASSERT_TRUE(served);
        EXPECT_EQ(served->folder, tlsFolder());
        EXPECT_EQ(served->dates, (CertificateDates{c.validity.notBefore, c.validity.notAfter}));
        WebSocketTestClient::Options options = clientOptions();
        options.tls = true;
        options.caFile = stack->folder / "ca.pem";
        EXPECT_EQ(verifyResultOfTheServedCertificate(stack->service.boundPort(), stack->folder / "ca.pem"),
                  c.verifyResult);
        // A page still connects while the certificate is in its dates.
        const std::optional<std::string> error = WebSocketTestClient::tryConnect(options);
        EXPECT_EQ(error.has_value(), c.verifyResult != X509_V_OK) << error.value_or("");
        stack->service.stop();
        EXPECT_FALSE(stack->service.servedCertificate());
    }
}

TEST(CertificateDatesTest, StandingAndDays) {
    // notBefore 2020-01-01 00:00:00 UTC, notAfter 2020-03-01 00:00:00 UTC.
    const CertificateDates dates{1577836800, 1583020800};
    constexpr std::time_t day = 24 * 3600;
    using Standing = CertificateDates::Standing;
    const struct {
        std::time_t now;
        Standing standing;
        long days;
        std::string text;
    } cases[] = {
        {dates.notBefore - 1, Standing::notYetValid, 61,
         "is not valid before 2020-01-01 00:00:00 UTC (it is valid until 2020-03-01 00:00:00 UTC)"},
        {dates.notBefore, Standing::valid, 60, "is valid until 2020-03-01 00:00:00 UTC"},
        {dates.notAfter - 30 * day - 1, Standing::valid, 31, "is valid until 2020-03-01 00:00:00 UTC"},
        {dates.notAfter - 30 * day, Standing::endsSoon, 30, "expires on 2020-03-01 00:00:00 UTC, in 30 days"},
        {dates.notAfter - day - 1, Standing::endsSoon, 2, "expires on 2020-03-01 00:00:00 UTC, in 2 days"},
        {dates.notAfter - 60, Standing::endsSoon, 1, "expires on 2020-03-01 00:00:00 UTC, in 1 day"},
        {dates.notAfter, Standing::expired, 0,
         "expired on 2020-03-01 00:00:00 UTC (it was valid from 2020-01-01 00:00:00 UTC)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.now);
        EXPECT_EQ(dates.standing(c.now), c.standing);
        EXPECT_EQ(dates.daysLeft(c.now), c.days);
        EXPECT_EQ(dates.describe(c.now), c.text);
    }
}

// ---- Start, restart and stop ---------------------------------------------------------------------

TEST_F(WebSocketServiceTest, StopSendsGoingAwayToEveryConnection) {
    startService();
    std::vector<std::unique_ptr<WebSocketTestClient>> clients;
    for (int i = 0; i < 3; ++i) clients.push_back(connect());
    ASSERT_TRUE(connectionsLogged(3));
    log->clear();
    // The pages read while the service stops, as a browser does, so each close is answered.
    std::vector<std::future<WebSocketTestClient::Received>> reads;
    for (auto& client : clients)
        reads.push_back(std::async(std::launch::async, [&client] { return client->receive(); }));
    stack->service.stop();
    for (auto& read : reads) {
        const auto received = read.get();
        EXPECT_EQ(received.kind, Kind::closed) << received.data;
        EXPECT_EQ(received.closeCode, 1001);
    }
    EXPECT_EQ(withoutClosedLines(log->messages("WebSocketService")),
              (std::vector<std::string>{"Closing WebSocket connections", "Stopping WebSocket server",
                                        "EventLoop did shutdown"}));
    EXPECT_FALSE(stack->service.isRunning());
    log->clear();
    stack->service.stop();  // nothing runs: nothing happens
    EXPECT_TRUE(log->records().empty());
}

TEST_F(WebSocketServiceTest, NoPageConnectsWhileStopWaitsForTheCloses) {
    // The wait for the closes is long here, and ended by the page below.
    stack = std::make_unique<ReceiverStack>(EngineExecutor::kDefaultQueueLimit,
                                            [](WebSocketService::Options& o) { o.closeWait = 60s; });
    startService();
    // A page that reads the close frame but does not answer it: stop waits for that connection.
    const int silent = zem_test_support::openRawWebSocket("127.0.0.1", stack->service.boundPort());
    ASSERT_GE(silent, 0);
    ASSERT_TRUE(connectionsLogged(1));
    const WebSocketTestClient::Options late = clientOptions();  // read before stop runs on its thread
    auto stopping = std::async(std::launch::async, [this] { stack->service.stop(); });
    unsigned char close[4] = {};
    ASSERT_EQ(recv(silent, close, sizeof close, MSG_WAITALL), 4);
    EXPECT_EQ(close[0], 0x88);
    EXPECT_EQ((close[2] << 8) | close[3], 1001);
    // A page that connects now would get no close of its own: it is not accepted.
    EXPECT_TRUE(WebSocketTestClient::tryConnect(late));
    ::close(silent);
    stopping.get();
    EXPECT_FALSE(log->contains(LogLevel::Info, "Number of connections: 2"));
}

TEST_F(WebSocketServiceTest, RestartOnTheBoundPortKeepsEverything) {
    startService();
    const unsigned short port = stack->service.boundPort();
    auto client = connect();
    ASSERT_TRUE(connectionsLogged(1));
    log->clear();
    ASSERT_FALSE(stack->service.restart(port));
    EXPECT_TRUE(log->records().empty());
    client->sendText(requestText("<A/>"));
    EXPECT_EQ(client->receive().kind, Kind::text);
}

TEST_F(WebSocketServiceTest, RestartOnAnotherPortClosesWithGoingAwayAndBindsAnew) {
    startService();
    auto client = connect();
    ASSERT_TRUE(connectionsLogged(1));
    log->clear();
    auto read = std::async(std::launch::async, [&client] { return client->receive(); });
    ASSERT_FALSE(stack->service.restart(0));  // never the bound port, so always a new bind
    const auto received = read.get();
    EXPECT_EQ(received.kind, Kind::closed);
    EXPECT_EQ(received.closeCode, 1001);
    EXPECT_EQ(withoutClosedLines(log->messages("WebSocketService")),
              (std::vector<std::string>{"Closing WebSocket connections", "Stopping WebSocket server",
                                        "EventLoop did shutdown", "Started WebSocket server on port: 0",
                                        "Serving ws:// (no TLS): no TLS pair in " +
                                            (stack->folder / "tls").string() +
                                            "; make the pair with varnel-receiver-make-certificate "
                                            "(scripts/make-certificate in a source tree)"}));
    EXPECT_TRUE(stack->service.isRunning());
    EXPECT_NE(stack->service.boundPort(), 0);
    auto again = connect();
    again->sendText(requestText("<A/>"));
    EXPECT_EQ(again->receive().kind, Kind::text);
}

TEST_F(WebSocketServiceTest, ChangesInTheBackgroundRunInTurnAndTheEndDropsTheOnesNotBegun) {
    // Save ran the restart, with its wait for a running request, on the caller's (the user
    // interface's) thread.
    startService();
    stack->engines.hold();
    auto client = connect();
    client->sendText(requestText("<SALE/>"));
    ASSERT_TRUE(stack->engines.waitStarted(1));
    std::mutex mutex;
    std::vector<std::string> done;
    const auto record = [&](const char* what) {
        return [&, what](std::error_code error) {
            std::lock_guard<std::mutex> lock(mutex);
            done.push_back(std::string(what) + (error ? " failed" : ""));
        };
    };
    // Both return at once; the first waits on the service's thread for the running request.
    stack->service.changeInBackground(0, record("restart"));
    stack->service.changeInBackground(std::nullopt, record("stop"));
    ASSERT_TRUE(eventually(
        [&] { return log->contains(LogLevel::Info, "Waiting up to 60 s for the running request to end"); }));
    EXPECT_TRUE(stack->service.isRunning());
    stack->engines.release();
    EXPECT_EQ(client->receive().data, expectedReply("<SALE/>"));
    EXPECT_EQ(client->receive().closeCode, 1001);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return done.size() == 2;
    }));
    EXPECT_EQ(done, (std::vector<std::string>{"restart", "stop"}));
    EXPECT_FALSE(stack->service.isRunning());

    // At the end, a change still queued behind a running one never runs.
    ASSERT_FALSE(stack->service.start(0));
    stack->engines.hold();
    auto next = connect();
    next->sendText(requestText("<NEXT/>"));
    ASSERT_TRUE(stack->engines.waitStarted(2));
    log->clear();
    stack->service.changeInBackground(std::nullopt, record("second stop"));
    stack->service.changeInBackground(0, record("second restart"));
    ASSERT_TRUE(eventually(
        [&] { return log->contains(LogLevel::Info, "Waiting up to 60 s for the running request to end"); }));
    auto ending = std::async(std::launch::async, [this] { stack->service.stopForGood(); });
    EXPECT_EQ(ending.wait_for(50ms), std::future_status::timeout);
    stack->engines.release();
    ending.get();
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(done, (std::vector<std::string>{"restart", "stop", "second stop"}));
    EXPECT_FALSE(stack->service.isRunning());
}

// A page that connects again at once while the service stops (as one does on the going-away
// close): its upgrade completes after the service has let go of the connections it closed, before
// the loop ends. Such a connection must not stay behind in the list of a server that is gone.
TEST_F(WebSocketServiceTest, AConnectionThatArrivesWhileTheServiceStopsDoesNotOutliveIt) {
    // A page whose TCP connection was accepted before the stop finishes its upgrade while the stop
    // is held at its "Stopping WebSocket server" line, with the loop still running.
    class ConnectingAtStop : public MemoryLogSink {
      public:
        std::function<void()> onStopping;
        void write(const LogRecord& record) override {
            MemoryLogSink::write(record);
            if (record.message == "Stopping WebSocket server" && onStopping) std::exchange(onStopping, nullptr)();
        }
    };
    auto sink = std::make_shared<ConnectingAtStop>();
    const std::shared_ptr<LogSink> previous = Logger::setSink(sink);
    startService();
    const int late = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(late, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(stack->service.boundPort());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(late, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    {
        // The listener takes connections in their order: once a later page is served, the raw one
        // has been accepted too.
        auto probe = connect();
        probe->sendText(requestText("<A/>"));
        ASSERT_EQ(probe->receive().kind, Kind::text);
    }
    ASSERT_TRUE(eventually([&] { return stack->service.connectionCount() == 0; }));
    sink->clear();
    bool upgraded = false;
    sink->onStopping = [&] {
        const std::string request = upgradeRequest("");
        ASSERT_EQ(::send(late, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        // Its line is not written: the probe's came less than 10 s before.
        upgraded = eventually([&] { return stack->service.connectionCount() == 1; });
    };
    ASSERT_FALSE(stack->service.restart(0));
    Logger::setSink(previous);
    ::close(late);
    ASSERT_TRUE(upgraded);
    EXPECT_EQ(stack->service.connectionCount(), 0u);
    // The new server serves as ever, and stops with nothing of the old one left to close.
    auto client = connect();
    client->sendText(requestText("<A/>"));
    EXPECT_EQ(client->receive().kind, Kind::text);
    stack->service.stop();
    EXPECT_EQ(stack->service.connectionCount(), 0u);
}

TEST_F(WebSocketServiceTest, APortInUseFailsTheStartAndALaterRestartBindsAgain) {
    auto blocker = std::make_unique<zem_test_support::LoopbackPeer>();  // listens on 127.0.0.1
    const unsigned short port = static_cast<unsigned short>(blocker->port());
    const std::error_code error = stack->service.start(port);
    ASSERT_TRUE(error);
    EXPECT_EQ(error, std::errc::address_in_use);
    EXPECT_TRUE(log->contains(LogLevel::Error, "Failed binding to port: Address already in use"));
    EXPECT_FALSE(stack->service.isRunning());
    blocker.reset();
    ASSERT_FALSE(stack->service.restart(port));
    EXPECT_EQ(stack->service.boundPort(), port);
}

TEST_F(WebSocketServiceTest, StartingAgainStopsTheRunningServerFirst) {
    startService();
    const unsigned short first = stack->service.boundPort();
    startService();
    EXPECT_TRUE(log->contains(LogLevel::Info, "EventLoop did shutdown"));
    WebSocketTestClient::Options options = clientOptions();
    EXPECT_NE(options.port, first);
    EXPECT_FALSE(WebSocketTestClient::tryConnect(options));
    options.port = first;
    EXPECT_TRUE(WebSocketTestClient::tryConnect(options));
}

TEST_F(WebSocketServiceTest, APortOutOfRangeIsRefused) {
    EXPECT_EQ(stack->service.start(65536), std::errc::invalid_argument);
    EXPECT_EQ(stack->service.start(-1), std::errc::invalid_argument);
    EXPECT_FALSE(stack->service.isRunning());
}

// ---- Replies and closed connections --------------------------------------------------------------

TEST_F(WebSocketServiceTest, AReplyAfterItsClientLeftOnlyWritesItsLine) {
    startService();
    stack->engines.hold();
    auto client = connect();
    client->sendText(requestText("<A/>"));
    ASSERT_TRUE(stack->engines.waitStarted(1));
    client->drop();
    ASSERT_TRUE(closeLogged(0));
    EXPECT_EQ(stack->service.connectionCount(), 0u);
    stack->engines.release();
    ASSERT_TRUE(stack->executor.waitIdle(10s));
    EXPECT_TRUE(log->contains(LogLevel::Debug, "Sent response: "));
    // The service serves on.
    auto next = connect();
    next->sendText(requestText("<B/>"));
    EXPECT_EQ(next->receive().kind, Kind::text);
}

TEST_F(WebSocketServiceTest, AReplyThatComesAfterTheWaitIsStillSentBeforeGoingAway) {
    // Stop waits only briefly for the running request (which posts nothing), then on to its end:
    // its reply still goes out, and the loop outlives it.
    stack = std::make_unique<ReceiverStack>(EngineExecutor::kDefaultQueueLimit,
                                            [](WebSocketService::Options& o) { o.requestWait = 100ms; });
    startService();
    stack->engines.hold();
    auto client = connect();
    client->sendText(requestText("<A/>"));
    ASSERT_TRUE(stack->engines.waitStarted(1));
    auto stopping = std::async(std::launch::async, [this] { stack->service.stop(); });
    // Released when the test ends early too, so the stop it waits for ends.
    struct Release {
        FakeEngineFactory& engines;
        ~Release() { engines.release(); }
    } release{stack->engines};
    ASSERT_TRUE(eventually([&] {
        return log->contains(LogLevel::Warning,
                             "it is stopped before its sale reaches the gateway; waiting for its end");
    }));
    stack->engines.release();
    const auto reply = client->receive();
    EXPECT_EQ(reply.kind, Kind::text) << reply.data;
    EXPECT_EQ(reply.data, expectedReply("<A/>"));
    EXPECT_EQ(client->receive().closeCode, 1001);
    stopping.get();
    ASSERT_TRUE(stack->executor.waitIdle(10s));
    EXPECT_TRUE(log->contains(LogLevel::Debug, "Sent response: "));
}

TEST_F(WebSocketServiceTest, ARequestWhoseConnectionClosedWhileWaitingIsDropped) {
    startService();
    stack->engines.hold();
    auto first = connect();
    first->sendText(requestText("<FIRST/>"));
    ASSERT_TRUE(stack->engines.waitStarted(1));
    auto second = connect();
    second->sendText(requestText("<SECOND/>"));
    ASSERT_TRUE(eventually([&] { return stack->echo.lines().size() == 2; }));
    second->close();
    ASSERT_TRUE(eventually([&] { return stack->service.connectionCount() == 1; }));
    stack->engines.release();
    EXPECT_EQ(first->receive().kind, Kind::text);
    ASSERT_TRUE(stack->executor.waitIdle(10s));
    EXPECT_EQ(stack->engines.payloads().size(), 1u);
    EXPECT_TRUE(log->contains(LogLevel::Info, "Request dropped: its connection closed before it started"));
}

TEST_F(WebSocketServiceTest, ALongTransactionHoldsUpNeitherAcceptsNorOtherReplies) {
    startService();
    stack->engines.hold();
    auto busy = connect();
    busy->sendText(requestText("<LONG/>"));
    ASSERT_TRUE(stack->engines.waitStarted(1));
    auto other = connect();  // accepted while the engine is busy
    other->sendText("");
    const auto reply = other->receive();
    ASSERT_EQ(reply.kind, Kind::text);
    EXPECT_EQ(reply.data, VarnelRequest::errorReply("Empty Request"));
    stack->engines.release();
    EXPECT_EQ(busy->receive().kind, Kind::text);
}

// ---- Stopping while a request runs ----------------------------------------------------------------

// A latch the fake engine's behaviour waits on until the test opens it. Shared with the behaviour,
// which may outlive the test's body; open() is idempotent.
class Latch {
  public:
    void wait() { opened_.wait(); }
    void open() {
        std::call_once(once_, [this] { promise_.set_value(); });
    }

  private:
    std::promise<void> promise_;
    std::shared_future<void> opened_ = promise_.get_future().share();
    std::once_flag once_;
};

// Opens the latch when the test's body ends, so a test that fails early leaves no engine call
// waiting (declared after the future of a stop that waits for that call).
struct OpenedAtExit {
    std::shared_ptr<Latch> latch = std::make_shared<Latch>();
    ~OpenedAtExit() { latch->open(); }
};

TEST_F(WebSocketServiceTest, StopTakesNoNewRequestAndDeliversTheRunningReplyBeforeGoingAway) {
    // Quitting or a Save during a sale closed the page's connection with 1001 at once: the page
    // never got the sale's reply. A request waiting behind it, or sent while stop waited, got only
    // the close.
    startService();
    std::future<void> stopping;
    const OpenedAtExit atExit;
    const std::shared_ptr<Latch> latch = atExit.latch;
    stack->engines.setBehaviour([latch](const std::string& payload) -> std::optional<std::string> {
        latch->wait();
        return approvalFor(payload);
    });
    auto running = connect();
    running->sendText(requestText("<RUNNING/>"));
    ASSERT_TRUE(stack->engines.waitStarted(1));
    auto waiting = connect();
    waiting->sendText(requestText("<WAITING/>"));
    auto late = connect();
    ASSERT_TRUE(eventually([&] { return stack->echo.lines().size() == 2; }));

    stopping = std::async(std::launch::async, [this] { stack->service.stop(); });
    ASSERT_TRUE(eventually(
        [&] { return log->contains(LogLevel::Info, "Waiting up to 60 s for the running request to end"); }));
    // No connection is accepted and no text starts a request while stop waits; the waiting request
    // and a text sent now are answered at once, while the running one goes on.
    EXPECT_TRUE(WebSocketTestClient::tryConnect(clientOptions()));
    late->sendText(requestText("<LATE/>"));
    ASSERT_TRUE(eventually(
        [&] { return log->contains(LogLevel::Info, "Request not taken: the service is stopping"); }));
    for (auto* client : {waiting.get(), late.get()}) {
        const auto answer = client->receive();
        EXPECT_EQ(answer.kind, Kind::text) << answer.data;
        EXPECT_EQ(answer.data, VarnelRequest::errorReply("RECEIVER STOPPING"));
    }
    EXPECT_EQ(stopping.wait_for(0ms), std::future_status::timeout);
    latch->open();

    const auto reply = running->receive();
    EXPECT_EQ(reply.kind, Kind::text) << reply.data;
    EXPECT_EQ(reply.data, expectedReply("<RUNNING/>"));
    for (auto* client : {running.get(), waiting.get(), late.get()}) {
        const auto closed = client->receive();
        EXPECT_EQ(closed.kind, Kind::closed) << closed.data;
        EXPECT_EQ(closed.closeCode, 1001);
    }
    stopping.get();
    ASSERT_TRUE(stack->executor.waitIdle(10s));
    EXPECT_EQ(stack->engines.payloads().size(), 1u);
    EXPECT_TRUE(log->contains(LogLevel::Info, "Dropped 1 waiting requests: their service stops"));
    EXPECT_EQ(stack->engines.stoppedRequests(), 0u);
}

struct RunningAtStopCase {
    const char* name;
    bool postedBeforeTheBound;  // the running request has posted its sale when the wait ends
    bool endsWhenStopped;       // it ends once stop has logged `line` (else only after the stop)
    const char* line;           // what stop logs when its wait ends
    friend void PrintTo(const RunningAtStopCase& c, std::ostream* out) { *out << c.name; }
};

class RunningAtStop : public WebSocketServiceTest, public testing::WithParamInterface<RunningAtStopCase> {};

TEST_P(RunningAtStop, IsStoppedBeforeItsPostUnlessPostedAndRepliesBeforeTheClose) {
    // A request stopped before its post got no reply: the page saw only the going-away close. One
    // that did not end after the stop held the stop (and the quit or the Save) for as long as it
    // ran on.
    stack =
        std::make_unique<ReceiverStack>(EngineExecutor::kDefaultQueueLimit, [](WebSocketService::Options& o) {
            o.requestWait = 100ms;
            o.stoppedRequestWait = 200ms;
        });
    startService();
    const RunningAtStopCase& c = GetParam();
    std::future<void> stopping;
    const OpenedAtExit atExit;
    const std::shared_ptr<Latch> latch = atExit.latch;
    auto postedAfterTheBound = std::make_shared<std::promise<bool>>();
    FakeEngineFactory& engines = stack->engines;
    const bool postsFirst = c.postedBeforeTheBound;
    // As the engine does: a request stopped before its post ends with its failure reply.
    engines.setBehaviour([&engines, latch, postedAfterTheBound,
                          postsFirst](const std::string& payload) -> std::optional<std::string> {
        if (postsFirst) engines.post();
        latch->wait();
        if (!postsFirst && !engines.post()) {
            postedAfterTheBound->set_value(false);
            return VarnelRequest::errorReply("RECEIVER STOPPING");
        }
        if (!postsFirst) postedAfterTheBound->set_value(true);
        return approvalFor(payload);
    });
    auto client = connect();
    client->sendText(requestText("<SALE/>"));
    ASSERT_TRUE(stack->engines.waitStarted(1));
    stopping = std::async(std::launch::async, [this] { stack->service.stop(); });
    ASSERT_TRUE(eventually([&] { return log->contains(LogLevel::Warning, c.line); }));
    if (c.endsWhenStopped) {
        // Stop waits on for the request; its reply comes first, then the close.
        EXPECT_EQ(stopping.wait_for(50ms), std::future_status::timeout);
        latch->open();
    }
    const auto reply = client->receive();
    EXPECT_EQ(reply.kind, Kind::text) << reply.data;
    EXPECT_EQ(reply.data, c.postedBeforeTheBound ? expectedReply("<SALE/>")
                                                 : VarnelRequest::errorReply("RECEIVER STOPPING"));
    const auto closed = client->receive();
    EXPECT_EQ(closed.kind, Kind::closed) << closed.data;
    EXPECT_EQ(closed.closeCode, 1001);
    stopping.get();
    // One that ends only now: its reply goes nowhere.
    latch->open();
    if (!c.postedBeforeTheBound) {
        // The sale that comes to its post after the stop never posts.
        EXPECT_FALSE(postedAfterTheBound->get_future().get());
    }
    ASSERT_TRUE(stack->executor.waitIdle(10s));
    // Stop asked the engine to stop it.
    EXPECT_EQ(stack->engines.stoppedRequests(), 1u);
    const std::vector<std::string> sent = log->messages("WebSocketConnection");
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                            [](const std::string& line) { return line.rfind("Sent response: ", 0) == 0; }),
              1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunningAtStop,
    testing::Values(
        RunningAtStopCase{
            "NotYetPosted", false, true,
            "The running request did not end within 0.1 s: it is stopped before its sale reaches "
            "the gateway; waiting for its end (at most 0.2 s)"},
        RunningAtStopCase{
            "Posted", true, true,
            "The running request did not end within 0.1 s and its sale was posted: waiting for its "
            "end"},
        // Its page is answered without it, and the stop goes on.
        RunningAtStopCase{
            "StoppedAndNotEnding", false, false,
            "The stopped request did not end within 0.2 s: answered \"RECEIVER STOPPING\" without it"}),
    [](const testing::TestParamInfo<RunningAtStopCase>& info) { return info.param.name; });

// ---- The bound on connections ----------------------------------------------------------------------

TEST(ConnectionLimitTest, LeavesTheEnginesReserveOfTheDescriptorLimit) {
    const struct {
        std::uint64_t descriptorLimit;
        size_t open;
        size_t connections;
    } cases[] = {
        {1024, 36, 1024 - 36 - kDescriptorReserve},
        {20000, 10, 20000 - 10 - kDescriptorReserve},
        {kDescriptorReserve + 11, 10, 1},
        {kDescriptorReserve + 10, 10, 1},  // nothing left: one all the same, so a page can reach it
        {64, 100, 1},
        {std::uint64_t{1} << 40, 10, size_t{1} << 20},
    };
    for (const auto& c : cases)
        EXPECT_EQ(connectionLimitFor(c.descriptorLimit, c.open), c.connections)
            << c.descriptorLimit << " descriptors, " << c.open << " open";
    EXPECT_GT(connectionLimitForThisProcess(), 1u);
}

TEST(ConnectionLimitTest, OneAddressHoldsHalfOfTheConnectionsRoundedUp) {
    const struct {
        size_t service, perAddress;
    } cases[] = {{1, 1}, {2, 1}, {3, 2}, {8, 4}, {924, 462}, {size_t{1} << 20, size_t{1} << 19}};
    for (const auto& c : cases) {
        EXPECT_EQ(connectionLimitPerAddress(c.service), c.perAddress) << c.service;
        EXPECT_EQ(ConnectionSlots(c.service).limitPerAddress(), c.perAddress) << c.service;
    }
}

TEST(SparseLineTest, WritesOneLineAnIntervalAndTheNextCountsThoseLeftOut) {
    using namespace std::chrono;
    const steady_clock::time_point start = steady_clock::now();
    const struct {
        milliseconds at;
        std::optional<size_t> due;  // the lines left out before this one; nullopt: left out itself
    } calls[] = {
        {0ms, 0},          {1ms, std::nullopt},     {9999ms, std::nullopt}, {10000ms, 2},
        {10001ms, std::nullopt}, {25000ms, 1}, {35000ms, 0},
    };
    SparseLine line;
    for (const auto& call : calls) EXPECT_EQ(line.due(start + call.at), call.due) << call.at.count() << " ms";
    EXPECT_EQ(SparseLine::leftOutNote(0, "closed"), "");
    EXPECT_EQ(SparseLine::leftOutNote(3, "established"), " (3 more established since the last such line)");
}

TEST_F(WebSocketServiceTest, AFloodOfConnectionsWritesItsLinesSparselyAndAPagesRequestIsServed) {
    // A local process opening and closing WebSockets during a sale wrote two lines for each, and a
    // slow reader of the log lost the sale's own lines among them; so did upgrades from a page
    // that is not listed, one line each with the origin it sent.
    const std::string unlisted = "https://" + std::string(2000, 'x') + ".example";
    const struct {
        const char* name;
        std::function<void(unsigned short port)> connectOnce;
        std::vector<std::string> lines;  // the kinds of line each connection of the flood writes
    } floods[] = {
        {"opened and closed",
         [&](unsigned short port) {
             WebSocketTestClient::Options options = clientOptions();
             options.port = port;
             options.origin = "https://shop.example";
             WebSocketTestClient(options).close();
         },
         {"New WebSocket connection established. Number of connections: ",
          "WebSocket connection closed. Number of connections: "}},
        {"refused for their origin",
         [&](unsigned short port) {
             const std::string response = zem_test_support::rawHttpExchange(
                 "127.0.0.1", port, upgradeRequest("Origin: " + unlisted + "\r\n"), std::chrono::seconds(10));
             EXPECT_EQ(response.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << response;
         },
         {"Refused a WebSocket upgrade from origin: " + unlisted}},
    };
    for (const auto& flood : floods) {
        SCOPED_TRACE(flood.name);
        stack = std::make_unique<ReceiverStack>();
        log->clear();
        stack->service.setAllowedOrigins(listed({"https://shop.example"}));
        startService();
        const auto start = std::chrono::steady_clock::now();
        constexpr int kFlood = 40;
        for (int i = 0; i < kFlood; ++i) flood.connectOnce(stack->service.boundPort());
        ASSERT_TRUE(eventually([&] { return stack->service.connectionCount() == 0; }));
        WebSocketTestClient::Options options = clientOptions();
        options.origin = "https://shop.example";
        WebSocketTestClient page(options);
        page.sendText(requestText("<AMOUNT>2.00</AMOUNT>"));
        ASSERT_EQ(page.receive().kind, Kind::text);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        // One line of each kind an interval, the first at once.
        const size_t bound = 1 + static_cast<size_t>(elapsed / SparseLine::kInterval);
        for (const std::string& kind : flood.lines) {
            size_t written = 0;
            for (const std::string& line : log->messages("WebSocketService"))
                written += line.rfind(kind, 0) == 0;
            EXPECT_GE(written, 1u) << kind;
            EXPECT_LE(written, bound) << kind;
        }
        EXPECT_TRUE(
            log->contains(LogLevel::Debug, "Received message: processOnDemand|<AMOUNT>2.00</AMOUNT>"));
    }
}

// Which socket gives way to a new one at a bound. The held sockets arrive in the order listed;
// those listed in `used` then carry a request each, in that order, whose reply goes out at once.
struct GiveWayCase {
    const char* name;
    size_t limit;  // the service's bound; an address holds half of it, rounded up
    enum class Use { upgrading, upgraded, awaiting };
    struct Held {
        const char* name;
        const char* address;
        Use use = Use::upgraded;
    };
    std::vector<Held> held;
    std::vector<const char*> used;
    const char* newcomer;
    ConnectionSlots::Admission::Bound bound;
    const char* closed;  // the one that gives way; null: the new one is refused
    friend void PrintTo(const GiveWayCase& c, std::ostream* out) { *out << c.name; }
};

class ConnectionSlotsTest : public testing::TestWithParam<GiveWayCase> {};

TEST_P(ConnectionSlotsTest, WhichConnectionGivesWayAtTheBounds) {
    const GiveWayCase& c = GetParam();
    const auto slots = std::make_shared<ConnectionSlots>(c.limit);
    std::vector<std::string> closed;
    std::map<std::string, std::unique_ptr<ConnectionSlots::Slot>> held;
    for (const GiveWayCase::Held& entry : c.held) {
        ConnectionSlots::Admission admission = slots->take(net::ip::make_address(entry.address));
        ASSERT_TRUE(admission.slot) << entry.name;
        ASSERT_EQ(admission.bound, ConnectionSlots::Admission::Bound::none) << entry.name;
        ConnectionSlots::Slot& slot = *admission.slot;
        slot.closeWith([&closed, name = std::string(entry.name)] { closed.push_back(name); });
        if (entry.use != GiveWayCase::Use::upgrading) slot.upgraded();
        if (entry.use == GiveWayCase::Use::awaiting) slot.setAwaitingReply(true);
        held[entry.name] = std::move(admission.slot);
    }
    for (const char* name : c.used) {
        held.at(name)->setAwaitingReply(true);
        held.at(name)->setAwaitingReply(false);
    }
    const ConnectionSlots::Admission admission = slots->take(net::ip::make_address(c.newcomer));
    EXPECT_EQ(admission.bound, c.bound);
    if (!c.closed) {
        EXPECT_FALSE(admission.slot);
        EXPECT_TRUE(closed.empty()) << closed.front();
        return;
    }
    ASSERT_TRUE(admission.slot);
    EXPECT_EQ(closed, std::vector<std::string>{c.closed});
    const auto gone = std::find_if(c.held.begin(), c.held.end(),
                                   [&](const GiveWayCase::Held& entry) { return entry.name == std::string(c.closed); });
    ASSERT_NE(gone, c.held.end());
    EXPECT_EQ(admission.closedFrom, net::ip::make_address(gone->address));
    EXPECT_EQ(admission.closedInUpgrade, gone->use == GiveWayCase::Use::upgrading);
    EXPECT_EQ(slots->taken(), c.held.size());
}

using Use = GiveWayCase::Use;
using Bound = ConnectionSlots::Admission::Bound;
// Documentation addresses (192.0.2.x) stand for hosts on the network: nothing connects here.
INSTANTIATE_TEST_SUITE_P(
    Bounds, ConnectionSlotsTest,
    testing::Values(
        // 477 idle WebSockets of a local process on 127.0.0.1 that never sent a request kept the
        // merchant's page out: at its own bound, an address's first socket that carried no
        // request gives way, in its upgrade or upgraded alike.
        GiveWayCase{"AtAnAddresssBoundItsFirstUnusedSocketGivesWay", 8,
                    {{"page", "127.0.0.1"}, {"idle1", "127.0.0.1"}, {"idle2", "127.0.0.1", Use::upgrading},
                     {"idle3", "127.0.0.1"}},
                    {"page"}, "127.0.0.1", Bound::address, "idle1"},
        GiveWayCase{"AtAnAddresssBoundOneInItsUpgradeGivesWayToo", 4,
                    {{"used", "192.0.2.1"}, {"silent", "192.0.2.1", Use::upgrading}},
                    {"used"}, "192.0.2.1", Bound::address, "silent"},
        // The ones that have carried a request keep their places against more of the address.
        GiveWayCase{"AtAnAddresssBoundSocketsThatCarriedARequestStay", 4,
                    {{"used", "192.0.2.1"}, {"awaiting", "192.0.2.1", Use::awaiting}},
                    {"used"}, "192.0.2.1", Bound::address, nullptr},
        // At the service's bound, a socket that carried no request goes first, the first to
        // arrive, whatever its address holds.
        GiveWayCase{"AtTheServicesBoundAnUnusedSocketGoesBeforeAnIdleOne", 4,
                    {{"used1", "127.0.0.2"}, {"used2", "127.0.0.2"}, {"unused", "127.0.0.3"}, {"used3", "127.0.0.4"}},
                    {"used1", "used2", "used3"}, "127.0.0.5", Bound::service, "unused"},
        GiveWayCase{"AtTheServicesBoundTheFirstUnusedSocketToArrive", 4,
                    {{"awaiting", "127.0.0.4", Use::awaiting}, {"first", "127.0.0.2"},
                     {"upgrading", "127.0.0.3", Use::upgrading}, {"later", "127.0.0.3"}},
                    {}, "127.0.0.5", Bound::service, "first"},
        // With none of them, an idle one of the address holding the most: the one idle longest.
        GiveWayCase{"ThenTheIdlestOfTheAddressHoldingTheMost", 4,
                    {{"a1", "127.0.0.2"}, {"a2", "127.0.0.2"}, {"b", "127.0.0.3"}, {"c", "127.0.0.4"}},
                    {"b", "a2", "c", "a1"}, "127.0.0.5", Bound::service, "a2"},
        // Of addresses that hold as many, the one idle longest, not the one that came last.
        GiveWayCase{"OfEqualHoldersTheOneIdleLongest", 3,
                    {{"a", "127.0.0.2"}, {"b", "127.0.0.3"}, {"c", "127.0.0.4"}},
                    {"b", "c", "a"}, "127.0.0.5", Bound::service, "b"},
        // One unused socket from each of many 127/8 addresses, and the merchant's page, which
        // came last and has sold: the page was closed.
        GiveWayCase{"ThisMachinesUnusedSocketsGoBeforeItsPage", 3,
                    {{"local2", "127.0.0.2"}, {"local3", "127.0.0.3"}, {"page", "127.0.0.1"}},
                    {"page"}, "127.0.0.4", Bound::service, "local2"},
        GiveWayCase{"ThisMachinesSocketsThatSoldLongAgoGoBeforeThePageThatSoldLast", 3,
                    {{"local2", "127.0.0.2"}, {"local3", "127.0.0.3"}, {"page", "127.0.0.1"}},
                    {"local2", "local3", "page"}, "127.0.0.4", Bound::service, "local2"},
        // A host on the network never takes the place of one of this machine, used or not.
        GiveWayCase{"AHostsNewSocketIsRefusedWhereOnlyThisMachinesCouldGiveWay", 3,
                    {{"page", "127.0.0.1"}, {"local", "127.0.0.2"}, {"host", "192.0.2.1", Use::awaiting}},
                    {"page"}, "192.0.2.2", Bound::service, nullptr},
        GiveWayCase{"AHostsUnusedSocketGivesWayToAHost", 3,
                    {{"local", "127.0.0.2"}, {"page", "127.0.0.1"}, {"host", "192.0.2.1"}},
                    {"page"}, "192.0.2.2", Bound::service, "host"},
        // To one of this machine, an idle one of another host goes before this machine's, even
        // when this machine holds more.
        GiveWayCase{"AnotherHostsIdleSocketGoesBeforeThisMachinesIdleOnes", 4,
                    {{"page1", "127.0.0.1"}, {"page2", "127.0.0.1"}, {"host", "192.0.2.1"},
                     {"busy", "192.0.2.2", Use::awaiting}},
                    {"page1", "page2", "host"}, "127.0.0.5", Bound::service, "host"},
        // A socket awaiting its reply never gives way.
        GiveWayCase{"NoSocketAwaitingItsReplyGivesWay", 2,
                    {{"a", "127.0.0.2", Use::awaiting}, {"b", "127.0.0.3", Use::awaiting}},
                    {}, "127.0.0.4", Bound::service, nullptr}),
    [](const testing::TestParamInfo<GiveWayCase>& info) { return info.param.name; });

TEST(ConnectionSlotsTransitionsTest, ASocketMayGiveWayOnceItsReplyHasGoneOutAndAGoneOneFreesItsSlot) {
    const auto slots = std::make_shared<ConnectionSlots>(2);
    std::vector<std::string> closed;
    const auto take = [&](const char* peer, std::string name) {
        ConnectionSlots::Admission admission = slots->take(net::ip::make_address(peer));
        if (admission.slot) {
            admission.slot->closeWith([&closed, name] { closed.push_back(name); });
            admission.slot->upgraded();
            admission.slot->setAwaitingReply(true);
        }
        return admission;
    };
    const ConnectionSlots::Admission first = take("127.0.0.2", "first");
    const ConnectionSlots::Admission second = take("127.0.0.3", "second");
    EXPECT_FALSE(take("127.0.0.4", "refused").slot);
    // Its reply has gone out: idle now, it gives way, and leaves the count.
    second.slot->setAwaitingReply(false);
    ConnectionSlots::Admission third = take("127.0.0.4", "third");
    ASSERT_TRUE(third.slot);
    EXPECT_EQ(closed, std::vector<std::string>{"second"});
    EXPECT_EQ(slots->takenBy(net::ip::make_address("127.0.0.3")), 0u);
    EXPECT_EQ(slots->taken(), 2u);
    // A slot that goes frees its place: the next one gets in with none giving way.
    third.slot.reset();
    const ConnectionSlots::Admission fourth = take("127.0.0.5", "fourth");
    ASSERT_TRUE(fourth.slot);
    EXPECT_EQ(fourth.bound, Bound::none);
    EXPECT_EQ(closed, std::vector<std::string>{"second"});
    EXPECT_EQ(slots->takenBy(net::ip::make_address("127.0.0.2")), 1u);
}

// A TCP connection from `source` that sends nothing (an upgrade that never comes); -1 when it
// cannot connect. Its receive calls wait at most 10 s.
int silentConnection(const std::string& source, unsigned short port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A raw socket of a test, closed when it goes.
struct RawSocket {
    explicit RawSocket(int descriptor) : fd(descriptor) {}
    RawSocket(RawSocket&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    RawSocket& operator=(RawSocket&&) = delete;
    ~RawSocket() {
        if (fd >= 0) ::close(fd);
    }
    int fd;
};

// True when the service closes `fd` (the end of the stream, or a reset) within its receive time-out.
bool closedByTheService(int fd) {
    char byte;
    const ssize_t got = recv(fd, &byte, 1, 0);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

class ConnectionBoundTest : public WebSocketServiceTest {
  protected:
    void startWithLimit(size_t limit) {
        stack = std::make_unique<ReceiverStack>(
            EngineExecutor::kDefaultQueueLimit,
            [limit](WebSocketService::Options& o) { o.connectionLimit = limit; });
        startService();
        ASSERT_EQ(stack->service.connectionLimit(), limit);
    }
    WebSocketTestClient::Options from(const std::string& source) const {
        WebSocketTestClient::Options options = clientOptions();
        options.source = source;
        return options;
    }
    std::unique_ptr<WebSocketTestClient> connectFrom(const std::string& source) {
        return std::make_unique<WebSocketTestClient>(from(source));
    }
    // A sale on `client`, answered as the engine answers it.
    void runsASale(WebSocketTestClient& client, const std::string& tags) {
        client.sendText(requestText(tags));
        const auto reply = client.receive();
        ASSERT_EQ(reply.kind, Kind::text) << reply.data;
        EXPECT_EQ(reply.data, expectedReply(tags));
    }
    size_t linesStartingWith(const std::string& text) {
        size_t lines = 0;
        for (const std::string& line : log->messages("WebSocketService")) lines += line.rfind(text, 0) == 0;
        return lines;
    }
};

TEST_F(ConnectionBoundTest, AConnectionPastTheBoundIsRefusedWithALineAndTheOthersAreServed) {
    // 1006 idle connections used up the descriptors, and the next sale's engine could not open its
    // configuration.
    startWithLimit(3);
    stack->engines.hold();
    struct Release {
        FakeEngineFactory& engines;
        ~Release() { engines.release(); }
    } release{stack->engines};
    auto first = connect();
    auto second = connectFrom("127.0.0.2");
    auto third = connectFrom("127.0.0.2");
    ASSERT_TRUE(connectionsLogged(3));
    // Each awaits its reply, so none may give way.
    first->sendText(requestText("<N>1</N>"));
    second->sendText(requestText("<N>2</N>"));
    third->sendText(requestText("<N>3</N>"));
    ASSERT_TRUE(eventually([&] { return stack->echo.lines().size() == 3; }));
    // Closed at once, before any upgrade; one line for several refusals in a row.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(WebSocketTestClient::tryConnect(from("127.0.0.3")));
    EXPECT_EQ(linesStartingWith("Refused a connection: 3 are open, the most the service keeps"), 1u);
    // The sales on the open connections still run.
    stack->engines.release();
    for (auto* client : {first.get(), second.get(), third.get()})
        EXPECT_EQ(client->receive().kind, Kind::text);
    // A closed connection frees its slot, and so does an HTTP request that is refused: with every
    // connection awaiting its reply again, a new one still gets in.
    second->close();
    ASSERT_TRUE(closeLogged(2));
    const std::string refused = zem_test_support::rawHttpExchange(
        "127.0.0.1", stack->service.boundPort(), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(refused.rfind("HTTP/1.1 426", 0), 0u) << refused;
    stack->engines.hold();
    first->sendText(requestText("<N>4</N>"));
    third->sendText(requestText("<N>5</N>"));
    ASSERT_TRUE(eventually([&] { return stack->echo.lines().size() == 5; }));
    EXPECT_TRUE(eventually([&] { return !WebSocketTestClient::tryConnect(from("127.0.0.3")); }));
    EXPECT_EQ(linesStartingWith("Closed "), 0u);
}

TEST_F(ConnectionBoundTest, OneAddressPastItsBoundIsRefusedAndThePageRunsASale) {
    // One host held 954 idle connections, up to the service's bound, and the merchant's own page was
    // refused.
    startWithLimit(8);  // 4 for one address
    // 127.0.0.2 tries to hold every place, with connections that each carry a request, so that none
    // of them gives way to more of the same address.
    std::vector<std::unique_ptr<WebSocketTestClient>> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(connectFrom("127.0.0.2"));
        runsASale(*held.back(), "<N>" + std::to_string(i) + "</N>");
    }
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(WebSocketTestClient::tryConnect(from("127.0.0.2")));
    EXPECT_EQ(linesStartingWith("Refused a connection: 127.0.0.2 holds 4, the most one address keeps"), 1u);
    auto page = connect();
    runsASale(*page, "<SALE/>");
    // What the address holds stays.
    runsASale(*held[0], "<N>0</N>");
}

TEST_F(ConnectionBoundTest, AtTheServiceBoundTheFirstConnectionThatCarriedNoRequestGivesWay) {
    startWithLimit(8);  // 4 for one address
    const unsigned short port = stack->service.boundPort();
    // 127.0.0.2: a connection that only pings, then three pages; 127.0.0.3: three connections whose
    // upgrade never comes; the merchant's page.
    const RawSocket pinging{zem_test_support::openRawWebSocket("127.0.0.1", port, 10s, "127.0.0.2")};
    ASSERT_GE(pinging.fd, 0);
    std::vector<std::unique_ptr<WebSocketTestClient>> pages;
    for (int i = 0; i < 3; ++i) pages.push_back(connectFrom("127.0.0.2"));
    std::vector<RawSocket> silent;
    for (int i = 0; i < 3; ++i) {
        silent.emplace_back(silentConnection("127.0.0.3", port));
        ASSERT_GE(silent.back().fd, 0);
    }
    auto merchant = connect();
    // Pings are answered but carry no request; a request whose reply has gone out is one.
    const unsigned char ping[6] = {0x89, 0x80, 1, 2, 3, 4};
    ASSERT_EQ(send(pinging.fd, ping, sizeof ping, MSG_NOSIGNAL), 6);
    unsigned char pong[2] = {};
    ASSERT_EQ(recv(pinging.fd, pong, sizeof pong, MSG_WAITALL), 2);
    EXPECT_EQ(pong[0], 0x8A);
    runsASale(*pages[0], "<N>0</N>");

    // Every place is held: of the connections that carried no request, the pinging one came first.
    auto other = connectFrom("127.0.0.4");
    EXPECT_TRUE(closedByTheService(pinging.fd));
    EXPECT_EQ(
        linesStartingWith("Closed an idle connection from 127.0.0.2 for a new one from 127.0.0.4: 8 are "
                          "open, the most the service keeps"),
        1u);
    // Then the pages of 127.0.0.2 that sent nothing, in their order, before the connections of
    // 127.0.0.3 still in their upgrade, which came later; the page that sold stays.
    auto another = connectFrom("127.0.0.4");
    EXPECT_EQ(pages[1]->receive().kind, Kind::failed);  // closed without a close frame
    auto third = connectFrom("127.0.0.4");
    EXPECT_EQ(pages[2]->receive().kind, Kind::failed);
    // The merchant's second page gets in too: the first of 127.0.0.3's goes.
    auto secondPage = connect();
    EXPECT_TRUE(closedByTheService(silent[0].fd));
    runsASale(*secondPage, "<SALE>2</SALE>");
    // The others are still there.
    runsASale(*merchant, "<SALE>1</SALE>");
    runsASale(*pages[0], "<N>1</N>");
    runsASale(*other, "<N>2</N>");
    runsASale(*another, "<N>3</N>");
    runsASale(*third, "<N>4</N>");
    char byte;
    EXPECT_EQ(recv(silent[1].fd, &byte, 1, MSG_DONTWAIT), -1);
    EXPECT_EQ(errno, EAGAIN);
}

TEST_F(ConnectionBoundTest, APeerThatNeverReadsItsRepliesGivesWayToThePage) {
    // Two hosts that sent requests and never read the replies held every place: a reply that
    // could not be written counted as awaited, and the merchant's page was refused.
    startWithLimit(4);  // 2 for one address
    const unsigned short port = stack->service.boundPort();
    // Each reply holds its request (16 KB): the ones a connection has not read fill its socket
    // buffers, and the service stops reading it once it holds as many as it keeps.
    const std::string frame =
        zem_test_support::maskedTextFrame(requestText("<D>" + std::string(16000, 'x') + "</D>"));
    std::vector<RawSocket> unread;
    for (const char* source : {"127.0.0.2", "127.0.0.2", "127.0.0.3", "127.0.0.3"}) {
        unread.emplace_back(zem_test_support::openRawWebSocket("127.0.0.1", port, 500ms, source));
        ASSERT_GE(unread.back().fd, 0);
        const int small = 4096;
        setsockopt(unread.back().fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        bool stalled = false;
        for (int sent = 0; sent < 4000 && !stalled; ++sent)
            for (size_t at = 0; at < frame.size() && !stalled;) {
                const ssize_t n = send(unread.back().fd, frame.data() + at, frame.size() - at, MSG_NOSIGNAL);
                stalled = n <= 0;
                if (n > 0) at += static_cast<size_t>(n);
            }
        ASSERT_TRUE(stalled) << source << " had every request read";
    }
    auto page = connect();
    runsASale(*page, "<SALE/>");
    size_t closedLines = 0;
    for (const char* source : {"127.0.0.2", "127.0.0.3"})
        closedLines += linesStartingWith("Closed an idle connection from " + std::string(source) +
                                         " for a new one from 127.0.0.1");
    EXPECT_EQ(closedLines, 1u);
}

TEST(WebSocketServiceLoadTest, HundredClientsAtOnceEachGetTheirOwnRepliesInOrder) {
    LogCapture log;
    Logger::setThreshold(LogLevel::Info);
    ReceiverStack stack(1000);
    ASSERT_FALSE(stack.service.start(0));
    constexpr int kClients = 100, kMessages = 3, kThreads = 10;
    std::vector<std::unique_ptr<WebSocketTestClient>> clients(kClients);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            WebSocketTestClient::Options options;
            options.port = stack.service.boundPort();
            for (int c = t; c < kClients; c += kThreads) {
                clients[c] = std::make_unique<WebSocketTestClient>(options);
                for (int m = 0; m < kMessages; ++m)
                    clients[c]->sendText(
                        requestText("<C>" + std::to_string(c) + "</C><M>" + std::to_string(m) + "</M>"));
            }
            for (int c = t; c < kClients; c += kThreads)
                for (int m = 0; m < kMessages; ++m) {
                    const auto reply = clients[c]->receive();
                    const std::string mark =
                        "<C>" + std::to_string(c) + "</C><M>" + std::to_string(m) + "</M>";
                    if (reply.kind != Kind::text || reply.data.find(mark) == std::string::npos) ++failures;
                }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(stack.engines.payloads().size(), size_t{kClients * kMessages});
    EXPECT_EQ(stack.engines.peakConcurrency(), 1u);
    EXPECT_EQ(stack.service.connectionCount(), size_t{kClients});  // all open at once
}

}  // namespace
