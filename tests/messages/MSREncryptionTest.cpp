// Message 90: the MSR encryption functions' requests and answers, and the key exchange that switches
// the encrypted terminal link on and off, against the terminal's side (TerminalEnigma) in memory and
// in the terminal simulator over loopback TCP.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DhGroups.h"
#include "FamilyTestSupport.h"
#include "SimulatedTerminalFixture.h"
#include "TerminalEnigma.h"

namespace {

using namespace message_test;
using zem_test_support::kDhGenerator;
using zem_test_support::kDhPrime1024;
using zem_test_support::SimulatedTerminalFixture;
using zem_test_support::TerminalEnigma;
using zem_test_support::TerminalSimulator;

const std::string kPrime = kDhPrime1024;
// The part of the exchange request that is the same on each run: g as two hexadecimal digits, the
// prime, and the label of the host's public key. The key after it comes out of the exchange
// itself, so tests compare this head and the key separately.
const std::string kExchangeHead = "90.80g=02" + kFs + "p=" + kPrime + kFs + "public=";

class MSREncryptionTest : public FamilyFixture {
  protected:
    // The terminal's side answers key-management requests; every other request gets its ACK.
    void PlayTerminal(TerminalEnigma& terminal) {
        // The script keeps a reference, so the terminal has to outlive the requests sent through
        // it. The ACK is queued ahead of the answer because the sender waits for the ACK first.
        m_link.SetScript([&terminal](FakeLink& link, int, const std::string& payload) {
            link.QueueAck();
            if (auto answer = terminal.Answer(payload)) link.QueueFrame(*answer);
        });
    }
    // Runs function 8, the key exchange, with one step: "0" trades the public keys, "1" starts
    // encryption, "2" stops it. The caller adds g and p beforehand; with neither of them, step "0"
    // generates a pair.
    int Step(const std::string& step) {
        AddParam(P90_REQ_FUNCTION, "8");
        AddParam(P90_REQ_DH_FUNCTION, step);
        return m_manager->ProcessPOSRequestTakingLock(M90_MSR_ENCRYPTION);
    }
};

TEST_F(MSREncryptionTest, RequestsByFunction) {
    const std::string fs = kFs;
    // A missing mandatory parameter gives an error and sends nothing, while an optional one that
    // is missing or cannot be sent is left out. Values carry no separators: function 5 with N, F
    // and S gives "90." + "5" + "0000" + "N" + "F" + "S" = "90.50000NFS". The last three rows stop
    // a bad group before anything is sent: half a pair, a prime with a stray "Z", and one that is
    // hexadecimal but fails the group check.
    RunRequests(
        {
            {"0 sends its function alone", M90_MSR_ENCRYPTION, {{P90_REQ_FUNCTION, "0"}}, 0, {"90.0"}, nullptr,
             false, M90_MSR_ENCRYPTION, nullptr, "90.00"},
            {"2 with its key", M90_MSR_ENCRYPTION, {{P90_REQ_FUNCTION, "2"}, {P90_REQ_KEY, "K1"}}, 0, {"90.2K1"}},
            {"3 needs its key", M90_MSR_ENCRYPTION, {{P90_REQ_FUNCTION, "3"}}, RESULT_ERROR_PARAMETER, {},
             "MSR Encryption Support: parameter 466 is mandatory"},
            {"5 sends its values back to back",
             M90_MSR_ENCRYPTION,
             {{P90_REQ_FUNCTION, "5"}, {P90_REQ_KEY_NAME, "N"}, {P90_REQ_KEY_FILE_DATA, "F"}, {P90_REQ_SIGNATURE_DATA, "S"}},
             0,
             {"90.50000NFS"}},
            {"5 without its signature",
             M90_MSR_ENCRYPTION,
             {{P90_REQ_FUNCTION, "5"}, {P90_REQ_KEY_NAME, "N"}, {P90_REQ_KEY_FILE_DATA, "F"}},
             RESULT_ERROR_PARAMETER,
             {},
             "MSR Encryption Support: parameter 469 is mandatory"},
            {"6 without a name", M90_MSR_ENCRYPTION, {{P90_REQ_FUNCTION, "6"}}, 0, {"90.6"}},
            {"7 with an empty name", M90_MSR_ENCRYPTION, {{P90_REQ_FUNCTION, "7"}, {P90_REQ_KEY_NAME, ""}}, 0, {"90.7"}},
            {"7 with a name the text cannot take goes without it",
             M90_MSR_ENCRYPTION,
             {{P90_REQ_FUNCTION, "7"}, {P90_REQ_KEY_NAME, std::string("N\x03N")}},
             0,
             {"90.7"},
             "MSR Encryption Support: parameter 467 holds an ETX byte"},
            {"a needs its key file", M90_MSR_ENCRYPTION, {{P90_REQ_FUNCTION, "a"}}, RESULT_ERROR_PARAMETER, {}},
            {"c", M90_MSR_ENCRYPTION, {{P90_REQ_FUNCTION, "c"}, {P90_REQ_KEY_NAME, "N"}, {P90_REQ_KEY_FILE_DATA, "F"}}, 0,
             {"90.cNF"}},
            {"another function takes a key", M90_MSR_ENCRYPTION, {{P90_REQ_FUNCTION, "d"}, {P90_REQ_KEY, "K"}}, 0,
             {"90.dK"}},
            {"another function without a key", M90_MSR_ENCRYPTION, {{P90_REQ_FUNCTION, "4"}}, 0, {"90.4"}},
            {"no function", M90_MSR_ENCRYPTION, {}, RESULT_ERROR_PARAMETER, {},
             "MSR Encryption Support: parameter 465 is mandatory"},
            {"a function of two characters", M90_MSR_ENCRYPTION, {{P90_REQ_FUNCTION, "12"}}, RESULT_ERROR_PARAMETER_LEN,
             {}, "MSR Encryption Support: wrong size for parameter 465. The size must be 1 byte[s]"},
            {"an unknown step sends nothing", M90_MSR_ENCRYPTION, {{P90_REQ_FUNCTION, "8"}, {P90_REQ_DH_FUNCTION, "3"}},
             RESULT_ERROR_NOT_AVAILABLE, {}},
            {"start", M90_MSR_ENCRYPTION, {{P90_REQ_FUNCTION, "8"}, {P90_REQ_DH_FUNCTION, "1"}}, 0, {"90.81"}},
            {"a generator without its prime",
             M90_MSR_ENCRYPTION,
             {{P90_REQ_FUNCTION, "8"}, {P90_REQ_DH_FUNCTION, "0"}, {P90_REQ_DH_G, "2"}},
             RESULT_ERROR_PARAMETER,
             {},
             "MSR Encryption Support: parameter 472 is mandatory"},
            {"a prime that is not hexadecimal to its end",
             M90_MSR_ENCRYPTION,
             {{P90_REQ_FUNCTION, "8"}, {P90_REQ_DH_FUNCTION, "0"}, {P90_REQ_DH_G, "2"}, {P90_REQ_DH_P, kPrime + "Z"}},
             RESULT_ERROR_PARAMETER,
             {},
             "Diffie-Hellman p and g parameters convertion error"},
            {"a prime that fails the check",
             M90_MSR_ENCRYPTION,
             {{P90_REQ_FUNCTION, "8"}, {P90_REQ_DH_FUNCTION, "0"}, {P90_REQ_DH_G, "2"}, {P90_REQ_DH_P, "FFFFFFFFFFFFFFFD"}},
             RESULT_ERROR_PARAMETER,
             {},
             "Problems have been found with the Diffie-Hellman G&P parameters"},
        },
        {{M90_MSR_ENCRYPTION,
          {P90_REQ_FUNCTION, P90_REQ_KEY, P90_REQ_KEY_NAME, P90_REQ_KEY_FILE_DATA, P90_REQ_SIGNATURE_DATA}}});
}

TEST_F(MSREncryptionTest, AnswersAreStoredAtTheirPositions) {
    const std::string key(40, 'A');
    // Fields are found by position. For functions other than 8 the status follows the function:
    // "90.30rest" is 3, 0, "rest". Function 8 has its step in between: "90.811" is 8, step 1,
    // status 1. In the last row the status is stored although the parse then fails, because there
    // is no exchange for the key to belong to.
    RunAnswers({
        {"another function", "90.30rest", 0, {{P90_RES_FUNCTION, "3"}, {P90_RES_STATUS, "0"}, {P90_RES_ETB, "rest"}}},
        {"status only", "90.01", 0, {{P90_RES_FUNCTION, "0"}, {P90_RES_STATUS, "1"}, {P90_RES_ETB, kNone}}},
        {"a start refused by the terminal", "90.811", 0,
         {{P90_RES_FUNCTION, "8"}, {P90_RES_DH_FUNCTION, "1"}, {P90_RES_STATUS, "1"}}},
        {"no status", "90.8", RESULT_ERROR_INVALID_RESPONSE, {}},
        {"an exchange answer before any exchange", "90.800" + key, RESULT_ERROR_NOT_INITIALIZED,
         {{P90_RES_STATUS, "0"}}, {}, "Diffie-Hellman: wrong received public key"},
    });
    ParseEveryPrefix({"90.800ABCDEF", "90.30rest", "90.811"});
}

TEST_F(MSREncryptionTest, TheExchangeSwitchesTheLinkOnAndTheStopOffInTheClear) {
    TerminalEnigma terminal;
    PlayTerminal(terminal);
    AddParam(P90_REQ_DH_G, kDhGenerator);
    AddParam(P90_REQ_DH_P, kPrime);
    ASSERT_EQ(Step("0"), RESULT_SUCCESS);
    const std::string request = m_link.Sent().back();
    EXPECT_EQ(request.substr(0, kExchangeHead.size()), kExchangeHead);
    EXPECT_EQ(request.substr(kExchangeHead.size()), terminal.hostKey());
    EXPECT_EQ(Param(*m_store, P90_RES_DH_FUNCTION), "0");
    EXPECT_EQ(Param(*m_store, P90_RES_STATUS), "0");
    EXPECT_EQ(Param(*m_store, P90_RES_DH_G), "02");
    EXPECT_EQ(Param(*m_store, P90_RES_DH_P), kPrime);
    EXPECT_EQ(Param(*m_store, P90_RES_ETB).size(), 256u);  // the terminal's key
    EXPECT_FALSE(m_packets->IsEncryptionOn());

    ASSERT_EQ(Step("1"), RESULT_SUCCESS);
    EXPECT_EQ(m_link.Sent().back(), "90.81");
    EXPECT_TRUE(m_packets->IsEncryptionOn());

    // The next request travels encrypted.
    AddParam(P90_REQ_FUNCTION, "0");
    // The terminal here gives this request an ACK but no answer. Asynchronous mode returns without
    // awaiting one; a synchronous call would run into its time-out.
    m_manager->EnableAsyncMode(true);
    ASSERT_EQ(m_manager->ProcessPOSRequestTakingLock(M90_MSR_ENCRYPTION), RESULT_SUCCESS);
    m_manager->EnableAsyncMode(false);
    // The link holds the encrypted text, so reading it with the terminal's key also shows that
    // both sides derived the same secret.
    EXPECT_EQ(terminal.Decrypt(m_link.Sent().back()), "90.0");

    ASSERT_EQ(Step("2"), RESULT_SUCCESS);
    EXPECT_EQ(m_link.Sent().back(), "90.82");  // in the clear
    // Both ends have to agree on the switch, or the next frame would be unreadable to one of them.
    EXPECT_FALSE(m_packets->IsEncryptionOn());
    EXPECT_FALSE(terminal.on());
}

TEST_F(MSREncryptionTest, GeneratedParametersAreKeptForTheNextExchange) {
    TerminalEnigma terminal;
    PlayTerminal(terminal);
    ASSERT_EQ(Step("0"), RESULT_SUCCESS);
    EXPECT_TRUE(HasLine("Generating the Diffie-Hellman parameters ..."));
    // The generated pair is written back under the request ids, not the answer ids, so the
    // application can read it there and hand it in again.
    const std::string g = Param(*m_store, P90_REQ_DH_G);
    const std::string p = Param(*m_store, P90_REQ_DH_P);
    EXPECT_EQ(g, "02");
    EXPECT_EQ(p.size(), 256u);  // 1024 bits
    const std::string first = m_link.Sent().back();
    // 9 is the length of "90.80g=02" and 3 that of the separator with "p=", so with 256 digits the
    // compared head has 268 characters.
    EXPECT_EQ(first.substr(0, 9 + 3 + p.size()), "90.80g=02" + kFs + "p=" + p);

    // Both values go back in together: with a generator but no prime the request is refused, and
    // with neither a new pair is generated.
    SetParam(P90_REQ_DH_G, g);
    SetParam(P90_REQ_DH_P, p);
    LogCapture::Clear();
    ASSERT_EQ(Step("0"), RESULT_SUCCESS);
    EXPECT_FALSE(HasLine("Generating the Diffie-Hellman parameters ..."));
    EXPECT_EQ(m_link.Sent().back().substr(0, 9 + 3 + p.size()), first.substr(0, 9 + 3 + p.size()));
    ASSERT_EQ(Step("1"), RESULT_SUCCESS);
    EXPECT_TRUE(m_packets->IsEncryptionOn());
}

TEST_F(MSREncryptionTest, StartFailsWithoutAUsableSecret) {
    TerminalEnigma shortSecret(TerminalEnigma::Settings{.shortSecret = true});
    PlayTerminal(shortSecret);
    AddParam(P90_REQ_DH_G, kDhGenerator);
    AddParam(P90_REQ_DH_P, kPrime);
    // The trade of keys still succeeds with this terminal; the short secret comes to light only
    // when the start step has to make a key of it.
    ASSERT_EQ(Step("0"), RESULT_SUCCESS);
    EXPECT_EQ(Step("1"), RESULT_ERROR_ENCRYPTION_FAILED);
    EXPECT_FALSE(m_packets->IsEncryptionOn());
    EXPECT_TRUE(HasLine("Set a secret key failed"));

    // A terminal key outside 1 < y < p - 1, or with anything after its digits, is refused.
    const std::string refused[] = {"01", "ABCDEF" + kFs, "ABCDEF ", "ABCDEFZ", std::string("ABCDEF\0" "00", 9)};
    // "01" is y = 1, just below the range; the others begin with hexadecimal digits and fail on
    // what follows. The NUL entry is written as two literals so that \0 does not take the zeros
    // after it into one octal escape, and its length, 6 + 1 + 2 = 9, is given because a plain
    // conversion would stop at the NUL.
    for (const std::string& key : refused) {
        LogCapture::Clear();
        m_link.SetScript([key](FakeLink& link, int, const std::string&) {
            link.QueueAck();
            // Function 8, step 0 and status 0 stand in front of the key, so the answer reports
            // success and only the key can cause the refusal.
            link.QueueFrame("90.800" + key);
        });
        AddParam(P90_REQ_DH_G, kDhGenerator);
        AddParam(P90_REQ_DH_P, kPrime);
        EXPECT_EQ(Step("0"), RESULT_ERROR_PARAMETER) << key;
        EXPECT_TRUE(HasLine("Diffie-Hellman: wrong received public key")) << key;
        EXPECT_NE(m_packets->DH_StartEncryption(), RESULT_SUCCESS) << key;  // no peer key: no start
        EXPECT_FALSE(m_packets->IsEncryptionOn()) << key;
    }
}

// ---- Against the terminal simulator, through the C interface ----------------------------------

class EncryptedTerminalTest : public SimulatedTerminalFixture {
  protected:
    // The base class is built before m_log, so the address may be passed on here, but nothing may
    // be delivered to the log until construction is complete.
    EncryptedTerminalTest()
        : SimulatedTerminalFixture(
              {.address = "127.0.0.6", .callback = &DeliveryLog::Callback, .callbackData = &m_log}) {}
    // The simulator and the test hold the same object, so the test can ask it for its state and
    // encrypt with the keys that were negotiated.
    void PrepareTerminal(TerminalSimulator& sim) override { sim.useEnigma(m_terminal); }
    int Step(const std::string& step) {
        SdkAddParam(0, P90_REQ_FUNCTION, "8");
        SdkAddParam(0, P90_REQ_DH_FUNCTION, step);
        return ZEM_SDK_ProcessMessage(M90_MSR_ENCRYPTION);
    }
    void Negotiate() {
        SdkAddParam(0, P90_REQ_DH_G, kDhGenerator);
        SdkAddParam(0, P90_REQ_DH_P, kPrime);
        ASSERT_EQ(Step("0"), RESULT_SUCCESS);
        ASSERT_EQ(Step("1"), RESULT_SUCCESS);
        ASSERT_TRUE(m_terminal->on());
    }

