// The gateway client against the HTTPS gateway simulator, with verification on: the engine trusts
// the test authority through its configuration's CA file and reaches the simulator through a
// resolve entry.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "EngineTestSupport.h"
#include "GatewayCertificates.h"
#include "GatewaySimulator.h"
#include "HostileFiles.h"
#include "TestPki.h"
#include "engine/EngineFailure.h"
#include "engine/GatewayRequests.h"
#include "engine/StringQX.h"
#include "engine/TagText.h"
#include "engine/VarnelData.h"

namespace {

using namespace engine_test;
using zem_test_support::GatewayCertificates;
using zem_test_support::GatewaySimulator;
using Reply = GatewaySimulator::Reply;

const std::string kApproval = "<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT><VNUNIQUEID>U-9</VNUNIQUEID></PAYMENTRESPONSE>";
const std::string kVoided = "<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT><RESTEXT>VOIDED</RESTEXT></PAYMENTRESPONSE>";
constexpr const char* kHost = "sandbox.gateway.test";

class GatewayClientTest : public EngineTest {
  protected:
    static void SetUpTestSuite() { trusted_ = new GatewayCertificates(); }
    static void TearDownTestSuite() {
        delete trusted_;
        trusted_ = nullptr;
    }

    void SetUp() override {
        EngineTest::SetUp();
        simulator_ = std::make_unique<GatewaySimulator>(trusted_->serverCertificateFile(), trusted_->serverKeyFile());
        makeEngine(simulator_->port());
    }

    void TearDown() override {
        fake_.reset();
        simulator_.reset();
        EngineTest::TearDown();
    }

    // An engine whose configuration trusts the test authority and resolves the test hosts to the
    // simulator's address.
    void makeEngine(std::uint16_t port) {
        auto config = std::make_shared<EngineConfig>();
        config->caFile = trusted_->authorityFile();
        for (const char* host : {kHost, "a_b.gateway.test", "localhost", "other.example"})
            config->resolve.push_back(std::string(host) + ":" + std::to_string(port) + ":127.0.0.1");
        fake_ = std::make_unique<FakeEngine>(nullptr, config);
        port_ = port;
    }

    std::string url(const std::string& host = kHost) const {
        return "https://" + host + ":" + std::to_string(port_) + "/API/vnapi.aspx";
    }

    // A swiped sale with sentinel card data and credentials.
    void fill(VarnelData& record) const {
        record.TransactionType = "SALE";
        record.VNUSER = "merchant-user";
        record.VNPASS = kPassword;
        record.VNCLIENTID = "1001";
        record.VNKEY = kClientKey;
        record.Amount = 1234;
        record.Track = kTrack2;
        record.NAME = kHolderName;
        record.PinBlock = kPinBlock;
        record.KSN = kKsn;
        record.PostURL = url();
        record.postTimeout = 5;
    }

    QX_ZEM& engine() { return *fake_->engine; }

