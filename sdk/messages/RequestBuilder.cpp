#include "messages/RequestBuilder.h"

#include <cstring>
#include <iterator>
#include <new>

#include "store/DataManager.h"
#include "messages/MessageLayout.h"
#include "base/WireProtocol.h"
#include "ZEM_SDK_Results.h"

namespace {

constexpr int kRequestBufferSize = MessageContext::REQUEST_BUFFER_SIZE;

}  // namespace

RequestBuilder::RequestBuilder(MessageContext* manager, CMessage& message,
                               const char* displayName)
    : m_manager(manager), m_message(message), m_displayName(displayName) {}

int RequestBuilder::Process(MessageContext* manager, CMessage& message,
                            const char* displayName, std::span<const RequestStep> steps,
                            const TagWriter& tags) {
    RequestBuilder request(manager, message, displayName);
    int result = request.Begin();
    if (result == RESULT_SUCCESS) result = request.Build(steps, tags);
    if (result != RESULT_SUCCESS) return result;
    return request.Send();
}

int RequestBuilder::Begin() {
    if (m_manager == nullptr || Store() == nullptr) return RESULT_ERROR_NOT_INITIALIZED;
    m_manager->WipeRequestArea();
    m_position = 0;
    m_done = false;
    m_writtenCount = 0;
    const MessageCatalogueRow* const row = m_message.GetCatalogueRow();
    const char* const lead = row != nullptr && row->requestBegins != nullptr ? row->requestBegins : "";
    const int result = AddText(lead);
    return result == RESULT_SUCCESS ? result : Fail(result);
}

int RequestBuilder::Build(std::span<const RequestStep> steps, const TagWriter& tags) {
    for (const RequestStep& step : steps) {
        if (m_done) break;
        const int result = Step(step, tags);
        if (result != RESULT_SUCCESS) return Fail(result);
    }
    return RESULT_SUCCESS;
}

int RequestBuilder::Step(const RequestStep& step, const TagWriter& tags) {
    switch (step.op) {
        case RequestStep::Op::Text:
            return AddText(step.text != nullptr ? step.text : "");
        case RequestStep::Op::Tags:
            return tags ? tags(&m_position) : RESULT_SUCCESS;
        case RequestStep::Op::Repeat:
            while (Store()->GetDataLength(step.paramId) >= 0) {
                WipedBuffer value;
                int length = 0;
                bool present = false;
                int result = Take(step, value, length, present);
                if (result == RESULT_SUCCESS && present)
                    result = AddValue(step.paramId, std::string_view(value.data(), length));
                if (result == RESULT_SUCCESS && present && step.after != nullptr)
                    result = AddText(step.after);
                if (result != RESULT_SUCCESS) return result;
                if (!present) break;
            }
            return RESULT_SUCCESS;
        case RequestStep::Op::Counted:
            return AddCounted(step);
        case RequestStep::Op::Field:
            break;
    }

    WipedBuffer value;
    int length = 0;
    bool present = false;
    int result = Take(step, value, length, present);
    if (result != RESULT_SUCCESS) return result;
    if (!present) {
        if (step.presence == RequestStep::Presence::Default && step.text != nullptr)
            return AddText(step.text);
        return RESULT_SUCCESS;
    }
    bool before = step.before != nullptr;
    if (before && step.beforeUnlessWritten >= 0) {
        for (int i = 0; i < m_writtenCount; ++i)
            if (m_written[i] == step.beforeUnlessWritten) before = false;
    }
    if (before) result = AddText(step.before);
    if (result == RESULT_SUCCESS) result = AddValue(step.paramId, std::string_view(value.data(), length));
    if (result == RESULT_SUCCESS && step.after != nullptr) result = AddText(step.after);
    if (result != RESULT_SUCCESS) return result;
    if (m_writtenCount < static_cast<int>(std::size(m_written))) m_written[m_writtenCount++] = step.paramId;
    if (step.endsRequest) m_done = true;
    return RESULT_SUCCESS;
}

int RequestBuilder::CountOf(std::string_view digits) {
    if (digits.size() != 2 || digits[0] < '0' || digits[0] > '9' || digits[1] < '0' || digits[1] > '9') return 0;
    return (digits[0] - '0') * 10 + (digits[1] - '0');
}

int RequestBuilder::AddCounted(const RequestStep& step) {
    WipedBuffer count;
    int length = 0;
    bool present = false;
    int result = Take(steps::Range(step.paramId, step.minWidth, step.maxWidth, step.capacity), count, length,
                      present);
    if (result == RESULT_SUCCESS) result = AddValue(step.paramId, std::string_view(count.data(), length));
    const int n = CountOf(std::string_view(count.data(), static_cast<std::size_t>(length)));
    for (int i = 0; i < n && result == RESULT_SUCCESS; ++i)
        result = Step(steps::Exact(step.listParamId, step.listWidth, step.capacity));
    return result;
}

