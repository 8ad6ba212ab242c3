// Table runners of the message family tests, one case shape for all: request cases (parameters and
// tags, mode, attribute, the texts sent or the result and its ERROR line, what the send session
// waited for, the inputs left), answer cases (text, result, every value in order, the tags of one
// list, the id the callback reports) and await cases (which mode waits for the answer, the id an
// answer not waited for is reported with); the helpers that read tag lists and repeated parameters
// back in order.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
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

// One entry of a tag list.
struct Tag {
    unsigned id;
    std::string data;
    bool emv = true;
    int format = DataManager::EFT_TAG_FORMAT_NOT_GIVEN;

    bool operator==(const Tag& other) const {
        return id == other.id && data == other.data && emv == other.emv && format == other.format;
    }
};

inline void PrintTo(const Tag& tag, std::ostream* os) {
    *os << std::hex << tag.id << std::dec << (tag.emv ? " T " : " D ") << tag.format << " [";
    for (unsigned char c : tag.data) *os << ' ' << static_cast<int>(c);
    *os << " ]";
}

inline std::string Bytes(std::initializer_list<int> bytes) {
    std::string text;
    for (int b : bytes) text.push_back(static_cast<char>(b));
    return text;
}

// Takes every tag of the message's list, first in first out.
inline std::vector<Tag> DrainTags(DataManager& store, int msgId) {
    std::vector<Tag> tags;
    const MESSAGE_ID list = static_cast<MESSAGE_ID>(msgId);
    while (store.GetTagDataLength(list) > 0 && tags.size() < 1000) {
        unsigned char buffer[9000];
        int length = sizeof buffer;
        bool emv = false;
        DataManager::EftTagFormat format = DataManager::EFT_TAG_FORMAT_NOT_GIVEN;
        const int id = store.GetTagData(list, &emv, &format, buffer, &length);
        tags.push_back(
            {static_cast<unsigned>(id), std::string(reinterpret_cast<char*>(buffer), length), emv, format});
    }
    return tags;
}

// Takes every value of the parameter, oldest first; a paired message's tag list stays.
inline std::vector<std::string> Drain(DataManager& store, int paramId) {
    std::vector<std::string> values;
    while (store.GetDataLength(paramId) >= 0 && values.size() < 1000) {
        std::string value(9000, '\0');
        int length = static_cast<int>(value.size());
        if (store.GetDataKeepingTags(paramId, value.data(), &length) != RESULT_SUCCESS) break;
        values.push_back(value.substr(0, static_cast<std::size_t>(length)));
    }
    return values;
}

inline void AddTag(DataManager& store, int msgId, unsigned id, const std::string& data, bool emv = true) {
    ASSERT_EQ(store.AddTagData(static_cast<MESSAGE_ID>(msgId), emv, DataManager::EFT_TAG_FORMAT_NOT_GIVEN,
                               static_cast<int>(id), reinterpret_cast<const unsigned char*>(data.data()),
                               static_cast<int>(data.size())),
              RESULT_SUCCESS);
}

inline std::vector<int> IdRange(int first, int last) {
    std::vector<int> ids;
    for (int id = first; id <= last; ++id) ids.push_back(id);
    return ids;
}

struct TagSet {
    int msgId;
    std::vector<Tag> tags;
};

// What the send session of a request waited for.
constexpr int kAckOnly = -1;
constexpr int kNotChecked = -100;

// A request: the parameters and tags given, the result, the texts sent, a log line written, and
// the settings it runs under.
struct RequestCase {
    const char* what;
    int msgId;
    Values params{};
    int result;
    std::vector<std::string> sent{};  // the texts sent, in order (none when the request fails)
    const char* line = nullptr;       // a log line the request writes
    bool async = true;
    int awaits = kNotChecked;          // the expectedMsgId of every send session (kAckOnly, an id)
    const char* amountFlag = nullptr;  // ATTR_AMOUNT_HAS_RESPONSE; null: unset
    std::string answer{};              // what the terminal answers each request with (none: the ACK only)
    std::vector<TagSet> tags{};        // tags added to their lists after the parameters
};

// An answer: the text, the result, the values after the parse, the tags of one list.
struct AnswerCase {
    const char* what;
    std::string text;
    int result;
    // Parameters and their values after the parse, in order; every value of each parameter named
    // is listed (kNone: no value).
    Values expected;
    Values before{};             // values stored before the parse
    const char* line = nullptr;  // a log line the parse writes
    int tagList = -1;            // the list whose tags are compared (-1: none)
    std::vector<Tag> tags{};
};

