#include "messages/CMessage.h"

#include <string.h>  // strnlen

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string_view>

#include "store/DataManager.h"
#include "messages/MessageLayout.h"
#include "base/WipedBuffer.h"
#include "base/WireProtocol.h"

namespace {

// "TOTAL_NUM=<count>,TOTAL_SEC=<seconds>,AVRG_SEC=<average>", wiped when it goes.
WipedBuffer ComposeStatistic(std::string_view count, std::string_view seconds, std::string_view average) {
    const std::string_view parts[] = {"TOTAL_NUM=", count, ",TOTAL_SEC=", seconds, ",AVRG_SEC=", average};
    std::size_t size = 0;
    for (const std::string_view part : parts) size += part.size();
    WipedBuffer text(size);
    std::size_t at = 0;
    for (const std::string_view part : parts) {
        std::memcpy(text.data() + at, part.data(), part.size());
        at += part.size();
    }
    text.MarkUsed(at);
    return text;
}

// Index of the first `separator` in text[from, length), or -1.
int FindSeparator(const char* text, int length, int from, char separator) {
    if (from < 0 || from >= length) return -1;
    const void* found = std::memchr(text + from, separator, static_cast<std::size_t>(length - from));
    return found == nullptr ? -1 : static_cast<int>(static_cast<const char*>(found) - text);
}

}  // namespace

// ---- The object --------------------------------------------------------------------------------

CMessage::CMessage(MessageRegistry* owner, int id, const char* idText, bool inProcessArray)
    : msgId(id) {
    if (owner != nullptr) owner->AddMessage(this, id, idText, inProcessArray);
}

CMessage::CMessage(MessageRegistry* owner, const MessageCatalogueRow& row, const MessageLayout* layout)
    : msgId(row.id), m_row(&row), m_layout(layout) {
    if (owner != nullptr) owner->AddMessage(this, row.id, row.answerKey, row.inProcessArray);
}

int CMessage::Process(MessageContext* manager) {
    if (m_layout == nullptr || m_layout->request == nullptr) return RESULT_ERROR_UNSUPPORTED;
    return ProcessRequest(manager, *m_layout->request);
}

int CMessage::Parse(MessageContext* manager, char* text, int length) {
    if (m_layout == nullptr || m_layout->answer == nullptr) return RESULT_ERROR_UNSUPPORTED;
    return ParseAnswer(manager, *m_layout->answer, text, length);
}

void CMessage::ResetInputParameters(MessageContext* manager) {
    if (m_layout != nullptr) ResetParametersInRange(manager, m_layout->inputs.first, m_layout->inputs.last);
}

bool CMessage::AttributeAsksForAnswer(MessageContext* manager, int attributeId) {
    DataManager* const store = manager != nullptr ? manager->GetDataManager() : nullptr;
    if (store == nullptr) return false;
    char value[3] = {};
    int length = 2;
    if (store->GetAttribute(attributeId, value, &length) != RESULT_SUCCESS || length < 1) return false;
    return value[0] == 'Y' || value[0] == 'y' || value[0] == '1';
}

int CMessage::ExpectedMsgId(MessageContext* manager, bool requestAsksForAnswer) const {
    if (m_row == nullptr) return MessageContext::EXPECT_ACK_ONLY;
    const bool async = manager != nullptr && manager->RequestsRunAsync();
    switch (m_row->awaits) {
        case AwaitRule::UnlessAsync:
            return async ? MessageContext::EXPECT_ACK_ONLY : m_row->id;
        case AwaitRule::Always:
            return m_row->id;
        case AwaitRule::PerRequest: {
            bool asks = requestAsksForAnswer && !async;
            if (asks && m_row->answerAttribute >= 0) asks = AttributeAsksForAnswer(manager, m_row->answerAttribute);
            return asks ? m_row->id : MessageContext::EXPECT_ACK_ONLY;
        }
        case AwaitRule::NoRequest:
        case AwaitRule::No:
        case AwaitRule::Broadcast:
            break;
    }
    return MessageContext::EXPECT_ACK_ONLY;
}

