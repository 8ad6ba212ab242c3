// clang-format off
#include "messages/MessageCatalogue.h"  // first, to show the header stands on its own
// clang-format on

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include "MessageTestSupport.h"
#include "messages/SessionMessages.h"

namespace {

using namespace message_test;

// Expands inclusive pairs into a set, so {5, 6} gives 5 and 6, and {33, 33} gives just 33.
// Overlapping pairs merge without notice, and a pair whose first exceeds its last adds nothing.
std::set<int> Ids(std::initializer_list<std::pair<int, int>> ranges) {
    std::set<int> ids;
    for (const auto& [first, last] : ranges)
        for (int id = first; id <= last; ++id) ids.insert(id);
    return ids;
}

class CatalogueTest : public ManagerFixture {
  protected:
    // The rows of the objects the manager registered: under an answer key, and in the process array.
    const MessageCatalogueRow* RowRecognised(const char* key) {
        // A null result means either that no object is registered under the key or that the object
        // has no row. RowProcessed follows the same rule for ids.
        MessageManager::CMessage* message = m_manager->GetMessageClass(key);
        return message != nullptr ? message->GetCatalogueRow() : nullptr;
    }
    const MessageCatalogueRow* RowProcessed(int msgId) {
        MessageManager::CMessage* message = m_manager->GetProcessedMessage(msgId);
        return message != nullptr ? message->GetCatalogueRow() : nullptr;
    }
};

TEST_F(CatalogueTest, EveryMessageObjectHasOneRowAndRegisters) {
    const auto rows = MessageCatalogue::Rows();
    // The ids 0 to 140 are 141 values; 26 of them have no object, which leaves 115, and the second
    // object of id 50 makes 116. Adding or removing a message changes this number and the 115
    // below.
    EXPECT_EQ(rows.size(), 116u);

    std::set<std::string> keys;
    std::set<int> processIds, ids;
    for (const MessageCatalogueRow& row : rows) {
        SCOPED_TRACE(row.className);
        EXPECT_GE(row.id, 0);
        EXPECT_LE(row.id, 140);
        ids.insert(row.id);
        if (row.answerKey != nullptr) {
            // insert().second is false for a key already seen, so two rows sharing an answer key
            // fail here. Rows with a null key are left out, since many rows may have none.
            EXPECT_TRUE(keys.insert(row.answerKey).second) << row.answerKey;
        }
        // Ids must be unique only among rows in the process array, because that array is looked up
        // by id. This is what lets id 50 have a second row outside it.
        if (row.inProcessArray) {
            EXPECT_TRUE(processIds.insert(row.id).second);
        }
    }
    // Ids with a name but no message object.
    const std::set<int> withoutClass = Ids({{2, 2},
                                            {5, 6},
                                            {33, 33},
                                            {38, 39},
                                            {42, 49},
                                            {53, 54},
                                            {56, 57},
                                            {59, 59},
                                            {68, 69},
                                            {71, 71},
                                            {74, 76},
                                            {78, 78}});
    // Comparing the two booleans with NE demands that exactly one holds: an id has a row or is
    // listed as having none. A new class for a listed id therefore fails until the id is taken off
    // the list.
    for (int id = 0; id <= 140; ++id) EXPECT_NE(ids.count(id) == 1, withoutClass.count(id) == 1) << id;
    // Id 50 has two objects; only one is reached by id.
    EXPECT_EQ(processIds.size(), 115u);
    EXPECT_STREQ(RowProcessed(M50_AUTHORIZATION)->className, "MessageAuthorization");
    EXPECT_EQ(RowRecognised("0")->id, M50_AUTHORIZATION);
    EXPECT_FALSE(RowRecognised("0")->inProcessArray);

    // The manager of the fixture registered all of them without a complaint.
    for (const std::string& line : LogCapture::Lines()) {
        EXPECT_EQ(line.find("Add Message"), std::string::npos) << line;
    }
    // Construction order begins 00, 01, 03, 04, then the asynchronous status messages; it ends with
    // the screen dump and the mock message.
    const std::vector<int> head = {0, 1, 3, 4, 100, 101};
    // The order of the rows is part of what is tested, so a row inserted among the first six or
    // after the screen dump breaks these checks.
    for (std::size_t i = 0; i < head.size(); ++i) EXPECT_EQ(rows[i].id, head[i]);
    EXPECT_EQ(rows[rows.size() - 2].id, SCREEN_DUMP);
    EXPECT_EQ(rows.back().id, MOCK_ETALON_REQ_RES);
}

TEST_F(CatalogueTest, WaitingRulesParseRulesAndRequestTexts) {
    const std::set<int> no =
        Ids({{0, 0},     {9, 10},    {12, 12},   {14, 15},   {19, 21},   {23, 27},  {30, 31}, {35, 35},
             {37, 37},   {40, 41},   {50, 50},   {72, 73},   {77, 77},   {86, 87},  {93, 93}, {96, 98},
             {116, 116}, {118, 119}, {126, 128}, {132, 132}, {134, 134}, {140, 140}});
    // For these ids the rule alone does not settle whether an answer is awaited; the test after
    // this one runs 1, 13, 28 and 70 through their outcomes.
    const std::set<int> perRequest = {1, 13, 28, 62, 70, 137, 138};
    const std::set<int> receiveOnly = Ids(
        {{16, 16}, {18, 18}, {36, 36}, {52, 52}, {85, 85}, {100, 111}, {114, 115}, {117, 117}, {123, 123}});
    // Recognised ids that have no parsing of their own. The delivery test below expects such rows
    // to arrive as RAW_PINPAD_RESPONSE instead of under their id.
    const std::set<int> baseParse = {14, 15, 30, 96, 97};
    // Request beginnings that differ from the answer key plus a dot, or that belong to ids from
    // 100 up, where no general form is checked. An id from 100 up that is neither here nor in
    // receiveOnly has its beginning left unchecked.
    const std::map<int, std::string> oddRequests = {{29, "29.00"},   {58, "58.0"}, {112, "33.00."},
                                                    {124, "33.12."}, {125, "_00"}, {131, "_56"},
                                                    {136, "_99"},    {139, "SC."}, {140, ""}};
    for (const MessageCatalogueRow& row : MessageCatalogue::Rows()) {
        SCOPED_TRACE(row.className);
        // The second row of id 50 has to leave the loop here: the sets below go by id alone and
        // would expect AwaitRule::No for it.
        if (!row.inProcessArray) {
            EXPECT_EQ(row.awaits, AwaitRule::NoRequest);  // 50's second class
            continue;
        }
        // Starts from the default and lets later matches replace it. The sets share no id, so the
        // order does not matter now, but an id put in two of them would take the last match. Id 7
        // is in none and stays UnlessAsync.
        AwaitRule expected = AwaitRule::UnlessAsync;
        if (no.count(row.id)) expected = AwaitRule::No;
        if (perRequest.count(row.id)) expected = AwaitRule::PerRequest;
        if (receiveOnly.count(row.id)) expected = AwaitRule::NoRequest;
        if (row.id == M32_GET_PROMPT) expected = AwaitRule::Always;
        if (row.id == M58_DISCOVER_DEVICES) expected = AwaitRule::Broadcast;
        EXPECT_EQ(row.awaits, expected);

        const bool recognised = row.answerKey != nullptr;
        // The missing key is tested first, so an id in baseParse still counts as NotRecognised
        // when its row has no answer key.
        EXPECT_EQ(row.parse, !recognised               ? ParseRule::NotRecognised
                             : baseParse.count(row.id) ? ParseRule::Base
                                                       : ParseRule::Own);
        if (receiveOnly.count(row.id)) {
            EXPECT_EQ(row.requestBegins, nullptr);
        } else if (oddRequests.count(row.id)) {
            EXPECT_EQ(row.requestBegins, oddRequests.at(row.id));
        } else if (row.id < 100) {
            // A key of "07" requires the beginning "07.". Rows that get this far need a non-null
            // key, because a std::string cannot be built from null.
            EXPECT_EQ(row.requestBegins, std::string(row.answerKey) + ".");
        }
    }
}

TEST_F(CatalogueTest, ExpectedAnswerFollowsTheRuleTheModeAndTheRequest) {
    struct Case {
        int msgId;
        bool async;
        // Handed to ExpectedMsgId as its second argument. Only the cases for 01 vary it; the
        // others pass true, which shows that the rule, the mode or the attribute can still reduce
        // the result to -1.
        bool asks;         // what the request itself says
        const char* flag;  // the row's answer attribute; null: unset
        int expected;      // -1: the ACK only
    };
    // Each row is one combination of rule, mode, request and attribute. For example, 13 with "Y"
    // gives 13 in normal mode, but -1 with the same flag in asynchronous mode.
    const Case cases[] = {
        {M00_OFFLINE, false, true, nullptr, -1},
        {M07_UNIT_DATA, false, true, nullptr, M07_UNIT_DATA},
        {M07_UNIT_DATA, true, true, nullptr, -1},
        {M32_GET_PROMPT, true, true, nullptr, M32_GET_PROMPT},
        {M58_DISCOVER_DEVICES, false, true, nullptr, -1},
        {M16_CONTACTLESS_MODE, false, true, nullptr, -1},
        // 01 and 28: the request decides, outside asynchronous mode.
        {M01_ONLINE, false, true, nullptr, M01_ONLINE},
        {M01_ONLINE, false, false, nullptr, -1},
        {M01_ONLINE, true, true, nullptr, -1},
        {M28_SET_VARIABLE, false, true, nullptr, M28_SET_VARIABLE},
        {M28_SET_VARIABLE, true, true, nullptr, -1},
        // 13 and 70: their attribute decides, outside asynchronous mode.
        {M13_AMOUNT, false, true, nullptr, -1},
        {M13_AMOUNT, false, true, "Y", M13_AMOUNT},
        {M13_AMOUNT, false, true, "y", M13_AMOUNT},
        {M13_AMOUNT, false, true, "1", M13_AMOUNT},
        {M13_AMOUNT, false, true, "Ye", M13_AMOUNT},
        {M13_AMOUNT, false, true, "Yes", -1},  // longer than two characters
        {M13_AMOUNT, false, true, "N", -1},
        {M13_AMOUNT, true, true, "Y", -1},
        {M70_UPDATE_FORM_ELEMENT, false, true, nullptr, -1},
        {M70_UPDATE_FORM_ELEMENT, false, true, "Y", M70_UPDATE_FORM_ELEMENT},
        {M70_UPDATE_FORM_ELEMENT, true, true, "Y", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.msgId << (c.async ? " async" : "") << (c.flag ? c.flag : ""));
        // All cases share one store, so the data and both answer attributes are cleared first.
        // Otherwise a "Y" left by one case would decide a later case whose flag is null.
        m_store->ResetData(-1);
        ASSERT_EQ(m_store->SetAttribute(ATTR_AMOUNT_HAS_RESPONSE, "", 0), 0);
        ASSERT_EQ(m_store->SetAttribute(ATTR_UPDATE_FORM_ELEMENT_HAS_RESPONSE, "", 0), 0);
        if (c.flag) {
            // The flag goes into both attributes, so the loop need not know whether the case is
            // about 13 or 70.
            SetAttribute(ATTR_AMOUNT_HAS_RESPONSE, c.flag);
            SetAttribute(ATTR_UPDATE_FORM_ELEMENT_HAS_RESPONSE, c.flag);
        }
        // Set in every pass, to false as well as true, because the manager also keeps its mode
        // from one case to the next.
        m_manager->EnableAsyncMode(c.async);
        MessageManager::CMessage* message = m_manager->GetProcessedMessage(c.msgId);
        ASSERT_NE(message, nullptr);
        ASSERT_NE(message->GetCatalogueRow(), nullptr);
        EXPECT_EQ(message->ExpectedMsgId(m_manager.get(), c.asks), c.expected);
    }
}

// A valid answer of every built class that parses its answers; any other key gets a text that the
// recognition rules cut to that key.
std::string SampleAnswer(const MessageCatalogueRow& row) {
    // Built on the first call and kept. The map is keyed by id only, so the second class of id 50
    // needs its own text after it.
    static const std::map<int, std::string> valid = {
        {M00_OFFLINE, "00.0001"},
        {M01_ONLINE, "01.ABCDEFGH"},
        {M07_UNIT_DATA, "07.1" + kFs + "2" + kFs + "3" + kFs + "4" + kFs + "5" + kFs + "6" + kFs + "7" + kFs +
                            "8" + kFs + "9" + kFs + "10" + kFs},
        {M10_HARD_RESET, "10.D"},
        {M11_STATUS, "11.OK"},
        {M22_APPLICATION_ID, "22.app" + kFs + "1.0"},
        {M34_STATE_SAVE_RESTORE, "34.0"},
        {M98_MULTI_CONNECTION, "98.1data"},
        {M99_MX_ADD_ON_MESSAGE, "99.U0"},
        // Transaction, card input, variable and security messages.
        {M03_SET_SESSION_KEY, "03.0"},
        {M04_SET_PAYMENT_TYPE, "04.11"},
        {M09_SET_ALLOWED_PAYMENT, "09.0102031"},
        {M12_ACCOUNT, "12.0"},
        {M13_AMOUNT, "13.0"},
        {M16_CONTACTLESS_MODE, "16.501"},
        {M17_MERCHANT_DATA_WRITE, "17.10"},
        {M18_INFO_CARD, "18.t1" + kFs + "t2"},
        {M19_BIN_LOOKUP, "19.ABC10001"},
        {M20_SIGNATURE, "20.0data"},
        {M21_NUMERIC_INPUT, "21.0123"},
        {M23_CARD_READ, "23.0M"},
        {M27_ALPHA_INPUT, "27.0abc"},
        {M28_SET_VARIABLE, "28.0X000111"},
        {M29_GET_VARIABLE, "29.2X000111"},
        {M31_PIN_ENTRY, "31.0pin"},
        {M36_CONTACTLESS_NOTIFY, "36.12"},
        {M41_CARD_READ, "41.1"},
        {M50_AUTHORIZATION, "50." + std::string(58, '0') + "SW" + kFs + "1@" + kFs},
        {M52_PAYPAL_PREAUTHORIZE, "52.1s1" + kFs + "s2" + kFs + "pin"},
        {M60_CONFIGURATION_WRITE, "60.0"},
        {M61_CONFIGURATION_READ, "61.1"},
        {M73_CVV_CSC_INPUT, "73.0" + kFs + "123"},
        {M79_HMAC_CALCULATION, "79.0" + kFs + "hmac"},
        {M80_MAC_CALCULATION, "80.0MACVALUE"},
        {M81_MAC_VERIFICATION, "81.0MACVALUE"},
        {M82_KME_SESSION_KEY_INJECTION, "82.0"},
        {M83_E2EE_ENABLE, "83.0"},
        {M84_FSA_CARD_BIN_RANGE, "84.01"},
        {M85_E2EE_INFO, "85.data"},
        {M86_E2EE_BIN_LOOKUP, "86.ABC-0001-411111-2512-101-1"},
        {M87_E2EE_CARD_READ, "87.0M"},
        {M88_E2EE_TRANSLATE_ENCR_CARD_DATA, "88.1"},
        {M89_E2EE_BIN_RECORD, "89.0"},
        {M90_MSR_ENCRYPTION, "90.00"},
        {M58_DISCOVER_DEVICES, "58.SN" + kFs + "MAC" + kFs + "IP"},
        // Periphery: files, screen dump, barcode and WIC.
        {M67_EXTERNAL_DOWNLOAD_FILE, "67.m" + kFs + "s" + kFs + "0"},
        {SCREEN_DUMP, "SC.1X"},
        {MWIC_00_ACTIVATION, "_010000"},
        {MWIC_20_READ_BALANCE, "_210000"},
    };
    // 50 under its second key, "0".
    if (row.id == M50_AUTHORIZATION && std::string(row.answerKey) == "0")
        return "0." + std::string(58, '0') + "SW" + kFs + "1@" + kFs;
    // Builds "08." followed by 21 fields, each one closed by a separator, including the last.
    if (row.id == M08_HEALTH_STAT) {
        std::string text = "08.";
        for (int i = 0; i < 21; ++i) text += "c" + kFs;
        return text;
    }
    // Here the last field has no separator after it: "55.X", 14 pieces of "s" with a separator,
    // then "last".
    if (row.id == M55_STATE_INFORMATION) {
        std::string text = "55.X";
        for (int i = 0; i < 14; ++i) text += "s" + kFs;
        return text + "last";
    }
    // A row without a factory falls through to the generic text even if the map has an entry for
    // its id. The rest of the function needs a non-null answer key, which the caller ensures by
    // skipping rows without one.
    if (row.make != nullptr && valid.count(row.id)) return valid.at(row.id);
    const std::string key = row.answerKey;
    // Keys that begin with an underscore are followed directly by data, with no dot: "_56" would
    // give "_56x", while "14" gives "14.x".
    if (key[0] == '_') return key + "x";
    return key + ".x";
}

struct Delivered {
    int msgId;
    std::string raw;  // RAW_PINPAD_RESPONSE_DATA when the callback ran
};
// The callback is a plain function and cannot capture the test's local vector, so it reaches it
// through this pointer. It does not own the vector and must be set before any answer is delivered.
std::vector<Delivered>* g_delivered = nullptr;

void RecordDelivery(unsigned, int msgId, void* store) {
    std::lock_guard<std::mutex> lock(g_callbacks->mutex);
    // The raw text is copied while the callback runs, because every delivery goes through the same
    // store and a later answer may replace it.
    g_delivered->push_back({msgId, Param(*static_cast<DataManager*>(store), RAW_PINPAD_RESPONSE_DATA)});
    g_callbacks->changed.notify_all();
}

TEST_F(CatalogueTest, AnAnswerWithARowsKeyReachesItsClassOrTheRawResponse) {
    std::vector<Delivered> delivered;
    g_delivered = &delivered;
    m_manager->SetMessageCallBack(&RecordDelivery, m_store.get());

    // Keeps the rows in the order their frames are queued, so that entry i here can be compared
    // with delivery i.
    std::vector<const MessageCatalogueRow*> recognised;
    for (const MessageCatalogueRow& row : MessageCatalogue::Rows()) {
        // A challenge is answered inside the read, never delivered (TerminalServicesTest).
        if (row.answerKey == nullptr || row.id == M93_CHALLENGE) continue;
        const std::string text = SampleAnswer(row);
        SCOPED_TRACE(text);
        MessageManager::CMessage* found = m_manager->GetMessageClass(text.c_str());
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->GetMsgId(), row.id);
        // Compares addresses, not contents. With two rows for id 50, the id check alone would not
        // show that the key "0" led to the right one.
        EXPECT_EQ(found->GetCatalogueRow(), &row);
        // The object is of the row's class.
        ASSERT_NE(row.make, nullptr);
        // Makes a second object only to compare types; typeid on the dereferenced pointers gives
        // the actual class of each object.
        const auto expected = row.make(nullptr, row);
        EXPECT_EQ(typeid(*found), typeid(*expected));
        recognised.push_back(&row);
        m_link.QueueFrame(text);
    }
    // Nothing is read until all frames are queued; this one call is expected to take them all and
    // return 0.
    EXPECT_EQ(m_manager->BytesAreAvailableForRead(), 0);
    // Deliveries may still be running when the read returns, so the test waits for the full count.
    // It has to stop on failure, since the loop below indexes delivered by position.
    ASSERT_TRUE(m_callbacks.WaitFor([&] { return delivered.size() == recognised.size(); }));
    for (std::size_t i = 0; i < recognised.size(); ++i) {
        const MessageCatalogueRow& row = *recognised[i];
        SCOPED_TRACE(row.className);
        const bool parsed = row.make != nullptr && row.parse == ParseRule::Own;
        // A row with its own parser is delivered under its id, any other as RAW_PINPAD_RESPONSE;
        // the raw text must be complete in both cases.
        EXPECT_EQ(delivered[i].msgId, parsed ? row.id : RAW_PINPAD_RESPONSE);
        EXPECT_EQ(delivered[i].raw, SampleAnswer(row));
    }
    // The pointer refers to a local vector, so it is reset before that vector is destroyed.
    g_delivered = nullptr;
}

TEST_F(CatalogueTest, ProcessingAMessageWithoutItsClassSendsNothing) {
    // A reserved id has no class; a message only the terminal sends answers -3.
    for (const int id : {M02_RESERVED, M42_RESERVED, M78_RESERVED})
        EXPECT_EQ(m_manager->ProcessPOSRequestTakingLock(id), RESULT_ERROR_PARAMETER) << id;
    // These ids do have objects, but ones that only receive, so the error differs from the one for
    // ids without an object.
    for (const int id :
         {M16_CONTACTLESS_MODE, M05_23_ASYNC_STATUS_CARD_READ, M33_02_EMV_TRANSACTION_PREPARATION_RESPONSE})
        EXPECT_EQ(m_manager->ProcessPOSRequestTakingLock(id), RESULT_ERROR_UNSUPPORTED) << id;
    // Checked once after both loops, so it covers every refused id: an error code alone would not
    // prove that nothing went out on the link.
    EXPECT_TRUE(m_link.Sent().empty());
}

}  // namespace
