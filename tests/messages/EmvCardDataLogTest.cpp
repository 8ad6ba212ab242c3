// The EMV messages' texts carry card data (the card number in tag 5A, the track 2 equivalent in 57,
// cryptograms): at the most verbose level, no log line of a request, an answer, an awaited answer
// or a failure carries any of it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FamilyTestSupport.h"

namespace {

using namespace message_test;

// A planted card number and track 2 equivalent, in the forms they take on the wire and in store.
const std::string kPanDigits = "4761739001010010";
const std::string kTrack2Digits = "4761739001010010D22122011143804400000F";
const std::string kTrack2Text = "4761739001010010=22122011143804400000";
const std::string kPanBytes = Bytes({0x47, 0x61, 0x73, 0x90, 0x01, 0x01, 0x00, 0x10});
const std::vector<std::string> kPlanted = {"476173900101", "D2212201114380", "=2212201114380",
                                           "22122011143804"};

class EmvCardDataLogTest : public FamilyFixture {
  protected:
    void SetUp() override {
        FamilyFixture::SetUp();
        CLogTrace::SetDefaultLogLevel(LOG_LEVEL_DEBUG);
    }
    void ExpectNoCardDataLogged() {
        const std::vector<std::string> lines = LogCapture::Lines();
        EXPECT_GT(lines.size(), 100u) << "the sweep saw the log";
        for (const std::string& line : lines)
            for (const std::string& planted : kPlanted)
                EXPECT_EQ(line.find(planted), std::string::npos) << line;
    }
    void Header(int first) {
        AddParam(first, "00");
        AddParam(first + 1, "0");
        AddParam(first + 2, "0");
    }
    void PlantTags(int list) {
        AddTag(*m_store, list, 0x5A, kPanBytes);
        AddTag(*m_store, list, 0x57, kTrack2Text);
    }
};

TEST_F(EmvCardDataLogTest, NoLogLineCarriesTheCardData) {
    const std::string fs = kFs;
    const std::string panItem = "T005A:0008:h" + kPanDigits;
    const std::string track2Item = "T0057:0013:h" + kTrack2Digits;
    const std::string track2Text = "T0057:0025:a" + kTrack2Text;
    const std::string items = fs + panItem + fs + track2Item + fs + track2Text;
    // Well-formed answers and answers that fail right after, inside or instead of a card item.
    const std::vector<std::string> answers = {
        "33.02.0000" + items,
        "33.03.0000" + items + fs,
        "33.05.0000" + items,
        "33.07.0000" + items,
        "33.10.0000" + items,
        "33.11.0000" + items,
        "33.12.0000" + items,
        "77.0SB0PST" + items,
        "33.02.0000" + fs + panItem + "X" + kPanDigits,
        "33.02.0000" + kPanDigits + items,
        "33.03.0000" + fs + "T005A:0020:h" + kPanDigits,
        "33.03.0000" + fs + "T005A:0008:h" + kPanDigits.substr(0, 15) + "G",
        "33.05.0000" + fs + "T005A:0010:" + kPanDigits,
        "33.05.0000" + fs + kPanDigits + ":0010:a" + kPanDigits,
        "33.07.0000" + fs + "T" + kPanDigits + ":0001:a1",
        "33.01.0000" + fs + "00" + kTrack2Text,
        "33.06.00" + kPanDigits,
        "33.00.00" + kPanDigits,
    };

    // The terminal answers every request with a card-carrying answer of its id, then sends all
    // the others unsolicited.
    m_manager->SetMessageCallBack(&PlainCallback);
    m_link.SetScript([&](FakeLink& link, int, const std::string& payload) {
        link.QueueAck();
        link.QueueFrame(payload.substr(0, 6) + "0000" + items);
    });
    Header(P33_00_REQ_STATUS);
    AddParam(P33_00_REQ_EMV_TAG, track2Text);
    PlantTags(M33_00_EMV_TRANSACTION_INITIATION);
    EXPECT_EQ(m_manager->ProcessPOSRequestTakingLock(M33_00_EMV_TRANSACTION_INITIATION), 0);
    Header(P33_04_RES_STATUS);
    AddParam(P33_04_RES_EMV_TAG, panItem);
    PlantTags(M33_04_EMV_AUTHORIZATION_RESPONSE);
    EXPECT_EQ(m_manager->ProcessPOSRequestTakingLock(M33_04_EMV_AUTHORIZATION_RESPONSE), 0);
    Header(P33_07_RES_STATUS);
    PlantTags(M33_07_EMV_TERMINAL_CAPABILITIES);
    EXPECT_EQ(m_manager->ProcessPOSRequestTakingLock(M33_07_EMV_TERMINAL_CAPABILITIES), 0);
    Header(P33_09_REQ_STATUS);
    AddParam(P33_09_REQ_COMMAND_TYPE, "C");
    PlantTags(M33_09_EMV_SET_DATA);
    EXPECT_EQ(m_manager->ProcessPOSRequestTakingLock(M33_09_EMV_SET_DATA), 0);
    Header(P33_10_REQ_STATUS);
    AddParam(P33_10_REQ_COMMAND_TYPE, "G");
    EXPECT_EQ(m_manager->ProcessPOSRequestTakingLock(M33_10_EMV_GET_DATA), 0);
    Header(P33_12_REQ_STATUS);
    AddParam(P33_12_REQ_EMV_AID_FLAG, "1");
    PlantTags(M33_12_EMV_EXTERNAL_AID_SELECT);
    EXPECT_EQ(m_manager->ProcessPOSRequestTakingLock(M33_12_EMV_EXTERNAL_AID_SELECT), 0);
    AddParam(P77_REQ_SUB_MESSAGE, "SB");
    AddParam(P77_REQ_PACKET_TYPE, "P");
    AddParam(P77_REQ_STATUS, "ST");
    AddParam(P77_REQ_TAG, panItem);
    PlantTags(M77_SLINGSHOT);
    EXPECT_EQ(m_manager->ProcessPOSRequestTakingLock(M77_SLINGSHOT), 0);

    // Requests that fail with card data in them: a raw item holding ETX, an item that overflows.
    Header(P33_04_RES_STATUS);
    AddParam(P33_04_RES_EMV_TAG, panItem + "\x03");
    EXPECT_EQ(m_manager->ProcessPOSRequestTakingLock(M33_04_EMV_AUTHORIZATION_RESPONSE),
              RESULT_ERROR_PARAMETER);
    Header(P33_09_REQ_STATUS);
    AddParam(P33_09_REQ_COMMAND_TYPE, kPanDigits);
    std::string manyPans;
    for (int i = 0; i < 625; ++i) manyPans += kPanBytes;  // 10000 hexadecimal digits
    AddTag(*m_store, M33_09_EMV_SET_DATA, 0x57, manyPans);
    EXPECT_EQ(m_manager->ProcessPOSRequestTakingLock(M33_09_EMV_SET_DATA), RESULT_ERROR_BUFFER_SIZE);
    AddParam(P33_00_REQ_STATUS, kPanDigits);
    EXPECT_EQ(m_manager->ProcessPOSRequestTakingLock(M33_00_EMV_TRANSACTION_INITIATION),
              RESULT_ERROR_PARAMETER_LEN);

    m_link.SetScript({});
    for (const std::string& answer : answers) m_link.QueueFrame(answer);
    EXPECT_EQ(m_manager->BytesAreAvailableForRead(), 0);
    m_manager.reset();  // the event-queue thread parses everything queued before it ends
    {
        std::lock_guard<std::mutex> lock(m_callbacks.mutex);
        EXPECT_GE(m_callbacks.plainIds.size(), answers.size());
    }
    ExpectNoCardDataLogged();
}

}  // namespace