    static GatewayCertificates* trusted_;
    std::unique_ptr<GatewaySimulator> simulator_;
    std::unique_ptr<FakeEngine> fake_;
    std::uint16_t port_ = 0;
};

GatewayCertificates* GatewayClientTest::trusted_ = nullptr;

std::string typeOf(const GatewaySimulator::Request& request) {
    return GetXMLValuefromString(request.body, "VNTRANSACTIONTYPE");
}

TEST_F(GatewayClientTest, ApprovalIsReturnedUnchanged) {
    simulator_->script({200, kApproval});
    VarnelData record;
    fill(record);
    VarnelData expected;
    fill(expected);
    EXPECT_EQ(engine().gateway().SendTransaction(record, ReplyUse::Result).body(), kApproval);
    EXPECT_EQ(record.FinalStrResult, kApproval);
    const auto requests = simulator_->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/API/vnapi.aspx");
    EXPECT_EQ(requests[0].contentType, "text/xml; charset=utf-8");
    EXPECT_EQ(requests[0].body, GenerateAPIV3XML(expected));
    // The request and the reply are logged with the credentials and card data masked.
    EXPECT_TRUE(logs_->contains("HTTP POST REQUEST: \r\n"));
    EXPECT_TRUE(logs_->contains("<VNPASS>********</VNPASS>"));
    EXPECT_TRUE(logs_->contains("<TRACK2>********</TRACK2>"));
    EXPECT_TRUE(logs_->contains("<ACCHOLDERNAME>********</ACCHOLDERNAME>"));
    EXPECT_TRUE(logs_->contains("HTTP POST RESPONSE: \r\n" + kApproval));
}

TEST_F(GatewayClientTest, PostsOfOneRequestShareTheConnection) {
    VarnelData record;
    fill(record);
    EXPECT_FALSE(engine().gateway().GetConsumerFee(record).empty());
    EXPECT_FALSE(engine().gateway().SendTransaction(record, ReplyUse::Result).empty());
    EXPECT_FALSE(engine().gateway().ReversalTransaction(record).empty());
    const auto requests = simulator_->requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(typeOf(requests[0]), "GETCONSUMERFEE");
    EXPECT_EQ(typeOf(requests[1]), "SALE");
    EXPECT_EQ(typeOf(requests[2]), "VOID");
    EXPECT_EQ(simulator_->connections(), 1);
}

// Replies that count as no reply: the sale gets the empty text and exactly one reversal is posted.
// It keeps the record's automatic-reversal flag (not set) and reason code, so its block names the
// sale by the unique id a refused reply gave when libxml2 read it (never the request's UID) and by
// the trace; the reversal's own reply is not taken for the sale's.
TEST_F(GatewayClientTest, NoReplyReversesTheSaleOnce) {
    struct Case {
        const char* name;
        Reply reply;
        const char* named = "";   // the void's VNUNIQUEID
        const char* logged = "";  // the error line that says why, when there is one
    };
    const Case cases[] = {
        {"empty body", {200, ""}},
        {"not UTF-8", {200, "\xFF\xFE<RESULT>APPROVAL</RESULT>"}, "", "HTTP POST RESPONSE is not UTF-8; taken as no reply"},
        {"time-out", {200, kApproval, std::chrono::milliseconds(2500)}},
        {"closed without a reply", {200, kApproval, {}, {}, true}},
        {"cut short inside the body", {200, kApproval + std::string(64, ' '), {}, {}, false, true}},
        {"reply over the size limit", {200, std::string(kMaxReplyBytes + 1, 'x')}},
        // A status outside 2xx is no answer of the gateway, whatever the body says.
        {"HTTP 500 saying APPROVAL", {500, kApproval}},
        {"HTTP 307 saying APPROVAL", {307, kApproval, {}, "https://sandbox.gateway.test/elsewhere"}},
        {"HTTP 404 saying APPROVAL", {404, kApproval}},
        {"HTTP 199 saying APPROVAL", {199, kApproval}},
        // A result the page could read otherwise than the engine: the sale's id still names it.
        {"RESULT twice", {200, "<PAYMENTRESPONSE><RESULT>DECLINE</RESULT><RESULT>APPROVAL</RESULT></PAYMENTRESPONSE>"},
         "", "HTTP POST RESPONSE has an ambiguous RESULT; taken as no reply"},
        {"RESULT twice, and an id",
         {200, "<PAYMENTRESPONSE><RESULT code=\"1\">DECLINE</RESULT><RESULT>APPROVAL</RESULT>"
               "<VNUNIQUEID>U-1</VNUNIQUEID></PAYMENTRESPONSE>"},
         "U-1", "HTTP POST RESPONSE has an ambiguous RESULT; taken as no reply"},
        {"approval spelled otherwise, and an id",
         {200, "<PAYMENTRESPONSE><RESULT>approval</RESULT><VNUNIQUEID>U-1</VNUNIQUEID></PAYMENTRESPONSE>"}, "U-1",
         "HTTP POST RESPONSE has an ambiguous RESULT; taken as no reply"},
        // No document to libxml2 (nor to the page's DOMParser): no id names the sale either.
        {"elements side by side, and an id", {200, "<RESULT>APPROVAL</RESULT><VNUNIQUEID>U-1</VNUNIQUEID>"}, "",
         "HTTP POST RESPONSE is not one well-formed XML document; taken as no reply"},
        {"an unescaped ampersand, and an id",
         {200, "<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT><RESTEXT>AT&T OK</RESTEXT><VNUNIQUEID>U-1</VNUNIQUEID>"
               "</PAYMENTRESPONSE>"},
         "", "HTTP POST RESPONSE is not one well-formed XML document; taken as no reply"},
        {"an undeclared prefix, and an id",
         {200, "<PAYMENTRESPONSE><p:S/><RESULT>APPROVAL</RESULT><VNUNIQUEID>U-1</VNUNIQUEID></PAYMENTRESPONSE>"}, "",
         "HTTP POST RESPONSE is not one well-formed XML document; taken as no reply"},
        {"an internal subset, and an id",
         {200, "<!DOCTYPE PAYMENTRESPONSE [<!ENTITY a \"APPROVAL\">]><PAYMENTRESPONSE><RESULT>&a;</RESULT>"
               "<VNUNIQUEID>U-1</VNUNIQUEID></PAYMENTRESPONSE>"},
         "", "HTTP POST RESPONSE holds a document type with an internal subset; taken as no reply"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logs_->clear();
        simulator_ = std::make_unique<GatewaySimulator>(trusted_->serverCertificateFile(), trusted_->serverKeyFile());
        makeEngine(simulator_->port());
        simulator_->script(c.reply);
        simulator_->script({200, kVoided});
        VarnelData record;
        fill(record);
        record.postTimeout = 1;
        record.VNUniqID = "U-9";
        record.VN_TRACE = "5123123456789042";
        record.Req_EMVReasonCode = "2599";
        EXPECT_EQ(engine().gateway().SendTransaction(record, ReplyUse::Result).body(), "");
        EXPECT_EQ(record.FinalStrResult, "");
        EXPECT_EQ(record.TransactionType, "VOID");
        ASSERT_TRUE(simulator_->waitForRequests(2));
        const auto requests = simulator_->requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(typeOf(requests[0]), "SALE");
        EXPECT_EQ(typeOf(requests[1]), "VOID");
        EXPECT_EQ(GetXMLValuefromString(requests[1].body, "EMVAUTOREVERSAL"), "FALSE");
        EXPECT_EQ(GetXMLValuefromString(requests[1].body, "EMVREASONCODE"), "2599");
        EXPECT_EQ(GetXMLValuefromString(requests[1].body, "VNUNIQUEID"), c.named);
        EXPECT_EQ(GetXMLValuefromString(requests[1].body, "VNTRACE"), record.VN_TRACE);
        EXPECT_EQ(GetXMLValuefromString(requests[1].body, "TRACK2"), "");
        if (*c.logged) {
            EXPECT_TRUE(logs_->contains(LogLevel::Error, c.logged));
        }
    }
}

// The gateway may have charged a sale whose connection it closed without a reply: the post is not
// sent again on a new connection (not even when the closed connection was a kept-alive one from an
// earlier post of the request); the sale is reversed instead.
TEST_F(GatewayClientTest, APostIsNeverSentTwice) {
    simulator_->script(
        {200, "<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT><CARDTRANSACTIONAMOUNT>12.34</CARDTRANSACTIONAMOUNT>"
              "</PAYMENTRESPONSE>"});
    simulator_->script({200, kApproval, {}, {}, true});
    simulator_->script({200, kApproval});
    simulator_->script({200, kVoided});
    VarnelData record;
    fill(record);
    EXPECT_FALSE(engine().gateway().GetConsumerFee(record).empty());
    EXPECT_EQ(engine().gateway().SendTransaction(record, ReplyUse::Result).body(), "");
    const auto requests = simulator_->requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(typeOf(requests[0]), "GETCONSUMERFEE");
    EXPECT_EQ(typeOf(requests[1]), "SALE");
    EXPECT_EQ(typeOf(requests[2]), "VOID");
}

// A redirect is no reply: the sale is reversed where it was posted, and nothing goes elsewhere.
TEST_F(GatewayClientTest, RedirectIsNotFollowed) {
    const std::string elsewhere = "https://" + std::string(kHost) + ":" + std::to_string(port_) + "/elsewhere";
    simulator_->script({302, "moved", {}, elsewhere});
    simulator_->script({200, kVoided});
    VarnelData record;
    fill(record);
    EXPECT_EQ(engine().gateway().SendTransaction(record, ReplyUse::Result).body(), "");
    simulator_->script({307, "", {}, elsewhere});
    simulator_->script({200, kVoided});
    VarnelData second;
    fill(second);
    EXPECT_EQ(engine().gateway().SendTransaction(second, ReplyUse::Result).body(), "");
    const auto requests = simulator_->requests();
    ASSERT_EQ(requests.size(), 4u);
    for (const auto& request : requests) EXPECT_EQ(request.target, "/API/vnapi.aspx");
    EXPECT_EQ(typeOf(requests[1]), "VOID");
    EXPECT_EQ(typeOf(requests[3]), "VOID");
}

TEST_F(GatewayClientTest, RefusedConnection) {
    // A bound socket that never listens: connections to its port are refused.
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
    makeEngine(ntohs(address.sin_port));
    VarnelData record;
    fill(record);
    EXPECT_EQ(engine().gateway().SendTransaction(record, ReplyUse::Result).body(), "");
    EXPECT_EQ(engine().gateway().GetConsumerFee(record).body(), "");
    EXPECT_EQ(engine().gateway().Update3305Tags(record, "U-9"), "");
    close(holder);
    EXPECT_TRUE(simulator_->requests().empty());
}

TEST_F(GatewayClientTest, UntrustedCertificateSendsNothing) {
    // A certificate for the right name that no trusted authority signed.
    const zem_test_support::TestPki& pki = zem_test_support::TestPki::Get();
    simulator_ = std::make_unique<GatewaySimulator>(pki.selfSigned.certificate, pki.selfSigned.key);
    makeEngine(simulator_->port());
    VarnelData record;
    fill(record);
    record.PostURL = url("localhost");
    EXPECT_EQ(engine().gateway().SendTransaction(record, ReplyUse::Result).body(), "");
    EXPECT_TRUE(simulator_->requests().empty());  // no card data left the engine
    EXPECT_GE(simulator_->connections(), 1);      // it was reached, and refused
}

TEST_F(GatewayClientTest, HostNameIsVerified) {
    // The authority is trusted, but the certificate names another host.
    const zem_test_support::TestPki& pki = zem_test_support::TestPki::Get();
    simulator_ = std::make_unique<GatewaySimulator>(pki.otherName.certificate, pki.otherName.key);
    makeEngine(simulator_->port());
    VarnelData record;
    fill(record);
    EXPECT_EQ(engine().gateway().SendTransaction(record, ReplyUse::Result).body(), "");
    EXPECT_TRUE(simulator_->requests().empty());
    // Plain HTTP is not a protocol the client speaks.
    simulator_ = std::make_unique<GatewaySimulator>(trusted_->serverCertificateFile(), trusted_->serverKeyFile());
    makeEngine(simulator_->port());
    record.PostURL = "http://" + std::string(kHost) + ":" + std::to_string(port_) + "/API/vnapi.aspx";
    EXPECT_EQ(engine().gateway().GetConsumerFee(record).body(), "");
    EXPECT_TRUE(simulator_->requests().empty());
}

TEST_F(GatewayClientTest, UnderscoreHostLabelUnderAWildcardCertificate) {
    // The URL rule turns a label "a.b" into "a_b"; the wildcard certificate covers it.
    simulator_->script({200, kApproval});
    VarnelData record;
    fill(record);
    record.PostURL = url("a_b.gateway.test");
    EXPECT_EQ(engine().gateway().SendTransaction(record, ReplyUse::Result).body(), kApproval);
    ASSERT_EQ(simulator_->requests().size(), 1u);
    EXPECT_EQ(simulator_->requests()[0].host, "a_b.gateway.test:" + std::to_string(port_));
}

TEST_F(GatewayClientTest, ConsumerFeeReplies) {
    VarnelData record;
    fill(record);
    const std::string fee =
        "<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT><CARDTRANSACTIONAMOUNT>12.84</CARDTRANSACTIONAMOUNT>"
        "</PAYMENTRESPONSE>";
    simulator_->script({200, fee});
    simulator_->script({200, "<RESULT>\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD</RESULT>"});
    simulator_->script({200, "\xC3\x28"});
    const GatewayReply read = engine().gateway().GetConsumerFee(record);
    EXPECT_EQ(read.body(), fee);
    EXPECT_EQ(read.result(), "APPROVAL");
    EXPECT_EQ(read.cardAmount(), "12.84");
    EXPECT_EQ(engine().gateway().GetConsumerFee(record).body(), "");  // four replacement characters
    EXPECT_EQ(engine().gateway().GetConsumerFee(record).body(), "");  // not UTF-8
    EXPECT_EQ(record.FinalStrResult, "");            // the fee never becomes the reply
    const auto requests = simulator_->requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(typeOf(requests[0]), "GETCONSUMERFEE");
}

TEST_F(GatewayClientTest, EmvUpdateStripsTrackTags) {
    VarnelData record;
    fill(record);
    record.VNUniqID = "U-9";  // the UID the request brought
    record.EMVTag3305 = "T57:" + kPan + "D2512;T8A:3030;TFF21:AABB;T9F27:40;";
    EXPECT_EQ(engine().gateway().Update3305Tags(record, "U-1"),
              "<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT></PAYMENTRESPONSE>");
    EXPECT_EQ(record.EMVTag3305, "T8A:3030;T9F27:40;");
    const auto requests = simulator_->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(typeOf(requests[0]), "UPDATEEMV");
    EXPECT_EQ(GetXMLValuefromString(requests[0].body, "EMVTAG"), "T8A:3030;T9F27:40;");
    EXPECT_EQ(GetXMLValuefromString(requests[0].body, "VNUNIQUEID"), "U-1");  // the sale it was given
}

// A chip credit's EMV update follows the reversal's rule: when the credit's reply gave back the id
// of the sale it refunds, however its letter case or blanks differ, the update names no sale
// rather than write the refund's chip data onto the refunded one.
TEST_F(GatewayClientTest, AnEmvUpdateNeverNamesTheSaleACreditRefunds) {
    struct Case {
        const char* type;
        const char* sale;   // the id the update is given
        const char* named;  // the update's VNUNIQUEID
    };
    const Case cases[] = {
        {"CREDIT", "U-7", ""}, {"CREDIT", " U-7", ""}, {"CREDIT", "u-7", ""},
        {"CREDIT", "U-1", "U-1"}, {"SALE", "U-7", "U-7"},
    };
    size_t posts = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " given " + c.sale);
        VarnelData record;
        fill(record);
        record.TransactionType = c.type;
        record.VNUniqID = "U-7";  // the UID: the sale a credit refunds
        record.EMVTag3305 = "T8A:3030;T9F27:40;";
        engine().gateway().Update3305Tags(record, c.sale);
        const auto requests = simulator_->requests();
        ASSERT_EQ(requests.size(), ++posts);
        EXPECT_EQ(typeOf(requests.back()), "UPDATEEMV");
        EXPECT_EQ(GetXMLValuefromString(requests.back().body, "VNUNIQUEID"), c.named);
        EXPECT_EQ(GetXMLValuefromString(requests.back().body, "EMVTAG"), "T8A:3030;T9F27:40;");
    }
}