    std::shared_ptr<TerminalEnigma> m_terminal = std::make_shared<TerminalEnigma>();
    DeliveryLog m_log;
};

TEST_F(EncryptedTerminalTest, ExchangesGoEncryptedBothWays) {
    Negotiate();
    m_sim->answer("07.", {UnitDataAnswer("DEV", "SN9", "4.2") + "\x17"});
    ASSERT_EQ(ZEM_SDK_ProcessMessage(M07_UNIT_DATA), RESULT_SUCCESS);
    EXPECT_EQ(SdkParam(0, P07_RES_UNIT_SERIAL_NUMBER), "SN9");
    const auto record = m_sim->record();
    ASSERT_EQ(record.encryptedFrames.size(), 1u);  // the 07 request
    EXPECT_EQ(record.frames.back(), "07.");
    EXPECT_EQ(record.undecryptable, 0);
    // The host's ACK reaches the simulator in its own time, possibly after the call above has
    // returned, so it is waited for rather than read at once.
    ASSERT_TRUE(m_sim->waitUntil([](const TerminalSimulator::Record& r) {
        return !r.sent.empty() && r.sent.back().reply == TerminalSimulator::Reply::Ack;
    }));

    // Stop goes out in the clear, and so does everything after it.
    ASSERT_EQ(Step("2"), RESULT_SUCCESS);
    EXPECT_EQ(m_sim->record().frames.back(), "90.82");
    ASSERT_EQ(ZEM_SDK_ProcessMessage(M07_UNIT_DATA), RESULT_SUCCESS);
    EXPECT_EQ(m_sim->record().encryptedFrames.size(), 1u);
}

TEST_F(EncryptedTerminalTest, ATamperedAnswerIsRefusedNeverParsed) {
    Negotiate();
    // Two blocks; the high digit of the first block's last byte changes the last padding byte of
    // the second by 0x10 or more, which no padding allows. The simulator sends a "90.83" answer
    // as it is.
    std::string tampered = *m_terminal->Encrypt(UnitDataAnswer("DEV", "TAMPERED", "1").substr(0, 20));
    // 5 skips "90.83"; digit 30 of the 32 that make up a 16-byte block is the high digit of its
    // last byte. Writing '0', or '1' where a '0' stands already, changes the digit whatever the
    // ciphertext was.
    tampered[5 + 30] = tampered[5 + 30] == '0' ? '1' : '0';
    m_sim->addRule({.request = "07.", .answers = {{tampered}}});
    EXPECT_EQ(ZEM_SDK_ProcessMessage(M07_UNIT_DATA), RESULT_ERROR_ENCRYPTION_FAILED);
    EXPECT_EQ(SdkParam(0, P07_RES_UNIT_SERIAL_NUMBER), "<none>");
    for (const int id : m_log.Ids()) EXPECT_NE(id, M07_UNIT_DATA);
}

TEST_F(EncryptedTerminalTest, AStartTheTerminalRefusesLeavesTheLinkPlain) {
    m_terminal = std::make_shared<TerminalEnigma>(TerminalEnigma::Settings{.startStatus = '1'});
    m_sim->useEnigma(m_terminal);
    SdkAddParam(0, P90_REQ_DH_G, kDhGenerator);
    SdkAddParam(0, P90_REQ_DH_P, kPrime);
    ASSERT_EQ(Step("0"), RESULT_SUCCESS);
    // A refusal by the terminal is still a completed exchange: the call succeeds, and the status
    // parameter is what tells the caller that nothing was switched on.
    ASSERT_EQ(Step("1"), RESULT_SUCCESS);
    EXPECT_EQ(SdkParam(0, P90_RES_STATUS), "1");
    m_sim->answer("07.", {UnitDataAnswer("DEV", "SN1", "1.0") + "\x17"});
    ASSERT_EQ(ZEM_SDK_ProcessMessage(M07_UNIT_DATA), RESULT_SUCCESS);
    EXPECT_TRUE(m_sim->record().encryptedFrames.empty());
    EXPECT_EQ(m_sim->record().frames.back(), "07.");
}

// The mock link takes a scripted exchange that ends before the public key.
TEST(MockKeyExchangeTest, TheExchangeMatchesAnExpectationThatEndsBeforeTheKey) {
    ZEM_SDK_Shutdown();
    ASSERT_EQ(ZEM_SDK_Initialize(), RESULT_SUCCESS);
    ASSERT_EQ(ZEM_SDK_Connect(MockSettings()), RESULT_SUCCESS);
    // The host's key cannot be known in advance, so the expectation stops before it and has to
    // match as a prefix.
    SdkAddParam(0, MOCK_EXPECTED_REQUEST, kExchangeHead);
    SdkAddParam(0, MOCK_EXPECTED_REQUEST, "90.81");
    // Function 8, step 0, status 0 and the key "2", the smallest y that satisfies 1 < y < p - 1.
    SdkAddParam(0, MOCK_EXPECTED_RESPONSE, "90.8002");
    SdkAddParam(0, MOCK_EXPECTED_RESPONSE, "90.811");
    SdkAddParam(0, P90_REQ_DH_G, kDhGenerator);
    SdkAddParam(0, P90_REQ_DH_P, kPrime);
    SdkAddParam(0, P90_REQ_FUNCTION, "8");
    SdkAddParam(0, P90_REQ_DH_FUNCTION, "0");
    EXPECT_EQ(ZEM_SDK_ProcessMessage(M90_MSR_ENCRYPTION), RESULT_SUCCESS);
    EXPECT_EQ(SdkParam(0, P90_RES_ETB), "2");
    SdkAddParam(0, P90_REQ_FUNCTION, "8");
    SdkAddParam(0, P90_REQ_DH_FUNCTION, "1");
    // Expectations are used up in order: if the first one were still pending, this request would
    // be compared with the exchange head instead of "90.81".
    EXPECT_EQ(ZEM_SDK_ProcessMessage(M90_MSR_ENCRYPTION), RESULT_SUCCESS) << "the second request kept its place";
    EXPECT_EQ(SdkParam(0, P90_RES_STATUS), "1");
    ZEM_SDK_Shutdown();
}

}  // namespace
