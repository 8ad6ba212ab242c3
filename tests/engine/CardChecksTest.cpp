// The card checks over the fake SDK: the name and track taken from the card data, the removed-card
// check with its reversal, and the service-code judgement.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "engine/EngineFailure.h"
#include "engine/HttpsClient.h"
#include "engine/TagText.h"
#include "engine/VarnelData.h"

namespace {

using namespace engine_test;

// Records the bodies posted; answers each with an empty reply.
class RecordingHttps final : public HttpsClient {
  public:
    // Only the body is kept. The reply is an engaged optional holding an empty string, which is a
    // different answer from std::nullopt.
    std::optional<std::string> post(const std::string&, const std::string& body, std::int64_t) override {
        bodies.push_back(body);
        return std::string();
    }
    std::vector<std::string> bodies;
};

// GoogleTest builds a new fixture for each test, so every test starts with its own engine and an
// empty list of posted bodies.
class CardChecksTest : public EngineTest {
  protected:
    // The order of these members matters: fake is built from https and engine refers into fake, so
    // each has to stand after the one it uses.
    std::shared_ptr<RecordingHttps> https = std::make_shared<RecordingHttps>();
    FakeEngine fake{https};
    QX_ZEM& engine = *fake.engine;
};

// The name stands between the two carets, and the expiry 2512 follows the second one.
const std::string kNamedTrack1 = "B" + kPan + "^SMITH/JOHN^25121011234";

// Each row starts from a fresh record whose NAME is "PAGE NAME". An expected "PAGE NAME" therefore
// means the check left the name alone, while an expected empty name means it was cleared.
TEST_F(CardChecksTest, NameAndTrack) {
    struct Case {
        const char* name;
        std::string track1, track2, emvTags;
        bool debit, fallback, keyed;
        std::string expectName, expectTrack1, expectTrack;
    };
    // The holder name goes in as the hex of its bytes, in the form tag, colon, hex, semicolon, and
    // has to come back as plain text in the chip row.
    const std::string name5F20 = "T5F20:" + hexText(reinterpret_cast<const std::uint8_t*>(kHolderName.data()), kHolderName.size()) + ";";
    const Case cases[] = {
        {"credit uses track 1", kNamedTrack1, kTrack2, "", false, false, false, "SMITH/JOHN", kNamedTrack1, kNamedTrack1},
        {"debit uses track 2", kNamedTrack1, kTrack2, "", true, false, false, "SMITH/JOHN", kNamedTrack1, kTrack2},
        {"debit without track 2 uses track 1", kNamedTrack1, "", "", true, false, false, "SMITH/JOHN", kNamedTrack1, kNamedTrack1},
        {"fallback uses track 2 and drops track 1", kNamedTrack1, kTrack2, "", false, true, false, "SMITH/JOHN", "", kTrack2},
        {"no track 1", "", kTrack2, "", false, false, false, "PAGE NAME", "", kTrack2},
        {"a single ^ keeps the name", "B" + kPan + "^2512", kTrack2, "", false, false, false, "PAGE NAME", "B" + kPan + "^2512", "B" + kPan + "^2512"},
        {"a name of \" /\" is empty", "B" + kPan + "^ /^2512101", kTrack2, "", false, false, false, "", "B" + kPan + "^ /^2512101", "B" + kPan + "^ /^2512101"},
        {"chip name from 5F20", "", kTrack2, name5F20 + "T57:AB;", false, false, false, kHolderName, "", kTrack2},
        {"chip without 5F20", "", kTrack2, "T57:AB;", false, false, false, "", "", kTrack2},
        {"keyed: the name only", kNamedTrack1, kTrack2, "", false, false, true, "SMITH/JOHN", kNamedTrack1, ""},
    };
    for (const Case& c : cases) {
        VarnelData record;
        record.NAME = "PAGE NAME";
        record.Track1 = c.track1;
        record.Track2 = c.track2;
        record.EMVTag = c.emvTags;
        record.VN_isDebit = c.debit;
        record.VN_EMVFallback = c.fallback;
        record.VN_isKeyed = c.keyed;
        EXPECT_TRUE(engine.flow().ValidateCard(record)) << c.name;
        EXPECT_EQ(record.NAME, c.expectName) << c.name;
        EXPECT_EQ(record.Track1, c.expectTrack1) << c.name;
        EXPECT_EQ(record.Track, c.expectTrack) << c.name;
        // The keyed row expects an empty Track, so there is none to hold a number and expiry
        // against. In the single-caret row the 2512 after the only caret must still be found as
        // the expiry.
        if (!c.keyed) {
            EXPECT_EQ(record.CardNumber, kPan) << c.name;
            EXPECT_EQ(record.ExpDate, "2512") << c.name;
        }
    }
    // The log names the track's kind and length, never its characters.
    EXPECT_TRUE(logs_->contains("Track Used:[track 2, " + std::to_string(kTrack2.size()) + " characters]"));

    // With no track set and the record not marked as keyed, the check must throw rather than
    // return false. ADD_FAILURE does not throw, so it cannot end up in the catch below.
    VarnelData empty;
    try {
        engine.flow().ValidateCard(empty);
        ADD_FAILURE() << "an empty track passed";
    } catch (const EngineFailure& failure) {
        EXPECT_STREQ(failure.what(), "TRACK IS EMPTY");
    }
}

TEST_F(CardChecksTest, RemovedCard) {
    VarnelData record;
    record.TransactionType = "SALE";
    record.Track = kTrack2;
    record.VNUniqID = "U-7";  // a UID the request brought
    EXPECT_FALSE(engine.flow().CheckCardRemove(record, true, "U-1"));  // no card status waiting
    const AnswerValues inserted = {9, {{P09_RES_CARD_STATUS, "I"}}};
    // The answer is put straight into the slot, so the check has a status to judge without any SDK
    // message, and an inserted card's answer must come back unchanged.
    engine.terminal().SetDelterixProperty(ResultSlot::CardStatus, answerOf(inserted.msgId, inserted.values));
    EXPECT_EQ(valuesOf(engine.flow().CheckCardRemove(record, true, "U-1")), inserted);
    EXPECT_TRUE(https->bodies.empty());

    // Both rounds share one record and one recorder, so the round without reversal has to run
    // first: a post or flag left by the other would spoil its checks.
    for (bool reverse : {false, true}) {
        engine.terminal().SetDelterixProperty(ResultSlot::CardStatus, answerOf(9, {{P09_RES_CARD_STATUS, "R"}}));
        try {
            engine.flow().CheckCardRemove(record, reverse, "U-1");
            ADD_FAILURE() << "a removed card passed";
        } catch (const EngineFailure& failure) {
            EXPECT_STREQ(failure.what(), "CARD REMOVED");
        }
        // The first round posts nothing and the second posts once, so bodies[0] below is the void
        // of the second round.
        EXPECT_EQ(https->bodies.size(), reverse ? 1u : 0u);
        EXPECT_EQ(record.VN_EMVAutoReversal, reverse);
    }
    EXPECT_EQ(GetXMLValuefromString(https->bodies[0], "VNTRANSACTIONTYPE"), "VOID");
    EXPECT_EQ(GetXMLValuefromString(https->bodies[0], "EMVAUTOREVERSAL"), "TRUE");
    // The void names the sale it was given, not the record's UID.
    EXPECT_EQ(GetXMLValuefromString(https->bodies[0], "VNUNIQUEID"), "U-1");
    // Only record.Track was filled above, so the void's TRACK2 must have been taken from there and
    // not from record.Track2.
    EXPECT_EQ(GetXMLValuefromString(https->bodies[0], "TRACK2"), kTrack2);
    // A status answer without a status counts as removed too.
    engine.terminal().SetDelterixProperty(ResultSlot::CardStatus, answerOf(9));
    EXPECT_THROW(engine.flow().CheckCardRemove(record, false, ""), EngineFailure);
}

TEST_F(CardChecksTest, ServiceCode) {
    struct Case {
        std::string track;
        bool keyed, fallback, result;
        std::int64_t code;
        const char* text;
        bool emv;
    };
    // The service code is read after the four expiry digits: "=2512201" gives 201 and "=25122"
    // leaves a single digit, which is too short and gives 319. A code starting with 2 or 6 marks
    // the record as EMV. It is refused with 320 in the 201 row, but the 601 row passes because
    // fallback is set. The keyed row passes with no track at all.
    const Case cases[] = {
        {kTrack2, false, false, true, 0, "", false},             // service code 101
        {kPan + "=25122", false, false, false, 319, "Service Code Error", false},
        {kPan + "=2512201", false, false, false, 320, "Please Insert To EMV Slot", true},
        {kPan + "=2512601", false, true, true, 0, "", true},
        {"", true, false, true, 0, "", false},
    };
    for (const Case& c : cases) {
        VarnelData record;
        record.Track = c.track;
        record.VN_isKeyed = c.keyed;
        record.VN_EMVFallback = c.fallback;
        // The outcome is told twice, by the return value and in the record: true goes with code 0
        // and an empty text, false with a code and the text to show.
        EXPECT_EQ(engine.flow().ValidateServiceCode(record), c.result) << c.track;
        EXPECT_EQ(record.QXZEM_ERROR_CODE, c.code) << c.track;
        EXPECT_EQ(record.QXZEM_RESULT_TEXT, c.text) << c.track;
        EXPECT_EQ(record.VN_isEMV, c.emv) << c.track;
    }
}

}  // namespace
