// Request texts of the form, EMV, file, print, barcode and WIC message families, built from a
// table of steps.
//
// A request is the catalogue's lead text ("24.", "33.00.") followed by steps: literal texts and
// fields read from the store. A field's table row says how its value is read (read limit, width
// rule, whether it must be there) and what goes around it; the family tables (FormMessages.cpp,
// EmvMessages.cpp, WicMessages.cpp ...) are lists of such rows, and the few messages with rules of
// their own (24, 70) use the same primitives from their own Process.
//
// Field values are read with the store's consuming read into wiped buffers. On the first failing
// step nothing is sent: one ERROR line names the field (the field errors and their codes are listed
// in MessageLayout.h), the message's input parameters are cleared (ResetInputParameters), the
// partial text is wiped and the code returned. No value is ever written into a log line.
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "messages/CMessage.h"
#include "messages/MessageContext.h"
#include "messages/MessageLayout.h"
#include "base/WipedBuffer.h"

// One request under construction in the manager's request buffer. Used on the thread that holds
// the process lock. The primitives log their failure and return its code without clearing
// anything; Build and Fail clear the message's inputs and wipe the partial text.
class RequestBuilder {
  public:
    // The tag section of an EMV request: writes at *position and advances it.
    using TagWriter = std::function<int(int* position)>;

    RequestBuilder(MessageContext* manager, CMessage& message, const char* displayName);
    RequestBuilder(const RequestBuilder&) = delete;
    RequestBuilder& operator=(const RequestBuilder&) = delete;

    // Builds lead + steps and sends the text: what Process does for a table-built request.
    static int Process(MessageContext* manager, CMessage& message, const char* displayName,
                       std::span<const RequestStep> steps, const TagWriter& tags = {});

    // Clears the request buffer and writes the catalogue's lead text of the message.
    int Begin();
    // Runs the steps; the first failure clears the inputs (Fail) and returns its code.
    int Build(std::span<const RequestStep> steps, const TagWriter& tags = {});
    // One step; a Field step may end the request (Done()).
    int Step(const RequestStep& step, const TagWriter& tags = {});
    bool Done() const { return m_done; }

    // Reads the next value of step.paramId by the step's rules into `value` (length in `length`).
    // `present` is false when an absent value is allowed (or a Default/IfReadable one is not
    // readable); nothing was read then.
    int Take(const RequestStep& step, WipedBuffer& value, int& length, bool& present);
    // Appends literal text: -154 with the oversize line when it would not fit.
    int AddText(std::string_view text);
    // Appends a value read from parameter paramId: refuses a zero or ETX byte, then as AddText.
    int AddValue(int paramId, std::string_view value);
    // -152 with its ERROR line when the value holds a byte the wire cannot carry inside a text (a
    // zero byte or an ETX), else 0.
    static int CheckSendable(CLogTrace& log, const char* displayName, int paramId, std::string_view value);
    // -154 with the oversize line when `length` more bytes would not fit.
    int CheckRoom(int length);
    // The number two count characters spell; anything but two digits spells none (0).
    static int CountOf(std::string_view digits);

    // The message's inputs are cleared and the partial text wiped; returns `code`.
    int Fail(int code);
    // Clears the inputs, writes "Send %s" at TRACE level and sends the text; the answer is awaited
    // as the message's catalogue row says.
    int Send();
    // The same with the message's own TRACE line; `asks`: the request asks for its answer (a row
    // whose rule is decided per request).
    int Send(const char* traceText, bool asks = true);

    int Position() const { return m_position; }
    // Continues writing at `position` (a text that someone else began).
    void MoveTo(int position) { m_position = position; }
    // Takes back the last `count` bytes written (wiped).
    void Unwrite(int count);
    const char* DisplayName() const { return m_displayName; }
    MessageContext* Manager() const { return m_manager; }
    DataManager* Store() const { return m_manager->GetDataManager(); }

  private:
    int WidthError(const RequestStep& step);
    int AddCounted(const RequestStep& step);

    MessageContext* const m_manager;
    CMessage& m_message;
    const char* const m_displayName;
    int m_position = 0;
    bool m_done = false;
    // Parameters a Field step wrote, for BeforeUnless.
    int m_written[16] = {};
    int m_writtenCount = 0;
};