TEST_F(GatewayClientTest, VoidsAndEmptyRequests) {
    VarnelData record;
    fill(record);
    EXPECT_EQ(engine().gateway().SendToAPI("", record, ReplyUse::Result), "");
    EXPECT_EQ(engine().gateway().SendReversalToAPI("(null)", record), "");
    EXPECT_TRUE(simulator_->requests().empty());
    // A reversal with an empty reply is not reversed again.
    simulator_->script({200, ""});
    record.VN_EMVAutoReversal = true;
    record.VNUniqID = "U-9";
    EXPECT_EQ(engine().gateway().ReversalTransaction(record), "");
    const auto requests = simulator_->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(GetXMLValuefromString(requests[0].body, "EMVAUTOREVERSAL"), "TRUE");
    EXPECT_FALSE(logs_->contains("HTTP POST REQUEST"));  // a reversal's request is not logged
}

TEST_F(GatewayClientTest, EachReversalReasonMarksItsVoid) {
    // Each reversal names the sale it is given (U-1), not the request's UID, with the flag and
    // reason code its trigger gives: a failed chip step, an unhandled reply and a chip decline set
    // their code, and they, a removed card and the page's VOIDEMV mark the void automatic (its
    // block: the id and the track); an unanswered sale keeps the record's flag and code ("2599"),
    // the block of a void that is not automatic unless the record's flag was set.
    struct Case {
        ReversalReason reason;
        const char* code;
        bool automatic;
        bool flagBefore = false;  // the record's flag before the reversal
    };
    const Case cases[] = {
        {ReversalReason::ChipStepFailed, "2502", true}, {ReversalReason::ChipDeclined, "2517", true},
        {ReversalReason::ReplyUnhandled, "2502", true}, {ReversalReason::CardRemoved, "2599", true},
        {ReversalReason::PageRequested, "2599", true},  {ReversalReason::Unanswered, "2599", false},
        {ReversalReason::Unanswered, "2599", true, true},
    };
    size_t posts = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.code) + (c.automatic ? " automatic" : " not automatic"));
        simulator_->script({200, kVoided});
        VarnelData record;
        fill(record);
        record.ExpDate = "2512";
        record.VNUniqID = "U-9";
        record.Req_EMVReasonCode = "2599";
        record.VN_EMVAutoReversal = c.flagBefore;
        EXPECT_EQ(engine().gateway().reverseSale(record, c.reason, "U-1"), kVoided);
        const auto requests = simulator_->requests();
        ASSERT_EQ(requests.size(), ++posts);
        const std::string& body = requests.back().body;
        EXPECT_EQ(typeOf(requests.back()), "VOID");
        EXPECT_EQ(GetXMLValuefromString(body, "EMVAUTOREVERSAL"), c.automatic ? "TRUE" : "FALSE");
        EXPECT_EQ(GetXMLValuefromString(body, "VNUNIQUEID"), "U-1");
        EXPECT_EQ(GetXMLValuefromString(body, "TRACK2"), c.automatic ? kTrack2 : "");
        EXPECT_EQ(GetXMLValuefromString(body, "EXP_MM"), c.automatic ? "" : "12");
        EXPECT_EQ(GetXMLValuefromString(body, "EMVREASONCODE"), c.code);
        EXPECT_EQ(record.Req_EMVReasonCode, c.code);
        EXPECT_EQ(record.VN_EMVAutoReversal, c.automatic);
    }
}

