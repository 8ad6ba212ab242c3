// The table language of the message layer: the rows a message's request and answer are written
// in, and the field errors of a request.
//
// A layout (message_layout::MessageLayout) names a request's lead text and fields and an answer's
// fields; CMessage builds and reads them for every table message. The request steps (RequestStep,
// steps::) are the rows of the requests RequestBuilder writes, for the families whose fields have
// rules of their own (read limits that stand aside, defaults, counted lists, the EMV tag section).
//
// Every request, whether built from a table or by a message's own steps, reads its field values
// from the store with the store's consuming read; on the first failing field nothing is sent, the
// message's input parameters are cleared, one ERROR line names the field and the request ends with
// its code:
//   -152 "%s: parameter %d is mandatory"                              value absent (or empty)
//   -154 "%s: size of parameter %d more then %d bytes."                 value over the read limit
//   -154 "%s: wrong size for parameter %d. The size must be %d byte[s]" exact width not met
//   -154 "%s: size for parameter %d out of range: (%d:%d)"              width outside a range
//   -154 "%s: oversize message. Max size message is %d"                 the text would reach 8190
//   -152 "%s: parameter %d holds a zero byte"                           the text would end there
//   -152 "%s: parameter %d holds an ETX byte"                           the frame would end there
// ("%s" is the message's display name.) A value is never cut or dropped while the request goes on,
// and no value is ever written into a log line.
//
// The field_error functions write those lines; the caller returns the code (a few messages return
// a code of their own with the same line).
#pragma once

#include <span>

#include "base/WireProtocol.h"
#include "ZEM_SDK_Results.h"

class CLogTrace;

namespace field_error {

void LogMandatory(CLogTrace& log, const char* displayName, int paramId);
void LogOverReadLimit(CLogTrace& log, const char* displayName, int paramId, int bytes);
void LogWrongSize(CLogTrace& log, const char* displayName, int paramId, int width);
void LogOutOfRange(CLogTrace& log, const char* displayName, int paramId, int minWidth, int maxWidth);
void LogOversizeMessage(CLogTrace& log, const char* displayName, int bufferSize);
void LogZeroByte(CLogTrace& log, const char* displayName, int paramId);
void LogEtxByte(CLogTrace& log, const char* displayName, int paramId);

}  // namespace field_error

// ---- Layouts ------------------------------------------------------------------------------------

namespace message_layout {

struct ParameterRange {
    int first = -1;  // -1: none
    int last = -1;
};

enum class RequestOp {
    Exact,     // a value of exactly `width` characters, read with a read limit of `capacity`
    Whole,     // a mandatory value of any length, not empty
    Optional,  // a value of any length; absent: nothing is added
    Repeated,  // every value of the parameter, oldest first, each preceded by `text`
    Text,      // the literal `text`
    Any,       // a mandatory value of any length; an empty one adds nothing
};
enum class Presence {
    Mandatory,
    Default,  // absent: `text` is sent in its place
    Skip,     // absent or empty: nothing is added
    Absent,   // absent: nothing is added (an empty value is checked like any other)
};

struct RequestField {
    RequestOp op = RequestOp::Text;
    int paramId = -1;
    int width = 0;
    int capacity = 0;
    int sizeTextNumber = -1;           // the number of the "more then %d bytes" text; -1: capacity
    bool oversizeIsWrongSize = false;  // a value over the read limit gets the wrong-size text
    Presence presence = Presence::Mandatory;
    const char* text = nullptr;
    // The field is part of the request only when the value read earlier in the same request
    // for `whenParamId` is one character of `whenOneOf` (-1: always).
    int whenParamId = -1;
    const char* whenOneOf = nullptr;

    // -- Widths, positions and conditions of the transaction, card-input, configuration and
    //    security messages (see the modifiers below) --
    int minWidth = -1;                     // Exact: minWidth to width characters (-1: exactly width)
    bool widthEnds = false;                // ...and only minWidth or width of them
    bool rangeAsWrongSize = false;         // a value longer than width (over the read limit or not)
                                           // gets the wrong-size text naming width
    bool slot = false;                     // positional optional field
    const char* before = nullptr;          // written before the value whenever the value is written
    int whenLength = -1;                   // with whenParamId: the value read for it has this length
    bool whenNot = false;                  // the condition inverted
    const char* allowed = nullptr;         // a one-character value must be one of these, else...
    const char* notAllowedText = nullptr;  // ...this ERROR line (display name, the character), -152

    constexpr RequestField Default(const char* value) const {
        RequestField f = *this;
        f.presence = Presence::Default;
        f.text = value;
        return f;
    }
    constexpr RequestField SkipWhenEmpty() const {
        RequestField f = *this;
        f.presence = Presence::Skip;
        return f;
    }
    constexpr RequestField SkipWhenAbsent() const {
        RequestField f = *this;
        f.presence = Presence::Absent;
        return f;
    }
    constexpr RequestField OversizeAsWrongSize() const {
        RequestField f = *this;
        f.oversizeIsWrongSize = true;
        return f;
    }
    constexpr RequestField When(int paramId, const char* oneOf) const {
        RequestField f = *this;
        f.whenParamId = paramId;
        f.whenOneOf = oneOf;
        return f;
    }

