// Requests of the form, EMV, file, print, barcode and WIC message families (the steps family of
// RequestWriter), built from a table of steps.
//
// A request is the catalogue's lead text ("24.", "33.00.") followed by steps (RequestStep, written
// with message_layout::, MessageLayout.h): literal texts and fields read from the store. A field's
// row says how its value is read (read limit, width rule, whether it must be there) and what goes
// around it; the family tables (FormMessages.cpp, EmvMessages.cpp, WicMessages.cpp ...) are lists
// of such rows, sent by CMessage::ProcessRequest. A message whose request the rows cannot say
// declares a Process of its own in its family header, and writes its request from there with this
// builder and the same primitives.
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
