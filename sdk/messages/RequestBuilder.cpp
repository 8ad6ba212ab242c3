/*
 * Ties a hand-written request to its message: Begin takes the lead text from it, and both Send
 * forms go through its SendRequest, differing in trace text and the asks flag.
 */
#include "messages/RequestBuilder.h"

#include "ZEM_SDK_Results.h"

RequestBuilder::RequestBuilder(MessageContext* manager, CMessage& message, const char* displayName)
    : RequestWriter(manager, message, displayName), m_message(message) {}

int RequestBuilder::Begin() {
    return RequestWriter::Begin(m_message.RequestLead());
}

int RequestBuilder::Send() {
    return m_message.SendRequest(Manager(), message_layout::RequestLayout{DisplayName()});
}

int RequestBuilder::Send(const char* traceText, bool asks) {
    return m_message.SendRequest(Manager(), message_layout::RequestLayout{DisplayName(), traceText}, asks);
}