    // The field is part of the request only when a value of `paramId` was read (Exact fields)
    // earlier in the same request; WhenNotRead: only when none was.
    constexpr RequestField WhenRead(int paramId) const { return When(paramId, nullptr); }
    constexpr RequestField WhenNotRead(int paramId) const {
        RequestField f = WhenRead(paramId);
        f.whenNot = true;
        return f;
    }
    // ...only when the value read for `paramId` has `length` characters.
    constexpr RequestField WhenLength(int paramId, int length) const {
        RequestField f = WhenRead(paramId);
        f.whenLength = length;
        return f;
    }
    // A positional optional field (after a message's mandatory head): a stored value, empty or
    // not, is written as FS and the value, preceded by one more FS for every absent positional
    // field since the last one written; absent fields at the end write nothing.
    constexpr RequestField Slot() const {
        RequestField f = *this;
        f.slot = true;
        return f;
    }
    constexpr RequestField Before(const char* literal) const {
        RequestField f = *this;
        f.before = literal;
        return f;
    }
    // A range of two lengths only (keys of 16 or 32 characters); other lengths get the range text.
    constexpr RequestField WidthEnds() const {
        RequestField f = *this;
        f.widthEnds = true;
        return f;
    }
    constexpr RequestField RangeAsWrongSize() const {
        RequestField f = *this;
        f.rangeAsWrongSize = true;
        return f;
    }
    // The value must be one character of `chars`; otherwise ResetInputParameters, the ERROR line
    // `text` (display name, the character) and -152.
    constexpr RequestField OneOf(const char* chars, const char* text) const {
        RequestField f = *this;
        f.allowed = chars;
        f.notAllowedText = text;
        return f;
    }
};

constexpr RequestField Exact(int paramId, int width, int capacity, int sizeTextNumber = -1) {
    RequestField f;
    f.op = RequestOp::Exact;
    f.paramId = paramId;
    f.width = width;
    f.capacity = capacity;
    f.sizeTextNumber = sizeTextNumber;
    return f;
}
constexpr RequestField Whole(int paramId) {
    RequestField f;
    f.op = RequestOp::Whole;
    f.paramId = paramId;
    return f;
}
constexpr RequestField Optional(int paramId) {
    RequestField f;
    f.op = RequestOp::Optional;
    f.paramId = paramId;
    return f;
}
constexpr RequestField Repeated(int paramId, const char* separatorBefore) {
    RequestField f;
    f.op = RequestOp::Repeated;
    f.paramId = paramId;
    f.text = separatorBefore;
    return f;
}
constexpr RequestField Text(const char* literal) {
    RequestField f;
    f.op = RequestOp::Text;
    f.text = literal;
    return f;
}
// A value of minWidth to maxWidth characters, read with a read limit of `capacity`.
constexpr RequestField Range(int paramId, int minWidth, int maxWidth, int capacity, int sizeTextNumber = -1) {
    RequestField f = Exact(paramId, maxWidth, capacity, sizeTextNumber);
    f.minWidth = minWidth;
    return f;
}
constexpr RequestField Any(int paramId) {
    RequestField f;
    f.op = RequestOp::Any;
    f.paramId = paramId;
    return f;
}

struct RequestLayout {
    const char* displayName = "";     // "%s" of the field errors
    const char* lead = "";            // the text the request starts with
    const char* traceText = nullptr;  // TRACE line written before the send
    std::span<const RequestField> fields{};
    ParameterRange clearBeforeSend{};  // response parameters cleared once the text is built
    // The request awaits no answer when every Exact value read equals this text.
    const char* noAnswerWhenAllAre = nullptr;
};

enum class AnswerOp {
    Reset,      // clear parameters paramId..lastParamId
    MinLength,  // a text shorter than `offset` ends the parse with failResult
    Fixed,      // `width` characters at `offset` (fewer when the text ends; none past it)
    Seek,       // move the cursor to `offset`
    Field,      // from the cursor up to `separator`, which is skipped
    Rest,       // from `offset` (-1: the cursor) to the end of the text
    Statistic,  // three FS fields composed as "TOTAL_NUM=..,TOTAL_SEC=..,AVRG_SEC=.."
    Fail,       // ends the parse with failResult, logging failText (ERROR)
    Warn,       // logs failText (WARNING) and goes on
    Stop,       // ends the parse with 0 when the cursor has reached the end of the text
};
enum class FieldEnd {
    Separator,       // a missing separator ends the parse with failResult
    SeparatorOrEnd,  // without a separator the field runs to the end and the parse ends there
};

struct AnswerField {
    AnswerOp op = AnswerOp::Seek;
    int paramId = -1;
    int lastParamId = -1;
    int offset = -1;
    int width = 0;
    char separator = Wire::FS;
    FieldEnd end = FieldEnd::Separator;
    // Field: a missing separator; Rest: a start past the end (0: the field is left out);
    // MinLength: a text too short.
    int failResult = RESULT_ERROR_PARAMETER;
    bool skipEmpty = false;          // an empty value is not stored
    int minLength = 0;               // Fixed: read only from a text of at least this length
    const char* failText = nullptr;  // ERROR line of a MinLength, Rest, Field or Fail failure;
                                     // WARNING line of Warn
    // The field applies only when the text at `whenOffset` begins with `whenText` (with
    // whenAnyOf: its character there is one of `whenText`); whenNot inverts. -1: always.
    int whenOffset = -1;
    const char* whenText = nullptr;
    bool whenAnyOf = false;
    bool whenNot = false;
    // Field, Rest: a value longer than maxWidth ends the parse with tooLongResult (-1: no limit).
    int maxWidth = -1;
    int tooLongResult = RESULT_ERROR_PARAMETER_LEN;