// ---- Requests ----------------------------------------------------------------------------------

int CMessage::ProcessRequest(MessageContext* manager, const RequestLayout& request) {
    RequestWriter writer(manager, *this, request.displayName, RequestWriter::ClearOrder::BeforeErrorLine);
    int result = writer.Begin(RequestLead());
    if (result == RESULT_SUCCESS) result = writer.Build(request.fields);
    if (result != RESULT_SUCCESS) return result;  // the partial text is wiped
    // The text ends with a zero byte of its own (every append keeps the position below the
    // buffer's size), whatever the buffer held past it.
    manager->GetRequestBuffer()[writer.Position()] = '\0';
    const bool asks =
        request.noAnswerWhenAllAre == nullptr || !writer.AllRecordedAre(request.noAnswerWhenAllAre);
    return SendRequest(manager, request, asks);
}

int CMessage::SendRequest(MessageContext* manager, const RequestLayout& request, bool asks) {
    // No input of this request survives into the next one.
    ResetInputParameters(manager);
    ResetParametersInRange(manager, request.clearBeforeSend.first, request.clearBeforeSend.last);
    if (request.traceText != nullptr) manager->GetLog().Trace("%s", request.traceText);
    return manager->ExecuteSendSession(ExpectedMsgId(manager, asks));
}

// ---- Answers -----------------------------------------------------------------------------------

namespace {

// Stores the field from `*position` up to the separator with `store` (SetData or AddData) and moves
// `*position` past the separator; the separator is looked for within `length` only.
using StoreFunction = int (DataManager::*)(int, const char*, int);
int StoreFieldFromBuffer(DataManager* store, StoreFunction storeField, int id, char separator, const char* text,
                         int length, int* position) {
    if (text == nullptr || position == nullptr) return RESULT_ERROR_PARAMETER;
    const int end = FindSeparator(text, length, *position, separator);
    if (end < 0) return RESULT_ERROR_PARAMETER;
    const int stored = (store->*storeField)(id, text + *position, end - *position);
    if (stored != RESULT_SUCCESS) return stored;
    *position = end + 1;
    return RESULT_SUCCESS;
}

}  // namespace

int CMessage::SetDataFromBuffer(MessageContext* manager, int id, char separator,
                                                const char* text, int length, int* position) {
    return StoreFieldFromBuffer(manager->GetDataManager(), &DataManager::SetData, id, separator, text, length,
                                position);
}

int CMessage::AddDataFromBuffer(MessageContext* manager, int id, char separator,
                                                const char* text, int length, int* position) {
    return StoreFieldFromBuffer(manager->GetDataManager(), &DataManager::AddData, id, separator, text, length,
                                position);
}

int CMessage::ResetParametersInRange(MessageContext* manager, int first, int last) {
    DataManager* const store = manager->GetDataManager();
    if (store == nullptr || first < 0) return RESULT_SUCCESS;
    store->ResetDataRange(first, last + 1);
    return RESULT_SUCCESS;
}

namespace {

bool Applies(const CMessage::AnswerField& field, const char* text, int length) {
    if (field.whenOffset < 0 || field.whenText == nullptr) return true;
    bool holds;
    if (field.whenAnyOf) {
        holds = field.whenOffset < length && text[field.whenOffset] != '\0' &&
                std::strchr(field.whenText, text[field.whenOffset]) != nullptr;
    } else {
        const std::size_t n = std::strlen(field.whenText);
        holds = field.whenOffset <= length && static_cast<std::size_t>(length - field.whenOffset) >= n &&
                std::memcmp(text + field.whenOffset, field.whenText, n) == 0;
    }
    return holds != field.whenNot;
}

}  // namespace