// What a reversal names, by the kind of the request it follows: a kind that moved no money posts
// none; a credit's reversal never names the sale the credit refunds, even when the reply gave
// that id back.
TEST_F(GatewayClientTest, AReversalNamesItsSaleAndNoOther) {
    struct Case {
        const char* type;
        const char* sale;  // the id the reversal is given
        const char* named;  // the void's VNUNIQUEID; null: no void
        const char* uid = "U-9";  // the request's UID: the sale a credit refunds
    };
    const Case cases[] = {
        {"SALE", "U-1", "U-1"},       {"SALE", "", ""},         {"PREAUTH", "U-1", "U-1"},
        {"CREDIT", "U-1", "U-1"},     {"CREDIT", "U-9", ""},    {"REMOVETOKEN", "U-1", nullptr},
        {"BATCHINQUIRY", "U-1", nullptr}, {"CLOSE", "", nullptr}, {"VOID", "U-1", nullptr},
        {"VOIDEMV", "U-1", nullptr},
        // The refunded sale's id as a gateway that trims or folds case gives it back.
        {"CREDIT", "U-9", "", " U-9\n"}, {"CREDIT", "U-9", "", "u-9"}, {"CREDIT", "u-9 ", ""},
        {"CREDIT", "U-90", "U-90"},
    };
    size_t posts = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " of " + c.uid + " given " + c.sale);
        simulator_->script({200, kVoided});
        VarnelData record;
        fill(record);
        record.TransactionType = c.type;
        record.VN_TRACE = "5123123456789042";
        record.VNUniqID = c.uid;
        const std::string reply = engine().gateway().reverseSale(record, ReversalReason::Unanswered, c.sale);
        const auto requests = simulator_->requests();
        if (c.named == nullptr) {
            EXPECT_EQ(reply, "");
            EXPECT_EQ(requests.size(), posts);
            EXPECT_EQ(record.TransactionType, c.type);
            continue;
        }
        ASSERT_EQ(requests.size(), ++posts);
        EXPECT_EQ(GetXMLValuefromString(requests.back().body, "VNUNIQUEID"), c.named);
        EXPECT_EQ(GetXMLValuefromString(requests.back().body, "VNTRACE"), record.VN_TRACE);
    }
}

}  // namespace

