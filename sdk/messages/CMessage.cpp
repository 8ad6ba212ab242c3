/*
 * Carries a message both ways between the parameter store and the terminal, driven by the object's
 * catalogue row and layout. Outgoing, a request is written from its rows, the inputs are cleared
 * and a send session waits for what the row's rule says. Incoming, an answer is checked and handed
 * to the answer reader, which fills the store. Derived classes that replace either direction can
 * use the same helpers for clearing, waiting and storing.
 */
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

// ---- The object --------------------------------------------------------------------------------

CMessage::CMessage(MessageRegistry* owner, int id, const char* idText, bool inProcessArray)
    : msgId(id) {
    // The derived part is not built yet, so a virtual call made on this object during registration
    // would not reach the derived class.
    if (owner != nullptr) owner->AddMessage(this, id, idText, inProcessArray);
}

CMessage::CMessage(MessageRegistry* owner, const MessageCatalogueRow& row, const MessageLayout* layout)
    : msgId(row.id), m_row(&row), m_layout(layout) {
    if (owner != nullptr) owner->AddMessage(this, row.id, row.answerKey, row.inProcessArray);
}

int CMessage::Process(MessageContext* manager) {
    // A layout may leave out its request or its answer and still supply the input range, so both
    // pointers are checked.
    if (m_layout == nullptr || m_layout->request == nullptr) return RESULT_ERROR_UNSUPPORTED;
    return ProcessRequest(manager, *m_layout->request);
}

int CMessage::Parse(MessageContext* manager, char* text, int length) {
    if (m_layout == nullptr || m_layout->answer == nullptr) return RESULT_ERROR_UNSUPPORTED;
    return ParseAnswer(manager, *m_layout->answer, text, length);
}

void CMessage::ResetInputParameters(MessageContext* manager) {
    // Without a layout nothing is cleared, so a class that has inputs but no layout must override
    // this, as AsyncStatusMessage does for its status parameter.
    if (m_layout != nullptr) ResetParametersInRange(manager, m_layout->inputs.first, m_layout->inputs.last);
}

bool CMessage::AttributeAsksForAnswer(MessageContext* manager, int attributeId) {
    DataManager* const store = manager != nullptr ? manager->GetDataManager() : nullptr;
    if (store == nullptr) return false;
    // Room for two characters and a zero byte. A failed read or an empty value counts as no.
    char value[3] = {};
    int length = 2;
    if (store->GetAttribute(attributeId, value, &length) != RESULT_SUCCESS || length < 1) return false;
    return value[0] == 'Y' || value[0] == 'y' || value[0] == '1';
}

int CMessage::ExpectedMsgId(MessageContext* manager, bool requestAsksForAnswer) const {
    if (m_row == nullptr) return MessageContext::EXPECT_ACK_ONLY;
    // Without a manager the mode counts as synchronous.
    const bool async = manager != nullptr && manager->RequestsRunAsync();
    switch (m_row->awaits) {
        case AwaitRule::UnlessAsync:
            return async ? MessageContext::EXPECT_ACK_ONLY : m_row->id;
        case AwaitRule::Always:
            return m_row->id;
        case AwaitRule::PerRequest: {
            bool asks = requestAsksForAnswer && !async;
            // The attribute can only turn a yes into a no, and it is not read when the request or
            // asynchronous mode has already ruled the answer out.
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

int CMessage::ProcessRequest(MessageContext* manager, const RequestLayout& request,
                             const RequestWriter::TagWriter& tags) {
    RequestWriter writer(manager, *this, request.displayName, request.family);
    int result = writer.Begin(RequestLead());
    if (result == RESULT_SUCCESS) result = writer.Build(request.fields, tags, request.readLimit);
    if (result != RESULT_SUCCESS) return result;  // the partial text is wiped
    writer.EndText();
    // Decided from the values the writer recorded, because building the request has consumed them
    // from the store.
    const bool asks =
        request.noAnswerWhenAllAre == nullptr || !writer.AllRecordedAre(request.noAnswerWhenAllAre);
    return SendRequest(manager, request, asks);
}

int CMessage::SendRequest(MessageContext* manager, const RequestLayout& request, bool asks) {
    // No input of this request survives into the next one.
    ResetInputParameters(manager);
    // This has to come before the session: the answer may fill this range, and clearing it
    // afterwards would lose the new values.
    ResetParametersInRange(manager, request.clearBeforeSend.first, request.clearBeforeSend.last);
    if (request.traceText != nullptr)
        manager->GetLog().Trace("%s", request.traceText);
    else
        manager->GetLog().Trace("Send %s", request.displayName);
    return manager->ExecuteSendSession(ExpectedMsgId(manager, asks));
}

// ---- Answers -----------------------------------------------------------------------------------

int CMessage::ResetParametersInRange(MessageContext* manager, int first, int last) {
    DataManager* const store = manager->GetDataManager();
    if (store == nullptr || first < 0) return RESULT_SUCCESS;
    // The store's range leaves out its end, hence the + 1: parameters 5 to 7 are passed as 5 and
    // 8.
    store->ResetDataRange(first, last + 1);
    return RESULT_SUCCESS;
}

int CMessage::ParseAnswer(MessageContext* manager, const AnswerLayout& answer, const char* text, int length) {
    if (manager->GetDataManager() == nullptr) return RESULT_ERROR_NOT_INITIALIZED;
    // The reader would treat a null text as an empty one, so it is refused here; a length of 0
    // still goes through.
    if (text == nullptr || length < 0) return RESULT_ERROR_INVALID_RESPONSE;
    return AnswerReader(text, length).Read(manager, answer);
}

// ---- For a Process or a Parse of its own -------------------------------------------------------

const char* CMessage::RequestLead() const {
    return m_row != nullptr && m_row->requestBegins != nullptr ? m_row->requestBegins : "";
}

bool CMessage::CarriesCardData() const {
    return m_row != nullptr && m_row->carriesCardData;
}

int CMessage::SetValue(MessageContext* manager, int id, std::string_view value) {
    DataManager* const store = manager->GetDataManager();
    if (store == nullptr) return RESULT_ERROR_NOT_INITIALIZED;
    // An empty view may hold a null pointer; the store is then given "" with length 0.
    return store->SetData(id, value.data() != nullptr ? value.data() : "", static_cast<int>(value.size()));
}

int CMessage::AddValue(MessageContext* manager, int id, std::string_view value) {
    DataManager* const store = manager->GetDataManager();
    if (store == nullptr) return RESULT_ERROR_NOT_INITIALIZED;
    return store->AddData(id, value.data() != nullptr ? value.data() : "", static_cast<int>(value.size()));
}
