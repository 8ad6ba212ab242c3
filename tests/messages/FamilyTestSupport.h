// Table runners for the message family tests: request cases (parameters, mode, attribute, the texts
// sent or the result and its ERROR line, what the send session waited for, the inputs left) and
// answer cases (text, result, values in order, the id the callback reports).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "MessageTestSupport.h"

namespace message_test {

using Values = std::vector<std::pair<int, std::string>>;  // parameter, value (added in order)
inline const std::string kNone = "<none>";                // what Param() reads for an absent value
inline const std::string kGs = "\x1D";

// The terminal's authorisation request (50): key ("50." or "0."), the 58 characters of its fixed
// head, the swipe information, FS, the PIN field, then `rest` (the FS and the trailing fields).
inline const std::string kAuthorizationHead = "BANK01MERCHANT0001ST01PP01599984012345-0501SER00001x0042yH";
inline std::string AuthorizationText(const std::string& key, const std::string& swipe, const std::string& pin,
                                     const std::string& rest) {
    return key + kAuthorizationHead + swipe + kFs + pin + rest;
}

// What the send session of a request waited for.
constexpr int kAckOnly = -1;
constexpr int kNotChecked = -100;

struct RequestCase {
    const char* what;
    int msgId;
    Values params;
    int result;
    std::vector<std::string> sent{};  // the texts sent, in order (none when the request fails)
    const char* line = nullptr;       // a log line the request writes
    bool async = true;
    int awaits = kNotChecked;          // the expectedMsgId of every send session (kAckOnly, an id)
    const char* amountFlag = nullptr;  // ATTR_AMOUNT_HAS_RESPONSE; null: unset
    std::string answer{};              // what the terminal answers each request with (none: the ACK only)
};

struct AnswerCase {
    const char* what;
    std::string text;
    int result;
    Values expected;             // parameters and their values after the parse, in order (kNone: no value)
    Values before{};             // values stored before the parse
    const char* line = nullptr;  // a log line the parse writes
};

class FamilyFixture : public ManagerFixture {
  protected:
    void SetUp() override {
        ManagerFixture::SetUp();
        SetModuleLevel("MessageManager", LOG_LEVEL_DEBUG);
    }

    void Add(const Values& values) {
        for (const auto& [paramId, value] : values) AddParam(paramId, value);
    }

    // The terminal acknowledges every request and answers it with `answer` (if any); a
    // configuration read (61) is answered "status 1, no record" so that card-read answers whose
    // source only the configuration decides are parsed at once.
    void AnswerRequests(const std::string& answer) {
        m_link.SetScript([answer](FakeLink& link, int, const std::string& payload) {
            link.QueueAck();
            if (payload.rfind("61.", 0) == 0 && answer.rfind("61.", 0) != 0)
                link.QueueFrame("61.1");
            else if (!answer.empty())
                link.QueueFrame(answer);
        });
    }

    // Runs each request; `inputs` lists, per message, every parameter its request reads: none of
    // them is left after the request, whatever its result.
    void RunRequests(const std::vector<RequestCase>& cases,
                     const std::vector<std::pair<int, std::vector<int>>>& inputs) {
        for (const RequestCase& c : cases) {
            SCOPED_TRACE(c.what);
            m_store->ResetData(-1);
            ASSERT_EQ(m_store->SetAttribute(ATTR_AMOUNT_HAS_RESPONSE, "", 0), 0);
            if (c.amountFlag != nullptr) SetAttribute(ATTR_AMOUNT_HAS_RESPONSE, c.amountFlag);
            m_manager->EnableAsyncMode(c.async);
            AnswerRequests(c.answer);
            LogCapture::Clear();
            const std::size_t sentBefore = m_link.Sent().size();
            Add(c.params);
            EXPECT_EQ(m_manager->ProcessPOSRequestTakingLock(c.msgId), c.result);
            const std::vector<std::string> all = m_link.Sent();
            const std::vector<std::string> sent(all.begin() + static_cast<long>(sentBefore), all.end());
            EXPECT_EQ(sent, c.sent);
            if (c.line != nullptr) {
                EXPECT_TRUE(HasLine(c.line)) << c.line;
            }
            if (c.awaits != kNotChecked) {
                const std::string session = "wait replay=" + std::string(c.awaits == kAckOnly ? "0" : "1") +
                                            " for MsgId=" + std::to_string(c.awaits) + " ";
                EXPECT_TRUE(HasLine(session)) << session;
            }
            for (const auto& [msgId, ids] : inputs) {
                if (msgId != c.msgId) continue;
                for (const int input : ids) EXPECT_FALSE(HasValue(input)) << "parameter " << input << " left";
            }
        }
        m_manager->EnableAsyncMode(false);
    }

    // Parses each answer text (in a buffer of exactly its length) and checks the result and the
    // values; then has the terminal send it and checks the id the message callback reports.
    void RunAnswers(const std::vector<AnswerCase>& cases) {
        AnswerRequests("");
        for (const AnswerCase& c : cases) {
            SCOPED_TRACE(c.what);
            LogCapture::Clear();
            m_store->ResetData(-1);
            for (const auto& [paramId, value] : c.before) SetParam(paramId, value);
            EXPECT_EQ(ParseAnswer(c.text), c.result);
            for (const auto& [paramId, value] : c.expected)
                EXPECT_EQ(Param(*m_store, paramId), value) << "parameter " << paramId;
            if (c.line != nullptr) {
                EXPECT_TRUE(HasLine(c.line)) << c.line;
            }
        }
        // Through the event queue: the callback reports the message's id, or 141 when the parse failed.
        std::vector<int> expected;
        {
            std::lock_guard<std::mutex> lock(m_callbacks.mutex);
            m_callbacks.plainIds.clear();
        }
        m_manager->SetMessageCallBack(&PlainCallback);
        for (const AnswerCase& c : cases) {
            MessageManager::CMessage* message = m_manager->GetMessageClass(c.text.c_str());
            ASSERT_NE(message, nullptr) << c.what;
            expected.push_back(c.result == RESULT_SUCCESS ? message->GetMsgId() : RAW_PINPAD_RESPONSE);
            m_link.QueueFrame(c.text);
        }
        EXPECT_EQ(m_manager->BytesAreAvailableForRead(), 0);
        ASSERT_TRUE(m_callbacks.WaitFor([&] { return m_callbacks.plainIds.size() >= expected.size(); }));
        std::lock_guard<std::mutex> lock(m_callbacks.mutex);
        EXPECT_EQ(m_callbacks.plainIds, expected);
    }

    // Parses every prefix of each answer, each in a buffer of exactly its length: the address
    // sanitizer reports any read past the end.
    void ParseEveryPrefix(const std::vector<std::string>& answers) {
        AnswerRequests("");
        for (const std::string& answer : answers) {
            MessageManager::CMessage* message = m_manager->GetMessageClass(answer.c_str());
            ASSERT_NE(message, nullptr) << answer;
            for (std::size_t length = 0; length <= answer.size(); ++length) {
                auto copy = std::make_unique<char[]>(length);
                std::memcpy(copy.get(), answer.data(), length);
                message->Parse(m_manager.get(), copy.get(), static_cast<int>(length));
            }
        }
    }
};

}  // namespace message_test
