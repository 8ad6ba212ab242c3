// The writer of a step-built message's own Process, for a request the rows alone cannot say: the
// lists of 24, 70, 72 and 92, 63's CRC flag, 94's choice by type code, the blocks of 62, 137 and
// 138, and the EMV tag items.
//
// A request the rows can say needs no builder: its layout names the steps family
// (message_layout::StepsRequest) and CMessage::Process sends it. The builder writes with the same
// rows and primitives (RequestWriter, MessageLayout.h), begins with the message's lead text and
// sends what it wrote as the message's catalogue row says.
//
// Field values are read with the store's consuming read into wiped buffers. On the first failing
// step nothing is sent: one ERROR line names the field (the field errors and their codes are listed
// in MessageLayout.h), then the message's input parameters are cleared (ResetInputParameters), the
// partial text is wiped and the code returned. No value is ever written into a log line.
#pragma once

#include <span>

#include "messages/CMessage.h"
#include "messages/MessageContext.h"
#include "messages/MessageLayout.h"

// One request of a message, written by the rows' interpreter (RequestWriter) from the message's
// catalogue lead text and sent as the message's catalogue row says. Used on the thread that holds
// the process lock. The primitives log their failure and return its code without clearing
// anything; Build and Discard clear the message's inputs and wipe the partial text.
class RequestBuilder : public RequestWriter {
  public:
    RequestBuilder(MessageContext* manager, CMessage& message, const char* displayName);

    // Clears the request buffer and writes the catalogue's lead text of the message.
    int Begin();
    // Sends the text as CMessage::SendRequest does: clears the inputs, writes "Send %s" at TRACE
    // level and sends it; the answer is awaited as the message's catalogue row says.
    int Send();
    // The same with the message's own TRACE line; `asks`: the request asks for its answer (a row
    // whose rule is decided per request).
    int Send(const char* traceText, bool asks = true);

  private:
    CMessage& m_message;
};