    constexpr AnswerField From(int length) const {
        AnswerField f = *this;
        f.minLength = length;
        return f;
    }
    constexpr AnswerField OrEnd() const {
        AnswerField f = *this;
        f.end = FieldEnd::SeparatorOrEnd;
        return f;
    }
    constexpr AnswerField Until(char sep) const {
        AnswerField f = *this;
        f.separator = sep;
        return f;
    }
    constexpr AnswerField Fails(int result, const char* text = nullptr) const {
        AnswerField f = *this;
        f.failResult = result;
        f.failText = text;
        return f;
    }
    constexpr AnswerField SkipEmpty() const {
        AnswerField f = *this;
        f.skipEmpty = true;
        return f;
    }
    constexpr AnswerField When(int offset, const char* text) const {
        AnswerField f = *this;
        f.whenOffset = offset;
        f.whenText = text;
        return f;
    }
    constexpr AnswerField WhenNot(int offset, const char* text) const {
        AnswerField f = When(offset, text);
        f.whenNot = true;
        return f;
    }
    constexpr AnswerField WhenOneOf(int offset, const char* chars) const {
        AnswerField f = When(offset, chars);
        f.whenAnyOf = true;
        return f;
    }
    // ...applies when the character at `offset` is none of `chars` (or the text ends before it).
    constexpr AnswerField WhenNoneOf(int offset, const char* chars) const {
        AnswerField f = WhenOneOf(offset, chars);
        f.whenNot = true;
        return f;
    }
    constexpr AnswerField AtMost(int width, int result = RESULT_ERROR_PARAMETER_LEN) const {
        AnswerField f = *this;
        f.maxWidth = width;
        f.tooLongResult = result;
        return f;
    }
};

constexpr AnswerField Reset(int first, int last) {
    AnswerField f;
    f.op = AnswerOp::Reset;
    f.paramId = first;
    f.lastParamId = last;
    return f;
}
constexpr AnswerField MinLength(int length, int result, const char* text = nullptr) {
    AnswerField f;
    f.op = AnswerOp::MinLength;
    f.offset = length;
    f.failResult = result;
    f.failText = text;
    return f;
}
constexpr AnswerField Fixed(int offset, int width, int paramId) {
    AnswerField f;
    f.op = AnswerOp::Fixed;
    f.offset = offset;
    f.width = width;
    f.paramId = paramId;
    return f;
}
constexpr AnswerField Seek(int offset) {
    AnswerField f;
    f.op = AnswerOp::Seek;
    f.offset = offset;
    return f;
}
constexpr AnswerField Field(int paramId) {
    AnswerField f;
    f.op = AnswerOp::Field;
    f.paramId = paramId;
    return f;
}
constexpr AnswerField Rest(int paramId, int offset = -1) {
    AnswerField f;
    f.op = AnswerOp::Rest;
    f.paramId = paramId;
    f.offset = offset;
    f.failResult = 0;
    return f;
}
constexpr AnswerField Statistic(int paramId) {
    AnswerField f;
    f.op = AnswerOp::Statistic;
    f.paramId = paramId;
    return f;
}
constexpr AnswerField Fail(int result, const char* text = nullptr) {
    AnswerField f;
    f.op = AnswerOp::Fail;
    f.failResult = result;
    f.failText = text;
    return f;
}
constexpr AnswerField Warn(const char* text) {
    AnswerField f;
    f.op = AnswerOp::Warn;
    f.failText = text;
    return f;
}
constexpr AnswerField Stop() {
    AnswerField f;
    f.op = AnswerOp::Stop;
    return f;
}

struct AnswerLayout {
    std::span<const AnswerField> fields{};
    // ERROR line of a missing mandatory separator (none: nothing is logged). Its "%d" is the
    // parameter id; with separatorName set it takes that name first ("%s") and then the id.
    const char* missingSeparatorText = nullptr;
    const char* separatorName = nullptr;
};

struct MessageLayout {
    const RequestLayout* request = nullptr;  // null: the message is never sent (base Process)
    const AnswerLayout* answer = nullptr;    // null: the base Parse
    ParameterRange inputs{};                 // the parameters ResetInputParameters clears
};

}  // namespace message_layout

// ---- Request steps --------------------------------------------------------------------------------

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
        Text,     // the literal `text`
        Field,    // one value of `paramId`, read and checked as below
        Repeat,   // every further value of `paramId`, each followed by `after`
        Tags,     // the message's tag section (EMV messages; written by the caller's hook)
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
