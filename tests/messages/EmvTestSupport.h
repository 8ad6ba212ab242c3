// Helpers of the EMV and form message tests: tag lists and repeated parameters read back in order,
// request and answer tables run against a manager over the in-memory link.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "MessageTestSupport.h"

namespace emv_test {
using namespace message_test;

using Values = std::vector<std::pair<int, std::string>>;  // parameter, value (added in order)
inline const std::string kNone = "<none>";                // what Param() reads for an absent value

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

// A request: the parameters and tags given, the result, the text sent and a log line written.
struct RequestCase {
    const char* what;
    int msgId;
    Values params;
    std::vector<TagSet> tags{};
    int result = 0;
    std::string sent{};          // the request text; unused when the request fails
    const char* line = nullptr;  // a log line the request writes
};

// An answer: the text, the result, the values after the parse, the tags of one list.
struct AnswerCase {
    const char* what;
    std::string text;
    int result;
    Values expected;   // parameter and each of its values in order (kNone: no value)
    Values before{};   // values stored before the parse
    int tagList = -1;  // the list whose tags are compared (-1: none)
    std::vector<Tag> tags{};
    const char* line = nullptr;  // a log line the parse writes
};

// A request and the answer the terminal sends after its ACK: the call returns with the answer
// parsed (the callback does not see it) or at the ACK (the callback sees it).
struct AwaitCase {
    const char* what;
    int msgId;
    Values params;
    std::string answer;
    bool awaitedInSyncMode;
    bool awaitedInAsyncMode = false;
    std::string attribute19{};  // ATTR_UPDATE_FORM_ELEMENT_HAS_RESPONSE; empty: unset
};

class FamilyFixture : public ManagerFixture {
  protected:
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
                    EXPECT_EQ(m_callbacks.plainIds, std::vector<int>{c.msgId});
            }
        }
    }

    // Runs each request in asynchronous mode (every send is done at its ACK) and checks that the
    // message's inputs are gone afterwards.
    void CheckRequests(const std::vector<RequestCase>& cases,
                       const std::vector<std::pair<int, std::vector<int>>>& inputs) {
        SetModuleLevel("MessageManager", LOG_LEVEL_TRACE);
        m_manager->EnableAsyncMode(true);
        for (const RequestCase& c : cases) {
            SCOPED_TRACE(c.what);
            LogCapture::Clear();
            m_store->ResetData(-1);
            const std::size_t sentBefore = m_link.Sent().size();
            for (const auto& [paramId, value] : c.params) AddParam(paramId, value);
            for (const TagSet& set : c.tags)
                for (const Tag& tag : set.tags) AddTag(*m_store, set.msgId, tag.id, tag.data, tag.emv);
            EXPECT_EQ(m_manager->ProcessPOSRequestTakingLock(c.msgId), c.result);
            const std::vector<std::string> sent = m_link.Sent();
            if (c.result == RESULT_SUCCESS) {
                ASSERT_EQ(sent.size(), sentBefore + 1);
                EXPECT_EQ(Printable(sent.back()), Printable(c.sent));
            } else {
                EXPECT_EQ(sent.size(), sentBefore) << "nothing is sent";
            }
            if (c.line != nullptr) {
                EXPECT_TRUE(HasLine(c.line)) << c.line;
            }
            for (const auto& [msgId, ids] : inputs) {
                if (msgId != c.msgId) continue;
                for (const int id : ids) EXPECT_FALSE(HasValue(id)) << "parameter " << id << " left";
            }
        }
    }

    void CheckAnswers(const std::vector<AnswerCase>& cases) {
        for (const AnswerCase& c : cases) {
            SCOPED_TRACE(c.what);
            LogCapture::Clear();
            m_store->ResetData(-1);
            for (const auto& [paramId, value] : c.before) AddParam(paramId, value);
            EXPECT_EQ(ParseAnswer(c.text), c.result);
            std::vector<std::pair<int, std::vector<std::string>>> expected;
            for (const auto& [paramId, value] : c.expected) {
                auto at = std::find_if(expected.begin(), expected.end(),
                                       [&](const auto& e) { return e.first == paramId; });
                if (at == expected.end()) {
                    expected.push_back({paramId, {}});
                    at = expected.end() - 1;
                }
                if (value != kNone) at->second.push_back(value);
            }
            for (const auto& [paramId, values] : expected)
                EXPECT_EQ(Drain(*m_store, paramId), values) << "parameter " << paramId;
            if (c.tagList >= 0) {
                EXPECT_EQ(DrainTags(*m_store, c.tagList), c.tags);
            }
            if (c.line != nullptr) {
                EXPECT_TRUE(HasLine(c.line)) << c.line;
            }
        }
    }

    // Every prefix of every answer, each in a buffer of exactly its length: the address sanitizer
    // reports any read past the end.
    void ParseEveryPrefix(const std::vector<std::string>& answers) {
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
};

}  // namespace emv_test