namespace {

// A log sink that fails on the reply line: the reply cannot be handled.
class FailingReplySink final : public LogSink {
  public:
    explicit FailingReplySink(std::shared_ptr<MemoryLogSink> inner) : inner_(std::move(inner)) {}
    void write(const LogRecord& record) override {
        if (!failed_ && record.message.rfind("HTTP POST RESPONSE", 0) == 0) {
            failed_ = true;
            throw std::runtime_error("sink failure");
        }
        inner_->write(record);
    }

  private:
    std::shared_ptr<MemoryLogSink> inner_;
    bool failed_ = false;
};

TEST_F(GatewayClientTest, AReplyThatCannotBeHandledIsReversedAndFails) {
    // The reversal names the answered sale: by the reply's unique id, or by none (its card data),
    // never by the UID the request brought (U-9).
    const std::pair<std::string, std::string> replies[] = {
        {"<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT><VNTOKEN>" + kToken + "</VNTOKEN></PAYMENTRESPONSE>", ""},
        {"<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT><VNUNIQUEID>U-1</VNUNIQUEID><VNTOKEN>" + kToken +
             "</VNTOKEN></PAYMENTRESPONSE>",
         "U-1"},
    };
    size_t posts = 0;
    for (const auto& [reply, voided] : replies) {
        simulator_->script({200, reply});
        simulator_->script({200, kVoided});
        VarnelData record;
        fill(record);
        record.VNUniqID = "U-9";
        Logger::setSink(std::make_shared<FailingReplySink>(logs_));
        try {
            engine().gateway().SendTransaction(record, ReplyUse::Result);
            ADD_FAILURE() << "no failure";
        } catch (const EngineFailure& failure) {
            // The failure text is the reply with its token masked; the reversal's reply is not returned.
            EXPECT_EQ(std::string(failure.what()), replaceAll(reply, kToken, "********"));
        }
        Logger::setSink(logs_);
        EXPECT_EQ(record.Req_EMVReasonCode, "2502");
        EXPECT_TRUE(record.VN_EMVAutoReversal);
        const auto requests = simulator_->requests();
        ASSERT_EQ(requests.size(), posts + 2);  // the sale and one reversal, nothing more
        EXPECT_EQ(typeOf(requests[posts + 1]), "VOID");
        EXPECT_EQ(GetXMLValuefromString(requests[posts + 1].body, "EMVAUTOREVERSAL"), "TRUE");
        EXPECT_EQ(GetXMLValuefromString(requests[posts + 1].body, "EMVREASONCODE"), "2502");
        EXPECT_EQ(GetXMLValuefromString(requests[posts + 1].body, "VNUNIQUEID"), voided) << reply;
        posts += 2;
    }
}

TEST_F(GatewayClientTest, ACaFileThatIsNoRegularFileOfTheCapNeverBlocksThePost) {
    // A FIFO as the CA file blocked the engine worker in the post for ever.
    char pattern[] = "/tmp/gateway-ca-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path folder = pattern;
    const std::filesystem::path file = folder / "ca.pem";
    // The trusted authority, then more than the cap allows.
    std::ifstream authority(trusted_->authorityFile());
    const std::string oversize =
        std::string(std::istreambuf_iterator<char>(authority), {}) + std::string(4 << 20, '\n');
    for (const zem_test_support::HostileFileCase& c : zem_test_support::hostileFileCases()) {
        SCOPED_TRACE(c.name);
        logs_->clear();
        zem_test_support::makeHostileFile(file, c.kind, oversize);
        std::string reply = "unset";
        EXPECT_TRUE(zem_test_support::endsWithin(
            [&] {
                auto config = std::make_shared<EngineConfig>();
                config->caFile = file;
                config->resolve.push_back(std::string(kHost) + ":" + std::to_string(port_) + ":127.0.0.1");
                FakeEngine fake(nullptr, config);
                VarnelData record;
                fill(record);
                reply = fake.engine->gateway().SendTransaction(record, ReplyUse::Result).body();
            },
            folder));
        // The system's authorities do not know the test gateway: nothing is sent.
        EXPECT_EQ(reply, "");
        EXPECT_TRUE(simulator_->requests().empty());
        const std::string reason =
            c.kind == zem_test_support::HostileKind::oversize ? "larger than 4194304 bytes" : "not a regular file";
        EXPECT_TRUE(logs_->contains(LogLevel::Error, "CA file " + file.string() + " is unreadable (" + reason + ")"));
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