int RequestBuilder::Take(const RequestStep& step, WipedBuffer& value, int& length, bool& present) {
    using Presence = RequestStep::Presence;
    present = false;
    length = 0;
    DataManager* const store = Store();
    CLogTrace& log = m_manager->GetLog();
    const int id = step.paramId;

    const int available = store->GetDataLength(id);
    const bool overLimit = step.capacity > 0 && available > step.capacity;
    const bool standsAside = step.presence == Presence::IfReadable || step.presence == Presence::Default;
    if (available < 0 || (overLimit && standsAside)) {
        if (step.presence != Presence::Mandatory) return RESULT_SUCCESS;
        field_error::LogMandatory(log, m_displayName, id);
        return RESULT_ERROR_PARAMETER;
    }
    if (available == 0 && step.rawRead) return RESULT_SUCCESS;  // stays in the store
    if (overLimit) {
        if (step.overLimitAsMismatch) return WidthError(step);
        field_error::LogOverReadLimit(log, m_displayName, id,
                                      step.sizeText >= 0 ? step.sizeText : step.capacity);
        return RESULT_ERROR_PARAMETER_LEN;
    }
    if (available == 0 && step.emptyRefused) {
        field_error::LogMandatory(log, m_displayName, id);
        return RESULT_ERROR_PARAMETER;
    }

    try {
        value = WipedBuffer(static_cast<std::size_t>(available) + 1);
    } catch (const std::bad_alloc&) {
        return RESULT_ERROR_MEMORY;
    }
    value.MarkUsed(value.size());
    int read = available;
    const int result = step.rawRead ? store->GetDataKeepingTags(id, value.data(), &read)
                                    : store->GetData(id, value.data(), &read);
    if (result != RESULT_SUCCESS) {
        // Another thread changed the value since its length was asked.
        field_error::LogMandatory(log, m_displayName, id);
        return result;
    }
    length = read;
    present = true;
    if (length < step.minWidth || (step.maxWidth >= 0 && length > step.maxWidth)) return WidthError(step);
    return RESULT_SUCCESS;
}

int RequestBuilder::WidthError(const RequestStep& step) {
    CLogTrace& log = m_manager->GetLog();
    if (step.minWidth == step.maxWidth || step.mismatch == RequestStep::Mismatch::WrongSize) {
        field_error::LogWrongSize(log, m_displayName, step.paramId, step.maxWidth);
    } else {
        field_error::LogOutOfRange(log, m_displayName, step.paramId,
                                   step.shownMin >= 0 ? step.shownMin : step.minWidth,
                                   step.shownMax >= 0 ? step.shownMax : step.maxWidth);
    }
    return RESULT_ERROR_PARAMETER_LEN;
}

int RequestBuilder::CheckRoom(int length) {
    // The text is sent up to its first zero byte: it must stay below the buffer's size.
    if (length < 0 || static_cast<long long>(m_position) + length >= kRequestBufferSize) {
        field_error::LogOversizeMessage(m_manager->GetLog(), m_displayName, kRequestBufferSize);
        return RESULT_ERROR_PARAMETER_LEN;
    }
    return RESULT_SUCCESS;
}

int RequestBuilder::AddText(std::string_view text) {
    const int result = CheckRoom(static_cast<int>(text.size()));
    if (result != RESULT_SUCCESS) return result;
    std::memcpy(m_manager->GetRequestBuffer() + m_position, text.data(), text.size());
    m_position += static_cast<int>(text.size());
    m_manager->RequestArea().MarkUsed(static_cast<std::size_t>(m_position));
    return RESULT_SUCCESS;
}

int RequestBuilder::CheckSendable(CLogTrace& log, const char* displayName, int paramId, std::string_view value) {
    if (value.find('\0') != std::string_view::npos) {
        field_error::LogZeroByte(log, displayName, paramId);
        return RESULT_ERROR_PARAMETER;
    }
    if (value.find(Wire::ETX) != std::string_view::npos) {
        field_error::LogEtxByte(log, displayName, paramId);
        return RESULT_ERROR_PARAMETER;
    }
    return RESULT_SUCCESS;
}

int RequestBuilder::AddValue(int paramId, std::string_view value) {
    const int result = CheckSendable(m_manager->GetLog(), m_displayName, paramId, value);
    return result == RESULT_SUCCESS ? AddText(value) : result;
}

void RequestBuilder::Unwrite(int count) {
    if (count <= 0) return;
    if (count > m_position) count = m_position;
    m_position -= count;
    m_manager->RequestArea().WipeRange(static_cast<std::size_t>(m_position), static_cast<std::size_t>(count));
}

int RequestBuilder::Fail(int code) {
    m_message.ResetInputParameters(m_manager);
    // The partial text is never sent; it may hold values already read.
    m_manager->WipeRequestArea();
    m_position = 0;
    return code;
}

int RequestBuilder::Send() {
    // No input of this request survives into the next one.
    m_message.ResetInputParameters(m_manager);
    m_manager->GetLog().Trace("Send %s", m_displayName);
    return m_manager->ExecuteSendSession(m_message.ExpectedMsgId(m_manager));
}

int RequestBuilder::Send(const char* traceText, bool asks) {
    m_message.ResetInputParameters(m_manager);
    m_manager->GetLog().Trace("%s", traceText);
    return m_manager->ExecuteSendSession(m_message.ExpectedMsgId(m_manager, asks));
}