// A request and the answer the terminal sends after its ACK: the call returns with the answer
// parsed (the callback does not see it) or at the ACK (the callback sees it).
struct AwaitCase {
    const char* what;
    int msgId;
    Values params{};
    std::string answer;
    bool awaitedInSyncMode;
    bool awaitedInAsyncMode = false;
    std::string attribute19{};        // ATTR_UPDATE_FORM_ELEMENT_HAS_RESPONSE; empty: unset
    std::optional<int> reportedAs{};  // the id the callback gets an answer not awaited with; empty: msgId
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
            for (const TagSet& set : c.tags)
                for (const Tag& tag : set.tags) AddTag(*m_store, set.msgId, tag.id, tag.data, tag.emv);
            EXPECT_EQ(m_manager->ProcessPOSRequestTakingLock(c.msgId), c.result);
            const std::vector<std::string> all = m_link.Sent();
            const std::vector<std::string> sent(all.begin() + static_cast<long>(sentBefore), all.end());
            EXPECT_EQ(Printable(sent), Printable(c.sent));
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

    // Parses each answer text (in a buffer of exactly its length) and checks the result, every value
    // of each parameter named and the tags; then has the terminal send each text and checks the id
    // the message callback reports.
    void RunAnswers(const std::vector<AnswerCase>& cases) {
        AnswerRequests("");
        for (const AnswerCase& c : cases) {
            SCOPED_TRACE(c.what);
            LogCapture::Clear();
            m_store->ResetData(-1);
            Add(c.before);
            EXPECT_EQ(ParseAnswer(c.text), c.result);
            for (const auto& [paramId, values] : ValuesByParameter(c.expected))
                EXPECT_EQ(Drain(*m_store, paramId), values) << "parameter " << paramId;
            if (c.tagList >= 0) {
                EXPECT_EQ(DrainTags(*m_store, c.tagList), c.tags);
            }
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

    // Runs each request in synchronous and in asynchronous mode and checks whether the call waited
    // for the answer (the callback does not see it) or returned at the ACK (the callback sees it,
    // under the id the case names).
    void CheckAwaits(const std::vector<AwaitCase>& cases) {
        for (const bool async : {false, true}) {
            for (const AwaitCase& c : cases) {
                SCOPED_TRACE(std::string(c.what) + (async ? " (asynchronous)" : " (synchronous)"));
                MakeManager(0);
                m_manager->SetMessageCallBack(&PlainCallback);
                m_manager->EnableAsyncMode(async);
                if (!c.attribute19.empty())
                    SetAttribute(ATTR_UPDATE_FORM_ELEMENT_HAS_RESPONSE, c.attribute19);
                {
                    std::lock_guard<std::mutex> lock(m_callbacks.mutex);
                    m_callbacks.plainIds.clear();
                }
                AnswerEveryRequestWith({c.answer});
                for (const auto& [id, value] : c.params) AddParam(id, value);
                EXPECT_EQ(m_manager->ProcessPOSRequestTakingLock(c.msgId), 0);
                m_manager.reset();  // lets the event-queue thread finish what was queued
                std::lock_guard<std::mutex> lock(m_callbacks.mutex);
                if (async ? c.awaitedInAsyncMode : c.awaitedInSyncMode)
                    EXPECT_TRUE(m_callbacks.plainIds.empty());
                else
                    EXPECT_EQ(m_callbacks.plainIds, std::vector<int>{c.reportedAs.value_or(c.msgId)});
            }
        }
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
            m_store->ResetData(-1);
        }
    }

    // Control bytes shown as <xx>, so a failing comparison can be read.
    static std::string Printable(const std::string& text) {
        std::string out;
        for (unsigned char c : text) {
            if (c == 0x1C) {
                out += "<FS>";
            } else if (c < 0x20 || c > 0x7E) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "<%02X>", c);
                out += hex;
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
        return out;
    }
    static std::vector<std::string> Printable(const std::vector<std::string>& texts) {
        std::vector<std::string> out;
        for (const std::string& text : texts) out.push_back(Printable(text));
        return out;
    }

  private:
    // The values of each parameter named, in their order (kNone adds none).
    static std::vector<std::pair<int, std::vector<std::string>>> ValuesByParameter(const Values& values) {
        std::vector<std::pair<int, std::vector<std::string>>> byParameter;
        for (const auto& [paramId, value] : values) {
            auto at = std::find_if(byParameter.begin(), byParameter.end(),
                                   [&](const auto& e) { return e.first == paramId; });
            if (at == byParameter.end()) {
                byParameter.push_back({paramId, {}});
                at = byParameter.end() - 1;
            }
            if (value != kNone) at->second.push_back(value);
        }
        return byParameter;
    }
};

}  // namespace message_test