int CMessage::ParseAnswer(MessageContext* manager, const AnswerLayout& answer,
                                          const char* text, int length) {
    DataManager* const store = manager->GetDataManager();
    if (store == nullptr) return RESULT_ERROR_NOT_INITIALIZED;
    if (text == nullptr || length < 0) return RESULT_ERROR_INVALID_RESPONSE;
    CLogTrace& log = manager->GetLog();

    // Field values wait here and go to the store together, under one taking of its lock. They are
    // flushed before anything else that shows (a reset, a log line) and before the parse returns,
    // so what is stored and logged, and in which order, is as if each had been stored at once; a
    // refused value ends the parse with its result, as it did.
    std::array<DataManager::DataItem, 32> pending;
    std::size_t pendingCount = 0;
    const auto flush = [&]() -> int {
        if (pendingCount == 0) return RESULT_SUCCESS;
        const int stored = store->SetDataBatch(std::span(pending.data(), pendingCount));
        pendingCount = 0;
        return stored;
    };
    // The parse's result, once the waiting values are stored.
    const auto finish = [&](int result) -> int {
        const int stored = flush();
        return stored != RESULT_SUCCESS ? stored : result;
    };

    const auto missingSeparator = [&](const AnswerField& field) -> int {
        if (const int stored = flush(); stored != RESULT_SUCCESS) return stored;
        if (field.failText != nullptr) {
            log.Error("%s", field.failText);
        } else if (answer.missingSeparatorText != nullptr) {
            if (answer.separatorName != nullptr)
                log.Error(answer.missingSeparatorText, answer.separatorName, field.paramId);
            else
                log.Error(answer.missingSeparatorText, field.paramId);
        }
        return field.failResult;
    };
    // One field from the cursor: its value in `value`; `ended` when it ran to the end of the text,
    // or when its separator is missing and it may not run to the end: the parse then ends with the
    // field's failResult, which is returned.
    const auto readField = [&](const AnswerField& field, FieldEnd end, int& cursor, std::string_view& value,
                               bool& ended) -> int {
        const int from = std::min(std::max(cursor, 0), length);
        const int sep = FindSeparator(text, length, from, field.separator);
        if (sep >= 0) {
            value = std::string_view(text + from, static_cast<std::size_t>(sep - from));
            cursor = sep + 1;
            ended = false;
            return RESULT_SUCCESS;
        }
        if (end == FieldEnd::Separator) {
            ended = true;
            value = {};
            return missingSeparator(field);
        }
        value = std::string_view(text + from, static_cast<std::size_t>(length - from));
        cursor = length;
        ended = true;
        return RESULT_SUCCESS;
    };
    const auto store_ = [&](int paramId, std::string_view value) -> int {
        pending[pendingCount++] = {paramId, value.data(), static_cast<int>(value.size())};
        return pendingCount == pending.size() ? flush() : RESULT_SUCCESS;
    };
    const auto tooLong = [](const AnswerField& field, std::string_view value) {
        return field.maxWidth >= 0 && value.size() > static_cast<std::size_t>(field.maxWidth);
    };

    int cursor = 0;
    for (const AnswerField& field : answer.fields) {
        if (!Applies(field, text, length)) continue;
        switch (field.op) {
            case AnswerOp::Reset:
                if (const int stored = flush(); stored != RESULT_SUCCESS) return stored;
                ResetParametersInRange(manager, field.paramId, field.lastParamId);
                break;
            case AnswerOp::MinLength:
                if (length < field.offset) {
                    if (const int stored = flush(); stored != RESULT_SUCCESS) return stored;
                    if (field.failText != nullptr) log.Error("%s", field.failText);
                    return finish(field.failResult);
                }
                break;
            case AnswerOp::Fixed: {
                if (length < field.minLength || field.offset >= length) break;  // not in this answer
                const int n = std::min(field.width, length - field.offset);
                const int stored = store_(field.paramId, std::string_view(text + field.offset, n));
                if (stored != RESULT_SUCCESS) return stored;
                break;
            }
            case AnswerOp::Seek:
                cursor = field.offset;
                break;
            case AnswerOp::Field: {
                std::string_view value;
                bool ended = false;
                const int read = readField(field, field.end, cursor, value, ended);
                if (read != RESULT_SUCCESS || value.data() == nullptr) return finish(read);
                if (tooLong(field, value)) return finish(field.tooLongResult);
                if (!(field.skipEmpty && value.empty())) {
                    const int stored = store_(field.paramId, value);
                    if (stored != RESULT_SUCCESS) return stored;
                }
                if (ended) return finish(RESULT_SUCCESS);
                break;
            }
            case AnswerOp::Rest: {
                const int from = field.offset >= 0 ? field.offset : cursor;
                if (from > length) {
                    if (field.failResult == RESULT_SUCCESS) break;
                    if (const int stored = flush(); stored != RESULT_SUCCESS) return stored;
                    if (field.failText != nullptr) log.Error("%s", field.failText);
                    return finish(field.failResult);
                }
                const std::string_view value(text + from, static_cast<std::size_t>(length - from));
                if (tooLong(field, value)) return finish(field.tooLongResult);
                if (!(field.skipEmpty && value.empty())) {
                    const int stored = store_(field.paramId, value);
                    if (stored != RESULT_SUCCESS) return stored;
                }
                break;
            }
            case AnswerOp::Statistic: {
                std::string_view count, seconds, average;
                bool ended = false;
                int read = readField(field, FieldEnd::Separator, cursor, count, ended);
                if (read == RESULT_SUCCESS && count.data() != nullptr)
                    read = readField(field, FieldEnd::Separator, cursor, seconds, ended);
                if (read == RESULT_SUCCESS && seconds.data() != nullptr)
                    read = readField(field, field.end, cursor, average, ended);
                if (read != RESULT_SUCCESS || average.data() == nullptr) return finish(read);
                const WipedBuffer composed = ComposeStatistic(count, seconds, average);
                // Stored at once: the composed value does not outlive this case.
                if (const int stored = flush(); stored != RESULT_SUCCESS) return stored;
                const int stored =
                    store->SetData(field.paramId, composed.data(), static_cast<int>(composed.size()));
                if (stored != RESULT_SUCCESS) return stored;
                if (ended) return finish(RESULT_SUCCESS);
                break;
            }
            case AnswerOp::Fail:
                if (const int stored = flush(); stored != RESULT_SUCCESS) return stored;
                if (field.failText != nullptr) log.Error("%s", field.failText);
                return finish(field.failResult);
            case AnswerOp::Warn:
                if (const int stored = flush(); stored != RESULT_SUCCESS) return stored;
                if (field.failText != nullptr) log.Warning("%s", field.failText);
                break;
            case AnswerOp::Stop:
                if (cursor >= length) return finish(RESULT_SUCCESS);
                break;
        }
    }
    return finish(RESULT_SUCCESS);
}

