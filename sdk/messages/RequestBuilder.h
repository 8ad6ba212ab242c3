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
// at the top of CMessage.h), the message's input parameters are cleared (ResetInputParameters), the
// partial text is wiped and the code returned. No value is ever written into a log line.
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "CMessage.h"
#include "MessageContext.h"
#include "WipedBuffer.h"

struct RequestStep {
  private:
    // A copy with one member changed. Defined before the modifiers that use it: a member function
    // must be defined before a constant expression calls it.
    template <class T>
    constexpr RequestStep With(T RequestStep::*member, T value) const {
        RequestStep s = *this;
        s.*member = value;
        return s;
    }

  public:
    enum class Op {
        Text,    // the literal `text`
        Field,   // one value of `paramId`, read and checked as below
        Repeat,  // every further value of `paramId`, each followed by `after`
        Tags,    // the message's tag section (EMV messages; written by the caller's hook)
        Counted,  // a two-digit count of `paramId`, then that many values of `listParamId`
    };
    enum class Presence {
        Mandatory,   // absent: the mandatory text, -152
        Optional,    // absent: nothing is written, not even `before` and `after`
        IfReadable,  // absent, or over the read limit (the value stays): nothing is written
        Default,     // absent, or over the read limit (the value stays): `text` is written instead
    };
    enum class Mismatch {
        Width,      // exact width: the wrong-size text; a range: the range text
        WrongSize,  // the wrong-size text naming maxWidth, also for a range
    };

    Op op = Op::Text;
    int paramId = -1;
    int minWidth = 0;
    int maxWidth = -1;                 // -1: any length
    int capacity = 0;                  // read limit in bytes; 0: none
    int sizeText = -1;                 // the number of "more then %d bytes"; -1: the read limit
    bool overLimitAsMismatch = false;  // over the read limit: the width text instead of the size text
    int shownMin = -1;                 // numbers the range text names; -1: minWidth and maxWidth
    int shownMax = -1;
    Mismatch mismatch = Mismatch::Width;
    bool emptyRefused = false;  // an empty value is refused like an absent one
    bool rawRead = false;       // read without the store's EMV pairing; an empty value is left stored
    Presence presence = Presence::Mandatory;
    const char* text = nullptr;    // Text: the literal; Default: what stands in for the value
    const char* before = nullptr;  // written before the value, only when a value is written
    const char* after = nullptr;   // written after the value, only when a value is written
    int beforeUnlessWritten = -1;  // `before` only when this parameter wrote nothing earlier
    bool endsRequest = false;      // once this value is written, the request text is complete
    int listParamId = -1;          // Counted: the parameter whose values the count counts...
    int listWidth = 0;             // ...each of exactly this width, with the count's read limit

    // ---- Modifiers ----
    constexpr RequestStep Opt() const { return With(&RequestStep::presence, Presence::Optional); }
    constexpr RequestStep IfReadable() const { return With(&RequestStep::presence, Presence::IfReadable); }
    constexpr RequestStep Default(const char* value) const {
        RequestStep s = With(&RequestStep::presence, Presence::Default);
        s.text = value;
        return s;
    }
    constexpr RequestStep SizeText(int number) const { return With(&RequestStep::sizeText, number); }
    constexpr RequestStep OverLimitAsMismatch() const {
        return With(&RequestStep::overLimitAsMismatch, true);
    }
    constexpr RequestStep Shown(int min, int max) const {
        RequestStep s = *this;
        s.shownMin = min;
        s.shownMax = max;
        return s;
    }
    constexpr RequestStep AsWrongSize() const { return With(&RequestStep::mismatch, Mismatch::WrongSize); }
    constexpr RequestStep NotEmpty() const { return With(&RequestStep::emptyRefused, true); }
    constexpr RequestStep Around(const char* b, const char* a) const {
        RequestStep s = *this;
        s.before = b;
        s.after = a;
        return s;
    }
    constexpr RequestStep BeforeUnless(int paramId, const char* b) const {
        RequestStep s = *this;
        s.before = b;
        s.beforeUnlessWritten = paramId;
        return s;
    }
    constexpr RequestStep Ends() const { return With(&RequestStep::endsRequest, true); }

};

namespace steps {

constexpr RequestStep Text(const char* literal) {
    RequestStep s;
    s.op = RequestStep::Op::Text;
    s.text = literal;
    return s;
}
// A value of minWidth to maxWidth characters with a read limit of `capacity` bytes.
constexpr RequestStep Range(int paramId, int minWidth, int maxWidth, int capacity) {
    RequestStep s;
    s.op = RequestStep::Op::Field;
    s.paramId = paramId;
    s.minWidth = minWidth;
    s.maxWidth = maxWidth;
    s.capacity = capacity;
    return s;
}
constexpr RequestStep Exact(int paramId, int width, int capacity) {
    return Range(paramId, width, width, capacity);
}
// A value of any length; empty adds nothing (with NotEmpty: refused).
constexpr RequestStep Whole(int paramId) {
    return Range(paramId, 0, -1, 0);
}
// An optional value of any length sent unchanged; an empty one is left in the store.
constexpr RequestStep Raw(int paramId) {
    RequestStep s = Whole(paramId).Opt();
    s.rawRead = true;
    return s;
}
// Every further value of the parameter, each followed by `after`.
constexpr RequestStep Repeat(int paramId, const char* after) {
    RequestStep s = Whole(paramId);
    s.op = RequestStep::Op::Repeat;
    s.after = after;
    return s;
}
// A count of two characters (anything but two digits counts none), followed by that many values of
// listParamId, each of listWidth characters; all with a read limit of `capacity`. Fewer stored
// values than the count says fail like a missing field.
constexpr RequestStep Counted(int paramId, int listParamId, int listWidth, int capacity) {
    RequestStep s = Range(paramId, 2, 2, capacity);
    s.op = RequestStep::Op::Counted;
    s.listParamId = listParamId;
    s.listWidth = listWidth;
    return s;
}
constexpr RequestStep Tags() {
    RequestStep s;
    s.op = RequestStep::Op::Tags;
    return s;
}

}  // namespace steps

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
