#include "messages/RequestBuilder.h"

#include "ZEM_SDK_Results.h"

RequestBuilder::RequestBuilder(MessageContext* manager, CMessage& message, const char* displayName)
    : RequestWriter(manager, message, displayName), m_message(message) {}

int RequestBuilder::Process(MessageContext* manager, CMessage& message, const char* displayName,
                            std::span<const RequestStep> steps, const TagWriter& tags) {
    RequestBuilder request(manager, message, displayName);
    int result = request.Begin();
    if (result == RESULT_SUCCESS) result = request.Build(steps, tags);
    if (result != RESULT_SUCCESS) return result;
    return request.Send();
}

int RequestBuilder::Begin() {
    const MessageCatalogueRow* const row = m_message.GetCatalogueRow();
    return RequestWriter::Begin(row != nullptr ? row->requestBegins : nullptr);
}

int RequestBuilder::Send() {
    // No input of this request survives into the next one.
    m_message.ResetInputParameters(Manager());
    Manager()->GetLog().Trace("Send %s", DisplayName());
    return Manager()->ExecuteSendSession(m_message.ExpectedMsgId(Manager()));
}

int RequestBuilder::Send(const char* traceText, bool asks) {
    m_message.ResetInputParameters(Manager());
    Manager()->GetLog().Trace("%s", traceText);
    return Manager()->ExecuteSendSession(m_message.ExpectedMsgId(Manager(), asks));
}
