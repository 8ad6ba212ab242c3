// clang-format off
#include "messages/AsyncStatusMessages.h"  // first, to show the header stands on its own
// clang-format on

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FamilyTestSupport.h"

namespace {

using namespace message_test;

// Checks the status texts a terminal sends on its own: how they are looked up, stored and handed
// to the callback. The rows of kRows tie a text's key to its message id and status parameter, and
// feed both the parsing test and the test that these ids cannot be sent as requests. The last test
// scripts the fake link so that a status arrives in the middle of another message's exchange.
class AsyncStatusMessagesTest : public FamilyFixture {};

// The twelve requests whose status the terminal reports, by their two digits.
struct StatusRow {
    // The status character follows the key and one more point: "05.20" with ".7tail" stores "7".
    const char* key;
    int msgId;
    int statusParameter;
};
const StatusRow kRows[] = {
    {"05.20", M05_20_ASYNC_STATUS_SIGNATURE, P05_20_STATUS},
    {"05.21", M05_21_ASYNC_STATUS_NUMERIC_INPUT, P05_21_STATUS},
    {"05.23", M05_23_ASYNC_STATUS_CARD_READ, P05_23_STATUS},
    {"05.24", M05_24_ASYNC_STATUS_FORM_ENTRY, P05_24_STATUS},
    {"05.25", M05_25_ASYNC_STATUS_TERMS_AND_CONDITIONS, P05_25_STATUS},
    {"05.27", M05_27_ASYNC_STATUS_ALPHA_INPUT, P05_27_STATUS},
    {"05.31", M05_31_ASYNC_STATUS_PIN_ENTRY, P05_31_STATUS},
    {"05.35", M05_35_ASYNC_STATUS_MENU, P05_35_STATUS},
    {"05.41", M05_41_ASYNC_STATUS_CARD_READ, P05_41_STATUS},
    {"05.70", M05_70_ASYNC_STATUS_UPDATE_FORM, P05_70_STATUS},
    {"05.73", M05_73_ASYNC_STATUS_CVV_CSC_INPUT, P05_73_STATUS},
    {"05.87", M05_87_ASYNC_STATUS_E2EE_CARD_READ, P05_87_STATUS},
};

TEST_F(AsyncStatusMessagesTest, EachStatusTextStoresItsCharacterUnderItsOwnId) {
    std::vector<AnswerCase> cases;
    for (const StatusRow& row : kRows) {
        // Characters after the status character are not read.
        cases.push_back({row.key, std::string(row.key) + ".7tail", 0, {{row.statusParameter, "7"}}});
        ASSERT_EQ(m_manager->GetMessageClass((std::string(row.key) + ".7").c_str())->GetMsgId(), row.msgId);
    }
    // The last list is stored before the text is parsed. "X" is waiting when "Y" arrives; the
    // first read gives "Y" and the second finds nothing, so the new status took the place of the
    // old one and did not queue behind it.
    cases.push_back({"a later status replaces an unread one",
                     "05.41.Y",
                     0,
                     {{P05_41_STATUS, "Y"}, {P05_41_STATUS, kNone}},
                     {{P05_41_STATUS, "X"}}});
    // No status character: refused, reported as the raw response.
    cases.push_back({"no status", "05.41.", RESULT_ERROR_INVALID_RESPONSE, {{P05_41_STATUS, kNone}}});
    RunAnswers(cases);

    ParseEveryPrefix({"05.20.1", "05.87.Z"});
}

TEST_F(AsyncStatusMessagesTest, ThereIsNoRequestAndAnUnknownNumberIsTheRawResponse) {
    for (const StatusRow& row : kRows)
        EXPECT_EQ(m_manager->ProcessPOSRequestTakingLock(row.msgId), RESULT_ERROR_UNSUPPORTED);
    // Looked at after the loop, so it covers every row: the refusals put nothing on the link.
    EXPECT_TRUE(m_link.Sent().empty());
    EXPECT_EQ(m_manager->GetMessageClass("05.22.X"), nullptr);
}

TEST_F(AsyncStatusMessagesTest, AStatusBeforeTheAcknowledgementReachesTheCallbackAndTheRequestGoesOn) {
    m_manager->SetMessageCallBack(&PlainCallback);
    // The order is the point of the test: the status is queued ahead of the acknowledgement, so
    // the manager meets it while the unit data request is still unacknowledged.
    m_link.SetScript([](FakeLink& link, int, const std::string&) {
        link.QueueFrame("05.20.1");
        link.QueueAck();
        link.QueueFrame(UnitDataAnswer("ZX-40", "SN1", "1.0"));
    });
    EXPECT_EQ(m_manager->ProcessPOSRequestTakingLock(M07_UNIT_DATA), RESULT_SUCCESS);
    EXPECT_EQ(Param(*m_store, P07_RES_MANUFACTURE), "MAKER");
    // The request's return does not prove that the callback has run, so wait for its first id,
    // then hold the mutex while reading the list.
    ASSERT_TRUE(m_callbacks.WaitFor([&] { return !m_callbacks.plainIds.empty(); }));
    std::lock_guard<std::mutex> lock(m_callbacks.mutex);
    EXPECT_EQ(m_callbacks.plainIds.front(), M05_20_ASYNC_STATUS_SIGNATURE);
    // Delivery to the callback leaves the status in the store, where it can still be read.
    EXPECT_EQ(Param(*m_store, P05_20_STATUS), "1");
}

}  // namespace