// ---- For a Process or a Parse of its own -------------------------------------------------------

const char* CMessage::RequestLead() const {
    return m_row != nullptr && m_row->requestBegins != nullptr ? m_row->requestBegins : "";
}

bool CMessage::CarriesCardData() const {
    return m_row != nullptr && m_row->carriesCardData;
}

std::string_view CMessage::AnswerReader::Span(int offset, int width) const {
    if (offset < 0 || offset >= m_length || width <= 0) return {};
    const int n = std::min(width, m_length - offset);
    return std::string_view(m_text + offset, static_cast<std::size_t>(n));
}

int CMessage::AnswerReader::Find(char c, int from) const {
    return FindSeparator(m_text, m_length, from, c);
}

int CMessage::SetValue(MessageContext* manager, int id, std::string_view value) {
    DataManager* const store = manager->GetDataManager();
    if (store == nullptr) return RESULT_ERROR_NOT_INITIALIZED;
    return store->SetData(id, value.data() != nullptr ? value.data() : "", static_cast<int>(value.size()));
}

int CMessage::AddValue(MessageContext* manager, int id, std::string_view value) {
    DataManager* const store = manager->GetDataManager();
    if (store == nullptr) return RESULT_ERROR_NOT_INITIALIZED;
    return store->AddData(id, value.data() != nullptr ? value.data() : "", static_cast<int>(value.size()));
}
